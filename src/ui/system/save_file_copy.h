// Saving a copy of a received file where the user chooses: the file dialog proposes the peer's
// name reduced to a safe base name, and the stored file is copied over whatever the chosen path
// held. A failed copy is reported; a cancelled or failed dialog ends quietly.
//
// Thread-safety: save_file_copy blocks on the dialog; start_save_file_copy runs it on a thread
// of its own with its own copies of the name and path. `report` is called on that thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ui/system/file_dialog.h"

namespace qv {

using ReportNotice = std::function<void(std::string)>;

void save_file_copy(FileDialog& dialog, std::string_view suggested_name,
                    const std::filesystem::path& stored, const ReportNotice& report);

void start_save_file_copy(std::shared_ptr<FileDialog> dialog, std::string suggested_name,
                          std::filesystem::path stored, ReportNotice report);

}  // namespace qv
