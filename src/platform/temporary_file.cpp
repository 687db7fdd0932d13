#include "platform/temporary_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "platform/quoted_path.h"

namespace qv {

namespace {

constexpr std::size_t kNameCharacters = 6;
constexpr std::size_t kReadBackChunkBytes = 64 * 1024;

}  // namespace

std::string temporary_file_name(std::string_view prefix, RandomSource& random) {
  return std::string(prefix) + random_alphanumeric(kNameCharacters, random);
}

OsResult<TemporaryFile> TemporaryFile::create(const std::filesystem::path& folder,
                                              std::string_view prefix, RandomSource& random) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::filesystem::path path = folder / temporary_file_name(prefix, random);
    int fd;
    do {
      // O_EXCL with O_CREAT refuses an existing name, a link included; O_NOFOLLOW says so
      // again for readers of this line.
      fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return TemporaryFile(std::move(path), fd);
    if (errno != EEXIST) return os_failed("Could not create a file in " + quoted(folder), errno);
  }
  return os_failed("Could not create a file in " + quoted(folder), EEXIST);
}

TemporaryFile::~TemporaryFile() { discard(); }

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : path_(std::exchange(other.path_, {})), fd_(std::exchange(other.fd_, -1)) {}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
  if (this != &other) {
    discard();
    path_ = std::exchange(other.path_, {});
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void TemporaryFile::close_descriptor() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

void TemporaryFile::discard() {
  close_descriptor();
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

OsStatus TemporaryFile::append(ByteSpan data) {
  const off_t start = ::lseek(fd_, 0, SEEK_CUR);
  const std::size_t size = data.size();
  while (!data.empty()) {
    const ssize_t written = ::write(fd_, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return os_failed("Could not write " + quoted(path_), errno);
    }
    data = data.subspan(static_cast<std::size_t>(written));
  }
  // Each whole MiB the file grows by goes to the disk now (without waiting for it), so that
  // the flush at the end of a long write finds little left to do. Only a hint: sync() does
  // the rest either way.
  constexpr off_t kWritebackBytes = 1 << 20;
  const off_t end = start + static_cast<off_t>(size);
  if (start >= 0 && start / kWritebackBytes != end / kWritebackBytes) {
    (void)::sync_file_range(fd_, (end / kWritebackBytes - 1) * kWritebackBytes, kWritebackBytes,
                            SYNC_FILE_RANGE_WRITE);
  }
  return {};
}

OsStatus TemporaryFile::sync() {
  if (::fsync(fd_) != 0) return os_failed("Could not flush " + quoted(path_), errno);
  return {};
}

OsStatus TemporaryFile::read_back(const std::function<void(ByteSpan)>& consume) {
  std::vector<std::uint8_t> chunk(kReadBackChunkBytes);
  for (off_t offset = 0;;) {
    const ssize_t got = ::pread(fd_, chunk.data(), chunk.size(), offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      return os_failed("Could not read " + quoted(path_), errno);
    }
    if (got == 0) return {};
    consume(ByteSpan(chunk.data(), static_cast<std::size_t>(got)));
    offset += got;
  }
}

OsStatus TemporaryFile::close() {
  const int fd = std::exchange(fd_, -1);
  // After EINTR the descriptor is gone on Linux; there is nothing to retry.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
    return os_failed("Could not write " + quoted(path_), errno);
  }
  return {};
}

int TemporaryFile::take_descriptor() { return std::exchange(fd_, -1); }

OsStatus TemporaryFile::move_to(const std::filesystem::path& target) {
  if (::rename(path_.c_str(), target.c_str()) != 0) {
    return os_failed("Could not move " + quoted(path_), errno);
  }
  path_.clear();  // the name is the target's now; discarding must not delete it
  close_descriptor();
  return {};
}

NoReplaceStatus TemporaryFile::move_to_new(const std::filesystem::path& target) {
  NoReplaceStatus moved = rename_no_replace(path_, target);
  if (moved) {
    path_.clear();
    close_descriptor();
  }
  return moved;
}

}  // namespace qv
