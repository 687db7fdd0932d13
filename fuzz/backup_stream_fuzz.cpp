// Feeds arbitrary bytes to the reading side of a full backup: after the 43-byte header, the
// stream is opened section by section under a fixed key (the passphrase's key derivation is
// far too slow to fuzz through) and restored into a scratch staging folder. Anything may fail;
// nothing may crash, and a stream that is accepted has restored its database.
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ScratchFolder scratch;
  if (size < kHeaderBytes) return 0;
  qv::BackupNoncePrefix prefix{};
  std::copy_n(data + kPrefixOffset, prefix.size(), prefix.begin());
  qv::BackupStream stream(fixed_key(), prefix);
  qv::MemoryBackupReader reader(qv::ByteSpan(data + kHeaderBytes, size - kHeaderBytes));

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
