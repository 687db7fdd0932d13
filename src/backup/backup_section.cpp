#include "backup/backup_section.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "crypto/hash.h"
#include "crypto/secret_buffer.h"
#include "platform/os_error.h"

namespace qv {

namespace {

constexpr std::size_t kFrameLengthBytes = 4;
constexpr std::size_t kSealedBlockBytes = kBackupBlockBytes + kAeadTagBytes;

std::string quoted(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }

void put_u64(std::span<std::uint8_t> out, std::uint64_t value) {
  for (int i = 7; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
    value >>= 8;
  }
}

// Reads exactly out.size() bytes of a source file; a file that has become shorter than it
// was when its size was taken fails.
Status read_source(int fd, const std::filesystem::path& path, std::span<std::uint8_t> out) {
  while (!out.empty()) {
    const ssize_t got = ::read(fd, out.data(), out.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return os_failure("Could not read " + quoted(path), errno);
    }
    if (got == 0) return tl::unexpected(ended_early_error(path));
    out = out.subspan(static_cast<std::size_t>(got));
  }
  return ok();
}

Status write_restored(int fd, const std::filesystem::path& path, ByteSpan bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return os_failure("Could not write " + quoted(path), errno);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return ok();
}

// The file work of one section on a thread of its own: while the caller seals block i, the
// thread writes block i - 1 to the backup file and reads block i + 1 from the source, so that
// the section costs about its sealing alone. One step at a time: start() hands the thread a
// step, wait() returns when it is done, with the first failure of its write or read.
//
// Thread-safety: the caller's thread calls start and wait in turn; between the two, the
// writer, the running size and the spans of the step belong to the thread.
class SectionIo {
 public:
  struct Step {
    ByteSpan write;                // a sealed block to write, or empty
    std::span<std::uint8_t> read;  // room for the next piece of the source, or empty
  };

  SectionIo(BackupWriter& writer, std::uint64_t& running_size, int source,
            const std::filesystem::path& path)
      : writer_(writer),
        running_size_(running_size),
        source_(source),
        path_(path),
        thread_([this] { run(); }) {}
  ~SectionIo() {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !step_; });
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  SectionIo(const SectionIo&) = delete;
  SectionIo& operator=(const SectionIo&) = delete;

  void start(Step step) {
    {
      std::lock_guard lock(mutex_);
      step_ = step;
    }
    changed_.notify_all();
  }

  Status wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !step_; });
    return std::exchange(status_, ok());
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return step_ || stopping_; });
      if (!step_) return;
      const Step step = *step_;
      lock.unlock();
      Status done = ok();
      if (!step.write.empty()) done = write_backup_block(writer_, step.write, running_size_);
      if (done && !step.read.empty()) done = read_source(source_, path_, step.read);
      lock.lock();
      status_ = std::move(done);
      step_.reset();
      changed_.notify_all();
    }
  }

  BackupWriter& writer_;
  std::uint64_t& running_size_;
  const int source_;
  const std::filesystem::path& path_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Step> step_;  // guarded by mutex_: the step under way
  Status status_ = ok();      // guarded by mutex_: the last step's outcome
  bool stopping_ = false;     // guarded by mutex_
  std::thread thread_;
};

}  // namespace

