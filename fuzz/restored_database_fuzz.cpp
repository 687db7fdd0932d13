// Feeds arbitrary bytes, as the database file of a restored profile, to the checks every
// restore ends with (finish_import): the schema, SQLite's quick check, the clean-up of what
// belonged to the other device, the identity and the servers it holds. Whoever knows a
// backup's passphrase can seal any database, so these checks are all that stands between such
// a file and a profile. Anything may be refused; nothing may crash, and a database that is
// taken has become a profile folder that opens.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "backup/finish_import.h"
#include "backup/stage_folder.h"
#include "platform/random_source.h"
#include "store/store.h"

namespace {

// One data folder for the whole run, removed at exit.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "restore-fuzz-XXXXXX").string();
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
  auto stage = qv::make_stage_dir(scratch.path());
  if (!stage) std::abort();
  {
    std::ofstream file(stage->path() / qv::kProfileDatabaseFileName, std::ios::binary);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!file) std::abort();
  }
  auto restored = qv::finish_import(scratch.path(), std::move(*stage), qv::system_random());
  if (restored) {
    if (!qv::Store::open(*restored)) std::abort();
    std::error_code ignored;
    std::filesystem::remove_all(*restored, ignored);
  }
  return 0;
}
