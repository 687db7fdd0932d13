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

class FileDialog {
 public:
  virtual ~FileDialog() = default;
  // Asks where to save a file suggested as `suggested_name`: the chosen path, none when the
  // user cancelled, or an error when the dialog failed.
  virtual Result<std::optional<std::filesystem::path>> save_path(std::string_view suggested_name) = 0;
};

// zenity's arguments for a save dialog proposing `suggested_name`, with no file-type filters.
std::vector<std::string> zenity_save_arguments(std::string_view suggested_name);

// Runs an argument vector to its end; the real one is run_process.
using ProcessRunner = std::function<Result<ProcessOutput>(const std::vector<std::string>&)>;

class ZenityFileDialog final : public FileDialog {
 public:
  explicit ZenityFileDialog(ProcessRunner run) : run_(std::move(run)) {}
  Result<std::optional<std::filesystem::path>> save_path(std::string_view suggested_name) override;

 private:
  ProcessRunner run_;
};

// A name a peer proposed, reduced to a plain file name: its last path component, without
// control characters, at most 255 bytes, never "." or ".." or empty ("file" instead).
std::string safe_base_name(std::string_view proposed);

}  // namespace qv
