/*
 * Creates a file under a fresh random name, fills it through its descriptor, then renames it to
 * its final name or deletes it if that never happens. The path and the descriptor are given up
 * separately: an empty path means no name is left to delete, and -1 means nothing is open.
 * Writing, syncing and reading back need the descriptor, so they come before close() or
 * take_descriptor(), while the moves need only the path.
 */
#include "platform/staging_file.h"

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

std::string staging_file_name(std::string_view prefix, RandomSource& random) {
  return std::string(prefix) + random_alphanumeric(kNameCharacters, random);
}

OsResult<StagingFile> StagingFile::create(const std::filesystem::path& folder,
                                              std::string_view prefix, RandomSource& random) {
  // Only a taken name leads to another draw; any other error ends the loop at once with its own
  // errno.
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::filesystem::path path = folder / staging_file_name(prefix, random);
    int fd;
    do {
      // O_EXCL with O_CREAT refuses an existing name, a link included; O_NOFOLLOW says so
      // again for readers of this line.
      fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return StagingFile(std::move(path), fd);
    if (errno != EEXIST) return os_failed("Could not create a file in " + quoted(folder), errno);
  }
  return os_failed("Could not create a file in " + quoted(folder), EEXIST);
}

StagingFile::~StagingFile() { discard(); }

// The source keeps an empty path and -1, so its destructor neither closes the descriptor nor
// deletes the file that now belongs here.
StagingFile::StagingFile(StagingFile&& other) noexcept
    : path_(std::exchange(other.path_, {})), fd_(std::exchange(other.fd_, -1)) {}

StagingFile& StagingFile::operator=(StagingFile&& other) noexcept {
  if (this != &other) {
    // The file held so far is deleted before the new one is taken over; without the self check
    // above, assigning an object to itself would delete its own file.
    discard();
    path_ = std::exchange(other.path_, {});
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void StagingFile::close_descriptor() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

void StagingFile::discard() {
  close_descriptor();
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

OsStatus StagingFile::append(ByteSpan data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd_, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return os_failed("Could not write " + quoted(path_), errno);
    }
    // A write may take fewer bytes than asked: if 60 of 100 go out, the loop continues with the
    // other 40.
    data = data.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

OsStatus StagingFile::sync() {
  if (::fsync(fd_) != 0) return os_failed("Could not flush " + quoted(path_), errno);
  return {};
}

OsStatus StagingFile::read_back(const std::function<void(ByteSpan)>& consume) {
  std::vector<std::uint8_t> chunk(kReadBackChunkBytes);
  for (off_t offset = 0;;) {
    // Reading at an explicit offset leaves the file position alone, so a later append still
    // continues where the last one stopped.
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

OsStatus StagingFile::close() {
  // The descriptor is given up even when closing fails, but the path stays, so the file can still
  // be moved or deleted.
  const int fd = std::exchange(fd_, -1);
  // After EINTR the descriptor is gone on Linux; there is nothing to retry.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
    return os_failed("Could not write " + quoted(path_), errno);
  }
  return {};
}

int StagingFile::take_descriptor() { return std::exchange(fd_, -1); }

OsStatus StagingFile::move_to(const std::filesystem::path& target) {
  if (::rename(path_.c_str(), target.c_str()) != 0) {
    return os_failed("Could not move " + quoted(path_), errno);
  }
  path_.clear();  // the name is the target's now; discarding must not delete it
  close_descriptor();
  return {};
}

NoReplaceStatus StagingFile::move_to_new(const std::filesystem::path& target) {
  // On refusal the path and descriptor are untouched, so the caller can try another target.
  NoReplaceStatus moved = rename_no_replace(path_, target);
  if (moved) {
    path_.clear();
    close_descriptor();
  }
  return moved;
}

}  // namespace qv
