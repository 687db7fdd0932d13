/*
 * Moves backup bytes between the caller and a file or memory. Readers fill a span whole or tell
 * whether the input ended or the system failed; the file reader drains its buffer before it
 * touches the file again. The writer gathers small pieces and sends large ones straight on after a
 * flush. A written file is complete only once sync_and_close() has succeeded, since destruction
 * closes the descriptor without flushing.
 */
#include "backup/backup_io.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>

#include "platform/os_error.h"
#include "platform/quoted_path.h"

namespace qv {

// The source is left at -1, so its destructor closes nothing and the descriptor keeps one owner.
OwnedFd::OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OwnedFd::~OwnedFd() { close(); }

// fd_ becomes -1 before the system call, so a second close, or the destructor after an explicit
// one, returns 0 instead of closing a number the process may have reused.
int OwnedFd::close() {
  if (fd_ < 0) return 0;
  const int result = ::close(std::exchange(fd_, -1));
  // After EINTR the descriptor is gone on Linux; there is nothing to retry.
  return result == 0 || errno == EINTR ? 0 : errno;
}

Error ended_early_error(const std::filesystem::path& path) {
  return Error{"Could not read " + quoted(path) + ": the file ends too early."};
}

FileBackupReader::FileBackupReader(OwnedFd fd, std::filesystem::path path, std::uint64_t limit)
    : fd_(std::move(fd)), path_(std::move(path)), remaining_(limit) {}

Result<std::size_t> FileBackupReader::read_some(std::span<std::uint8_t> out) {
  const std::size_t wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), remaining_));
  // Zero means the end to read_exact(), so a spent limit looks like the end of the file. With 10
  // bytes left, a refill of the 8,192-byte buffer asks for only 10.
  if (wanted == 0) return std::size_t{0};
  for (;;) {
    const ssize_t got = ::read(fd_.get(), out.data(), wanted);
    if (got >= 0) {
      remaining_ -= static_cast<std::uint64_t>(got);
      return static_cast<std::size_t>(got);
    }
    if (errno != EINTR) return os_failure("Could not read " + quoted(path_), errno);
  }
}

// With 100 bytes buffered, a request for 10,000 takes those first, then reads the other 9,900
// directly; if only 9,000 arrive, the last 900 go through the buffer.
ReadStatus FileBackupReader::read_exact(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    if (buffered_begin_ < buffered_end_) {
      const std::size_t take = std::min(out.size(), buffered_end_ - buffered_begin_);
      std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(buffered_begin_), take,
                  out.begin());
      buffered_begin_ += take;
      out = out.subspan(take);
      continue;
    }
    // Large pieces (whole blocks) go straight into the caller's memory; small ones refill the
    // buffer, so that reading a 4-byte length does not cost a system call each.
    const bool direct = out.size() >= buffer_.size();
    auto got = direct ? read_some(out) : read_some(buffer_);
    if (!got) return tl::unexpected(ReadFailure{false, got.error()});
    if (*got == 0) return tl::unexpected(ReadFailure{true, ended_early_error(path_)});
    if (direct) {
      out = out.subspan(*got);
    } else {
      buffered_begin_ = 0;
      buffered_end_ = *got;
    }
  }
  return {};
}

ReadStatus MemoryBackupReader::read_exact(std::span<std::uint8_t> out) {
  if (out.size() > rest_.size()) {
    // Dropping the rest makes later non-empty reads fail as ended too; `out` is left untouched.
    rest_ = {};
    return tl::unexpected(ReadFailure{true, Error{"The backup ends too early."}});
  }
  std::copy_n(rest_.begin(), out.size(), out.begin());
  rest_ = rest_.subspan(out.size());
  return {};
}

BackupWriter::BackupWriter(OwnedFd fd, std::filesystem::path path)
    : fd_(std::move(fd)), path_(std::move(path)) {}

Status BackupWriter::write_through(ByteSpan bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return os_failure("Could not write " + quoted(path_), errno);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
    written_ += static_cast<std::uint64_t>(written);
  }
  if (written_ - writeback_from_ >= kBackupWritebackBytes) start_writeback();
  return ok();
}

// The range is counted from the first byte written, so the descriptor has to start at file offset
// 0.
void BackupWriter::start_writeback() {
  // Only a hint: where the file system cannot do it, the final sync does all the work.
  (void)::sync_file_range(fd_.get(), static_cast<off64_t>(writeback_from_),
                          static_cast<off64_t>(written_ - writeback_from_),
                          SYNC_FILE_RANGE_WRITE);
  writeback_from_ = written_;
}

Status BackupWriter::write(ByteSpan bytes) {
  if (buffered_ + bytes.size() <= buffer_.size()) {
    std::copy(bytes.begin(), bytes.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(buffered_));
    buffered_ += bytes.size();
    return ok();
  }
  // Older buffered bytes must reach the file first, or a large piece would overtake them. With
  // 8,000 held, 192 more still fit; 193 force this flush.
  QV_CHECK(flush());
  if (bytes.size() >= buffer_.size()) return write_through(bytes);
  std::copy(bytes.begin(), bytes.end(), buffer_.begin());
  buffered_ = bytes.size();
  return ok();
}

Status BackupWriter::flush() {
  const std::size_t pending = std::exchange(buffered_, 0);
  return write_through(ByteSpan(buffer_.data(), pending));
}

// fsync covers only what the kernel already has, so the buffer goes first. After an early failure
// the destructor still closes the descriptor.
Status BackupWriter::sync_and_close() {
  QV_CHECK(flush());
  if (::fsync(fd_.get()) != 0) return os_failure("Could not write " + quoted(path_), errno);
  if (const int error_number = fd_.close(); error_number != 0) {
    return os_failure("Could not write " + quoted(path_), error_number);
  }
  return ok();
}

}  // namespace qv