Status write_backup_block(BackupWriter& writer, ByteSpan block, std::uint64_t& running_size) {
  const std::uint64_t grown = running_size + block.size() + kFrameLengthBytes;
  if (grown > kMaxBackupBytes) return fail("Backup exceeds 1 GiB. Try excluding attachments.");
  running_size = grown;
  const auto length = static_cast<std::uint32_t>(block.size());
  const ByteArray<kFrameLengthBytes> frame{
      static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
      static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  QV_CHECK(writer.write(frame));
  return writer.write(block);
}

Result<std::span<std::uint8_t>> read_backup_block(BackupReader& reader, std::size_t max_plaintext,
                                                  std::span<std::uint8_t> buffer) {
  ByteArray<kFrameLengthBytes> frame{};
  if (!reader.read_exact(frame)) return fail("Backup is incomplete");
  const std::size_t length = (std::size_t{frame[0]} << 24) | (std::size_t{frame[1]} << 16) |
                             (std::size_t{frame[2]} << 8) | std::size_t{frame[3]};
  if (length < kAeadTagBytes || length > max_plaintext + kAeadTagBytes) {
    return fail("Invalid backup block");
  }
  if (length > buffer.size()) return fail("Internal error: the backup block buffer is too small.");
  const std::span<std::uint8_t> block = buffer.first(length);
  if (!reader.read_exact(block)) return fail("Backup is incomplete");
  return block;
}

Status write_backup_section(BackupWriter& writer, BackupStream& stream, std::uint64_t& running_size,
                            const std::filesystem::path& path,
                            const std::optional<Bytes32>& expected_hash) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return os_failure("Could not read " + quoted(path), errno);
  const std::uint64_t limit = expected_hash ? kMaxAttachmentBytes : kMaxBackupBytes;
  if (!S_ISREG(info.st_mode) || info.st_size <= 0 ||
      static_cast<std::uint64_t>(info.st_size) > limit) {
    return fail("Invalid profile file");
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);

  // O_NOFOLLOW: a link swapped in since the look above is refused, not followed.
  OwnedFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file.valid()) return os_failure("Could not read " + quoted(path), errno);

  SecretBuffer buffer(kSealedBlockBytes);
  const std::span<std::uint8_t> all = buffer.span();

  const std::size_t header_bytes = expected_hash ? kAttachmentHeaderBytes : kSectionHeaderBytes;
  const std::span<std::uint8_t> header = all.first(header_bytes + kAeadTagBytes);
  put_u64(header, size);
  if (expected_hash) std::copy(expected_hash->begin(), expected_hash->end(), header.begin() + 8);
  if (!stream.seal_block(header, false)) return fail("Could not protect backup");
  QV_CHECK(write_backup_block(writer, header, running_size));

  Blake3Hasher hasher;
  const auto piece_at = [&](std::uint64_t done) {
    return static_cast<std::size_t>(std::min<std::uint64_t>(size - done, kBackupBlockBytes));
  };
  if (size <= kBackupBlockBytes) {
    const std::size_t piece = piece_at(0);
    const std::span<std::uint8_t> block = all.first(piece + kAeadTagBytes);
    QV_CHECK(read_source(file.get(), path, block.first(piece)));
    if (expected_hash) hasher.update(block.first(piece));
    if (!stream.seal_block(block, false)) return fail("Could not encrypt backup");
    QV_CHECK(write_backup_block(writer, block, running_size));
  } else {
    // Three block buffers in turn: one sealed here while the section's thread writes the one
    // before and reads into the one after.
    SecretBuffer second(kSealedBlockBytes);
    SecretBuffer third(kSealedBlockBytes);
    const std::span<std::uint8_t> buffers[3] = {all, second.span(), third.span()};
    SectionIo io(writer, running_size, file.get(), path);
    io.start({{}, buffers[0].first(piece_at(0))});
    QV_CHECK(io.wait());
    ByteSpan sealed;  // the block before, still to be written
    std::size_t turn = 0;
    for (std::uint64_t done = 0; done < size; turn = (turn + 1) % 3) {
      const std::size_t piece = piece_at(done);
      const std::uint64_t next = done + piece;
      const std::span<std::uint8_t> block = buffers[turn].first(piece + kAeadTagBytes);
      io.start({sealed, next < size ? buffers[(turn + 1) % 3].first(piece_at(next))
                                    : std::span<std::uint8_t>()});
      if (expected_hash) hasher.update(block.first(piece));
      const bool sealed_here = stream.seal_block(block, false).has_value();
      QV_CHECK(io.wait());
      if (!sealed_here) return fail("Could not encrypt backup");
      sealed = block;
      done = next;
    }
    io.start({sealed, {}});
    QV_CHECK(io.wait());
  }
  if (expected_hash && hasher.finalize() != *expected_hash) {
    return fail("An attachment changed during backup");
  }
  return ok();
}

Status read_backup_section(BackupReader& reader, BackupStream& stream,
                           const std::filesystem::path& path, std::uint64_t size,
                           const std::optional<Bytes32>& expected_hash) {
  OwnedFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.valid()) return os_failure("Could not create " + quoted(path), errno);

  SecretBuffer buffer(kSealedBlockBytes);
  Blake3Hasher hasher;
  for (std::uint64_t done = 0; done < size;) {
    const auto piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(size - done, kBackupBlockBytes));
    QV_TRY(const std::span<std::uint8_t> block, read_backup_block(reader, piece, buffer.span()));
    if (block.size() != piece + kAeadTagBytes) return fail("Unexpected backup block size");
    QV_TRY(const std::span<std::uint8_t> plaintext, stream.open_next_block(block));
    if (expected_hash) hasher.update(plaintext);
    QV_CHECK(write_restored(file.get(), path, plaintext));
    secure_wipe(plaintext);
    done += piece;
  }
  if (expected_hash && hasher.finalize() != *expected_hash) {
    return fail("A restored attachment failed verification");
  }
  if (::fsync(file.get()) != 0) return os_failure("Could not write " + quoted(path), errno);
  if (const int error_number = file.close(); error_number != 0) {
    return os_failure("Could not write " + quoted(path), error_number);
  }
  return ok();
}

}  // namespace qv
