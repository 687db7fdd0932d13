// Feeds arbitrary bytes to the reading side of a full backup: the stream is opened section by
// section under a fixed key (the passphrase's key derivation is far too slow to fuzz through)
// and restored into a scratch staging folder. Anything may fail; nothing may crash, and a
// stream that is accepted has restored its database.
//
// Two forms of input. One that starts like a backup file ("QVPROF01") is a sealed file: after
// its 43-byte header, the stream as it lies in the file. A changed byte there almost always
// fails the first block's authentication, so any other input describes the plaintext instead
// and the harness seals it, block by block, with the stream's own counter and last-block flag:
// the section headers, sizes, hashes and block lengths behind the authentication are reached.
// That form is a list of items, each a flags byte, a 16-bit big-endian length and that many
// bytes:
//   flag 1  the stream's last block
//   flag 2  the bytes go into the file as they are (a block sealed elsewhere, or damage)
//   flag 4  the block carries a full kBackupBlockBytes of plaintext: the bytes, repeated
//   flag 8  no length frame before the block (a cut or misframed file)
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "backup/backup_section.h"
#include "backup/block_stream.h"
#include "backup/full_backup.h"
#include "backup/stage_folder.h"
#include "store/store.h"

namespace {

constexpr std::size_t kHeaderBytes = 43;
constexpr std::size_t kPrefixOffset = 24;

// Seeds are sealed under this key (fuzz/corpus/backup_stream/).
qv::SecretArray<32> fixed_key() {
  qv::Bytes32 key;
  key.fill(0x5A);
  return qv::SecretArray<32>(key);
}

// One folder for the whole run, removed at exit.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "backup-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The sealed stream that the plaintext items describe, as it lies in a file after its header.
std::vector<std::uint8_t> seal_items(const std::uint8_t* data, std::size_t size,
                                     const qv::BackupNoncePrefix& prefix) {
  constexpr std::uint8_t kLast = 1, kRaw = 2, kFull = 4, kUnframed = 8;
  qv::BackupStream stream(fixed_key(), prefix);
  std::vector<std::uint8_t> file;
  std::vector<std::uint8_t> block;
  std::size_t at = 0;
  while (at + 3 <= size) {
    const std::uint8_t flags = data[at];
    const std::size_t length = std::min<std::size_t>(
        (std::size_t{data[at + 1]} << 8) | data[at + 2], size - at - 3);
    const std::uint8_t* bytes = data + at + 3;
    at += 3 + length;
    block.assign(bytes, bytes + length);
    if ((flags & kFull) != 0) {
      block.resize(qv::kBackupBlockBytes);
      for (std::size_t i = length; i < block.size(); ++i) block[i] = length == 0 ? 0 : bytes[i % length];
    }
    if ((flags & kRaw) == 0) {
      block.resize(block.size() + qv::kAeadTagBytes);
      if (!stream.seal_block(block, (flags & kLast) != 0)) continue;  // a finished stream
    }
    if ((flags & kUnframed) == 0) {
      const auto n = static_cast<std::uint32_t>(block.size());
      for (int shift = 24; shift >= 0; shift -= 8) file.push_back(static_cast<std::uint8_t>(n >> shift));
    }
    file.insert(file.end(), block.begin(), block.end());
  }
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ScratchFolder scratch;
  static constexpr std::string_view kMagic = "QVPROF01";
  qv::BackupNoncePrefix prefix{};
  std::vector<std::uint8_t> sealed;
  qv::ByteSpan body;
  if (size >= kMagic.size() && std::equal(kMagic.begin(), kMagic.end(), data)) {
    if (size < kHeaderBytes) return 0;
    std::copy_n(data + kPrefixOffset, prefix.size(), prefix.begin());
    body = qv::ByteSpan(data + kHeaderBytes, size - kHeaderBytes);
  } else {
    prefix.fill(0x77);
    sealed = seal_items(data, size, prefix);
    body = sealed;
  }
  qv::BackupStream stream(fixed_key(), prefix);
  qv::MemoryBackupReader reader(body);

  auto stage = qv::make_stage_dir(scratch.path());
  if (!stage) std::abort();
  const qv::Status read = qv::read_backup_sections(reader, stream, stage->path());
  if (read) {
    std::error_code failure;
    const auto restored =
        std::filesystem::file_size(stage->path() / qv::kProfileDatabaseFileName, failure);
    if (failure || restored == 0) std::abort();
  }
  return 0;
}
