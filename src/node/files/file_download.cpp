#include "node/files/file_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

#include "crypto/hash.h"
#include "platform/os_error.h"

namespace qv {
namespace {

constexpr std::string_view kNameCharacters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int kCreateAttempts = 8;

std::string temporary_name(RandomSource& random) {
  std::array<std::uint8_t, 6> draws{};
  random.fill(draws);
  std::string name = ".tmp";
  for (const std::uint8_t draw : draws) name += kNameCharacters[draw % kNameCharacters.size()];
  return name;
}

}  // namespace

Result<TemporaryFile> TemporaryFile::create(const std::filesystem::path& folder,
                                            RandomSource& random) {
  for (int attempt = 0;; ++attempt) {
    TemporaryFile file;
    file.path_ = folder / temporary_name(random);
    file.fd_ = ::open(file.path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                      0600);
    if (file.fd_ >= 0) return file;
    const int error = errno;
    file.path_.clear();
    if (error != EEXIST || attempt + 1 == kCreateAttempts) {
      return os_failure("Could not create a file in \"" + folder.string() + "\"", error);
    }
  }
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

void TemporaryFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

Status TemporaryFile::append(ByteSpan data) {
  const off_t start = ::lseek(fd_, 0, SEEK_CUR);
  const std::size_t size = data.size();
  while (!data.empty()) {
    const ssize_t written = ::write(fd_, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return os_failure("Could not write \"" + path_.string() + "\"", errno);
    }
    data = data.subspan(static_cast<std::size_t>(written));
  }
  // Each whole MiB the file grows by goes to the disk now (without waiting for it), so that
  // the flush at the end of a download finds little left to write. Only a hint: the flush
  // does the rest either way.
  constexpr off_t kWritebackBytes = 1 << 20;
  const off_t end = start + static_cast<off_t>(size);
  if (start >= 0 && start / kWritebackBytes != end / kWritebackBytes) {
    (void)::sync_file_range(fd_, (end / kWritebackBytes - 1) * kWritebackBytes, kWritebackBytes,
                            SYNC_FILE_RANGE_WRITE);
  }
  return {};
}

Result<Bytes32> TemporaryFile::flush_and_hash() {
  if (::fsync(fd_) != 0) return os_failure("Could not flush \"" + path_.string() + "\"", errno);
  Blake3Hasher hasher;
  Bytes buffer(kFilePartSize);
  for (off_t offset = 0;;) {
    const ssize_t got = ::pread(fd_, buffer.data(), buffer.size(), offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      return os_failure("Could not read \"" + path_.string() + "\"", errno);
    }
    if (got == 0) break;
    hasher.update(ByteSpan(buffer.data(), static_cast<std::size_t>(got)));
    offset += got;
  }
  return hasher.finalize();
}

Status TemporaryFile::move_to(const std::filesystem::path& target) {
  if (std::rename(path_.c_str(), target.c_str()) != 0) {
    return os_failure("Could not move \"" + path_.string() + "\"", errno);
  }
  path_.clear();  // the name is the attachment's now; closing must not delete it
  ::close(fd_);
  fd_ = -1;
  return {};
}

}  // namespace qv
