// The byte input and output of backup files: an owned descriptor, a buffered writer, and
// readers that tell the end of the input apart from a failure.
//
// Backups move up to 1 GiB, so both directions go through a small buffer (8 KiB) for the many
// short pieces (block lengths, headers), while the 256 KiB blocks themselves pass straight
// between the file and the caller's block buffer.
//
// Thread-safety: none; each object belongs to the one export or import that made it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <tl/expected.hpp>

#include "platform/bytes.h"
#include "platform/result.h"

namespace qv {

inline constexpr std::size_t kBackupIoBufferBytes = 8 * 1024;

// A file descriptor closed when the object goes away.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept;
  OwnedFd& operator=(OwnedFd&& other) noexcept;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now; 0, or the errno value of a failed close (which can report a failed write-back).
  int close();

 private:
  int fd_ = -1;
};

// Why read_exact() stopped short: the input ended (`ended`), or reading failed.
struct ReadFailure {
  bool ended = false;
  Error error;
};

using ReadStatus = tl::expected<void, ReadFailure>;

class BackupReader {
 public:
  virtual ~BackupReader() = default;
  // Fills `out` whole, or fails. After a failure the reader is not used again.
  virtual ReadStatus read_exact(std::span<std::uint8_t> out) = 0;
};

// Reads a file through an 8 KiB buffer, and never more than `limit` bytes in all: past that
// the input counts as ended, whatever the file still holds (it may grow while we read).
class FileBackupReader final : public BackupReader {
 public:
  FileBackupReader(OwnedFd fd, std::filesystem::path path, std::uint64_t limit);

  ReadStatus read_exact(std::span<std::uint8_t> out) override;

 private:
  // Reads once into `out` (at most the bytes left under the limit); 0 at the end.
  Result<std::size_t> read_some(std::span<std::uint8_t> out);

  OwnedFd fd_;
  std::filesystem::path path_;
  std::uint64_t remaining_;  // bytes the limit still allows
  ByteArray<kBackupIoBufferBytes> buffer_{};
  std::size_t buffered_begin_ = 0;
  std::size_t buffered_end_ = 0;
};

// Reads bytes held in memory; the fuzz target's input, for one.
class MemoryBackupReader final : public BackupReader {
 public:
  explicit MemoryBackupReader(ByteSpan bytes) : rest_(bytes) {}

  ReadStatus read_exact(std::span<std::uint8_t> out) override;

 private:
  ByteSpan rest_;
};

// Writes a file through an 8 KiB buffer. Nothing reaches the file for sure before flush().
// Every kBackupWritebackBytes written, the disk is asked to start writing them (without
// waiting), so that the sync at the end finds most of a large file already written while
// the rest was being sealed.
inline constexpr std::uint64_t kBackupWritebackBytes = 4 * 1024 * 1024;

class BackupWriter {
 public:
  BackupWriter(OwnedFd fd, std::filesystem::path path);

  Status write(ByteSpan bytes);
  // Writes out what the buffer holds.
  Status flush();
  // flush(), then the file's contents to the disk, then closes it.
  Status sync_and_close();

 private:
  Status write_through(ByteSpan bytes);
  void start_writeback();

  OwnedFd fd_;
  std::filesystem::path path_;
  ByteArray<kBackupIoBufferBytes> buffer_{};
  std::size_t buffered_ = 0;
  std::uint64_t written_ = 0;         // bytes handed to the file
  std::uint64_t writeback_from_ = 0;  // start of the bytes not yet sent to the disk
};

// The sentence for a read that found the file shorter than expected.
Error ended_early_error(const std::filesystem::path& path);

}  // namespace qv
