#include "backup/backup_section.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "crypto/hash.h"
#include "crypto/secret_buffer.h"
#include "platform/os_error.h"
#include "platform/quoted_path.h"

namespace qv {

namespace {

constexpr std::size_t kFrameLengthBytes = 4;
constexpr std::size_t kSealedBlockBytes = kBackupBlockBytes + kAeadTagBytes;
// A long section goes in steps of this many blocks, with kGroups sets of buffers in turn.
constexpr std::size_t kBlocksPerStep = 8;
constexpr std::size_t kGroups = 3;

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

// A thread that runs one step at a time for the caller: start() hands it a step, wait()
// returns when the step is done, with its outcome. A long section uses two: one for its file
// work (writing the blocks sealed in the step before, reading those of the step after) and
// one that seals the second half of each step's blocks while the caller seals the first, so
// that a section costs about half its sealing rather than its sealing, reading and writing in
// turn.
//
// Thread-safety: one caller thread calls start and wait in turn; what a step touches belongs
// to the thread between the two.
class StepThread {
 public:
  StepThread() : thread_([this] { run(); }) {}
  ~StepThread() {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !busy_; });
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  StepThread(const StepThread&) = delete;
  StepThread& operator=(const StepThread&) = delete;

  void start(std::function<Status()> step) {
    {
      std::lock_guard lock(mutex_);
      step_ = std::move(step);
      busy_ = true;
    }
    changed_.notify_all();
  }

  Status wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !busy_; });
    return std::exchange(status_, ok());
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return busy_ || stopping_; });
      if (!busy_) return;
      std::function<Status()> step = std::exchange(step_, nullptr);
      lock.unlock();
      Status done = step();
      lock.lock();
      status_ = std::move(done);
      busy_ = false;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<Status()> step_;  // guarded by mutex_: the step handed over, not yet taken
  bool busy_ = false;             // guarded by mutex_: a step is handed over and not done
  Status status_ = ok();          // guarded by mutex_: the last step's outcome
  bool stopping_ = false;         // guarded by mutex_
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
    // Steps of kBlocksPerStep blocks, in three groups of buffers taken in turn: the caller's
    // group is sealed (and hashed first, in order) while the file thread writes the group
    // before and reads into the group after. A step hands work to two threads and waits for
    // both, which on a busy machine costs a wake-up each; steps of 2 MiB keep that small
    // beside the sealing.
    std::vector<SecretBuffer> spare;
    spare.reserve(kGroups * kBlocksPerStep - 1);
    std::vector<std::span<std::uint8_t>> buffers{all};
    while (buffers.size() < kGroups * kBlocksPerStep) {
      spare.emplace_back(kSealedBlockBytes);
      buffers.push_back(spare.back().span());
    }
    struct Group {
      // Sealed lengths; the blocks after the last one of the section are empty.
      std::array<std::span<std::uint8_t>, kBlocksPerStep> blocks{};
      std::size_t count = 0;
    };
    // The blocks of the step that starts `done` bytes into the file, in buffers of group g.
    const auto group_at = [&](std::uint64_t done, std::size_t g) {
      Group group;
      for (; group.count < kBlocksPerStep && done < size; ++group.count) {
        const std::size_t piece = piece_at(done);
        group.blocks[group.count] =
            buffers[kBlocksPerStep * g + group.count].first(piece + kAeadTagBytes);
        done += piece;
      }
      return group;
    };
    const auto group_bytes = [](const Group& group) {
      std::uint64_t total = 0;
      for (std::size_t i = 0; i < group.count; ++i) total += group.blocks[i].size() - kAeadTagBytes;
      return total;
    };
    const int source = file.get();
    const auto file_step = [&writer, &running_size, source, &path](Group written, Group read) {
      return [&writer, &running_size, source, &path, written, read]() -> Status {
        for (std::size_t i = 0; i < written.count; ++i) {
          QV_CHECK(write_backup_block(writer, written.blocks[i], running_size));
        }
        for (std::size_t i = 0; i < read.count; ++i) {
          const auto& block = read.blocks[i];
          QV_CHECK(read_source(source, path, block.first(block.size() - kAeadTagBytes)));
        }
        return ok();
      };
    };
    // Seals blocks [from, to) of `group` at the places taken for them.
    const auto seal_range = [&stream](const Group& group,
                                      const std::array<std::uint32_t, kBlocksPerStep>& positions,
                                      std::size_t from, std::size_t to) -> Status {
      for (std::size_t i = from; i < to; ++i) {
        QV_CHECK(stream.seal_at(positions[i], group.blocks[i]));
      }
      return ok();
    };

    StepThread files;
    StepThread sealer;
    Group current = group_at(0, 0);
    files.start(file_step({}, current));
    QV_CHECK(files.wait());
    Group sealed;  // the group before, still to be written
    std::size_t g = 0;
    for (std::uint64_t done = 0; done < size; g = (g + 1) % kGroups) {
      const std::uint64_t next = done + group_bytes(current);
      const Group upcoming = next < size ? group_at(next, (g + 1) % kGroups) : Group{};
      files.start(file_step(sealed, upcoming));
      std::array<std::uint32_t, kBlocksPerStep> positions{};
      Status sealing = ok();
      for (std::size_t i = 0; i < current.count && sealing; ++i) {
        const auto& block = current.blocks[i];
        if (expected_hash) hasher.update(block.first(block.size() - kAeadTagBytes));
        auto position = stream.take_position();
        if (!position) sealing = tl::unexpected(position.error());
        if (position) positions[i] = *position;
      }
      // The caller seals the first half, the sealer the rest.
      const std::size_t half = (current.count + 1) / 2;
      const bool shared = sealing && half < current.count;
      if (shared) {
        sealer.start([&seal_range, &current, &positions, half] {
          return seal_range(current, positions, half, current.count);
        });
      }
      if (sealing) sealing = seal_range(current, positions, 0, half);
      const Status sealed_rest = shared ? sealer.wait() : ok();
      const Status filed = files.wait();
      if (!sealing || !sealed_rest) return fail("Could not encrypt backup");
      QV_CHECK(filed);
      sealed = current;
      current = upcoming;
      done = next;
    }
    files.start(file_step(sealed, {}));
    QV_CHECK(files.wait());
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
