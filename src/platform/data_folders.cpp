#include "platform/data_folders.h"

#include <cstdlib>

namespace qv {

namespace {

constexpr const char* kAppFolderName = "Quorveline";

// An empty or relative value is no answer: resolving it against whatever folder we happen to
// be started in would scatter profiles across the disk.
std::optional<std::filesystem::path> absolute_folder(const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::nullopt;
  std::filesystem::path folder(*value);
  if (!folder.is_absolute()) return std::nullopt;
  return folder;
}

}  // namespace

Result<std::filesystem::path> user_data_folder(const EnvironmentLookup& lookup) {
  if (auto xdg = absolute_folder(lookup("XDG_DATA_HOME"))) return *xdg / kAppFolderName;
  if (auto home = absolute_folder(lookup("HOME"))) {
    return *home / ".local" / "share" / kAppFolderName;
  }
  return fail(
      "Could not find the user data folder: neither XDG_DATA_HOME nor HOME is set to an "
      "absolute path.");
}

Result<std::filesystem::path> user_data_folder() {
  return user_data_folder([](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
}

}  // namespace qv
