// The desktop's file chooser behind an interface of ours, so tests put a stand-in in its place.
// The real one is zenity, started from an argument vector (never a shell), with the suggested
// name as the value of its own option.
//
// Thread-safety: a FileDialog blocks its caller until the user answers; call it from a thread
// of its own, never the interface thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "ui/system/process.h"

namespace qv {

// One file type the dialog offers: its name and the extension (without the dot).
struct FileTypeFilter {
  std::string_view name;
  std::string_view extension;
};

class FileDialog {
 public:
  virtual ~FileDialog() = default;
  // Asks where to save a file suggested as `suggested_name`: the chosen path, none when the
  // user cancelled, or an error when the dialog failed.
  virtual Result<std::optional<std::filesystem::path>> save_path(std::string_view suggested_name) = 0;
  // As save_path, offering only files of `filter`; without its own, the unfiltered one.
  virtual Result<std::optional<std::filesystem::path>> save_filtered_path(
      std::string_view suggested_name, const FileTypeFilter& filter) {
    (void)filter;
    return save_path(suggested_name);
  }
  // Asks for an existing file of `filter` to open; none when the user cancelled.
  virtual Result<std::optional<std::filesystem::path>> open_path(const FileTypeFilter& filter) {
    (void)filter;
    return fail("The file dialog failed.");
  }
};

// zenity's arguments for picking a file of `filter`, or for saving one proposing
// `suggested_name` (with an overwrite question).
std::vector<std::string> zenity_filtered_arguments(const FileTypeFilter& filter, bool save,
                                                   std::string_view suggested_name);

// zenity's arguments for a save dialog proposing `suggested_name`, with no file-type filters.
std::vector<std::string> zenity_save_arguments(std::string_view suggested_name);

// Runs an argument vector to its end; the real one is run_process.
using ProcessRunner = std::function<Result<ProcessOutput>(const std::vector<std::string>&)>;

class ZenityFileDialog final : public FileDialog {
 public:
  explicit ZenityFileDialog(ProcessRunner run) : run_(std::move(run)) {}
  Result<std::optional<std::filesystem::path>> save_path(std::string_view suggested_name) override;
  Result<std::optional<std::filesystem::path>> save_filtered_path(
      std::string_view suggested_name, const FileTypeFilter& filter) override;
  Result<std::optional<std::filesystem::path>> open_path(const FileTypeFilter& filter) override;

 private:
  Result<std::optional<std::filesystem::path>> run(const std::vector<std::string>& arguments);
  ProcessRunner run_;
};

// A name a peer proposed, reduced to a plain file name: its last path component, without
// control characters, at most 255 bytes, never "." or ".." or empty ("file" instead).
std::string safe_base_name(std::string_view proposed);

}  // namespace qv
