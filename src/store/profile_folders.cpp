#include "store/profile_folders.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "encoding/utf8.h"
#include "platform/atomic_file.h"
#include "platform/bytes.h"
#include "platform/os_error.h"
#include "platform/quoted_path.h"
#include "store/store.h"

namespace qv {

namespace {

// Anything longer than the longest profile name is invalid anyway; reading a little more than
// that keeps a long file from passing as a valid name cut short.
constexpr std::size_t kSelectedProfileReadLimit = 64;

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The path's components the way a person reads the path: repeated separators, a trailing
// separator and "." in the middle say nothing, so "/data//restored-x/" names the same folder
// as "/data/restored-x". ".." is kept as written: whether it leads back depends on links.
std::vector<std::string> components(const std::filesystem::path& path) {
  std::vector<std::string> parts;
  for (const auto& element : path) {
    const std::string& text = element.native();
    if (text.empty()) continue;
    if (text == "." && !parts.empty()) continue;
    parts.push_back(text);
  }
  return parts;
}

bool same_location(const std::filesystem::path& a, const std::filesystem::path& b) {
  return a.native() == b.native() || components(a) == components(b);
}

// The last component when it is a name; none for a root, ".", ".." or an empty path.
std::optional<std::string> last_name(const std::filesystem::path& path) {
  auto parts = components(path);
  if (parts.empty()) return std::nullopt;
  const std::string& last = parts.back();
  if (last == "." || last == ".." || last.find('/') != std::string::npos) return std::nullopt;
  return last;
}

}  // namespace

Result<std::filesystem::path> default_data_folder(const EnvironmentLookup& lookup) {
  // The platform's reason names environment variables; the user only needs to know that there
  // is no folder, and that --data-dir would not help either because this check comes first.
  auto folder = user_data_folder(lookup);
  if (!folder) return fail("No application data folder");
  return folder;
}

Result<std::filesystem::path> default_data_folder() {
  auto folder = user_data_folder();
  if (!folder) return fail("No application data folder");
  return folder;
}

bool is_restored_profile_name(std::string_view name) {
  if (name.size() != kRestoredProfilePrefix.size() + 32) return false;
  if (!name.starts_with(kRestoredProfilePrefix)) return false;
  return std::all_of(name.begin() + kRestoredProfilePrefix.size(), name.end(), is_hex_digit);
}

bool is_stage_folder_name(std::string_view name) {
  if (name.size() != kStageFolderPrefix.size() + 6) return false;
  if (!name.starts_with(kStageFolderPrefix)) return false;
  return std::all_of(name.begin() + kStageFolderPrefix.size(), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

void remove_abandoned_stage_folders(const std::filesystem::path& folder) {
  std::error_code error;
  std::vector<std::filesystem::path> found;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (is_stage_folder_name(it->path().filename().string())) found.push_back(it->path());
  }
  for (const std::filesystem::path& stage : found) {
    // O_NOFOLLOW with O_DIRECTORY: a link of that name is never followed into another folder.
    const int fd = ::open(stage.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      std::error_code ignored;
      std::filesystem::remove_all(stage, ignored);
    }
    ::close(fd);
  }
}

Result<std::filesystem::path> validate_profile_choice(const std::filesystem::path& data_folder,
                                                      std::string_view name) {
  if (name == kOriginalProfileName) return data_folder;
  if (!is_restored_profile_name(name)) return fail("Invalid local profile choice");

  // lstat, not stat: a link to a profile elsewhere would let two names share one database and
  // one lock, and a restore or a switch could then work on a folder it does not own.
  const std::filesystem::path folder = data_folder / name;
  struct stat status;
  if (::lstat(folder.c_str(), &status) != 0) {
    return os_failure("Could not read the profile folder " + quoted(folder), errno);
  }
  if (!S_ISDIR(status.st_mode)) return fail("Profile is unavailable");

  const std::filesystem::path database = folder / kProfileDatabaseFileName;
  if (::lstat(database.c_str(), &status) != 0) {
    return os_failure("Could not read the profile database " + quoted(database), errno);
  }
  // Only a regular file is a database; a link, a folder, a pipe or a device under that name
  // is not one, whatever it points at.
  if (!S_ISREG(status.st_mode)) return fail("Profile is unavailable");
  return folder;
}

Result<std::filesystem::path> read_selected_profile(const std::filesystem::path& data_folder) {
  const std::filesystem::path file = data_folder / kSelectedProfileFileName;
  int fd;
  do {
    fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A profile that was never switched has no such file; a data folder that does not exist
    // yet (the very first start) ends up here too.
    if (errno == ENOENT) return data_folder;
    return os_failure("Could not open " + quoted(file), errno);
  }

  std::string text(kSelectedProfileReadLimit, '\0');
  std::size_t filled = 0;
  int error_number = 0;
  while (filled < text.size()) {
    const ssize_t got = ::read(fd, text.data() + filled, text.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      error_number = errno;
      break;
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  ::close(fd);
  if (error_number != 0) return os_failure("Could not read " + quoted(file), error_number);
  text.resize(filled);

  if (!is_valid_utf8(as_bytes(text))) {
    return fail("Could not read " + quoted(file) + ": it does not hold valid UTF-8 text.");
  }
  return validate_profile_choice(data_folder, text);
}

Result<std::vector<std::filesystem::path>> list_profiles(const std::filesystem::path& data_folder) {
  std::vector<std::filesystem::path> profiles{data_folder};

  DIR* folder = ::opendir(data_folder.c_str());
  if (folder == nullptr) return os_failure("Could not list " + quoted(data_folder), errno);
  // readdir reports an error by returning null with errno set; after that the stream cannot be
  // trusted to go on, so the entries found so far are what there is.
  while (const dirent* entry = ::readdir(folder)) {
    const std::string_view name = entry->d_name;
    if (!is_restored_profile_name(name)) continue;
    if (auto profile = validate_profile_choice(data_folder, name)) {
      profiles.push_back(std::move(*profile));
    }
  }
  ::closedir(folder);

  std::sort(profiles.begin() + 1, profiles.end());
  return profiles;
}

Status select_profile(const std::filesystem::path& data_folder,
                      const std::filesystem::path& profile_folder) {
  std::string name;
  if (same_location(profile_folder, data_folder)) {
    name = kOriginalProfileName;
  } else {
    auto last = last_name(profile_folder);
    if (!last || !is_valid_utf8(as_bytes(*last))) return fail("Invalid profile");
    name = std::move(*last);
  }

  QV_TRY(const std::filesystem::path resolved, validate_profile_choice(data_folder, name));
  // A folder elsewhere that merely bears the name of one of our profiles must not switch us to
  // that profile: the user picked a different folder.
  if (!same_location(resolved, profile_folder)) return fail("Invalid profile location");

  return write_file_atomically(data_folder / kSelectedProfileFileName, as_bytes(name));
}

}  // namespace qv
