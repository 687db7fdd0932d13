/*
 * Asks for a destination and copies the stored file there, either on the calling thread or on a
 * detached one that runs the same function.
 */
#include "ui/system/save_file_copy.h"

#include <system_error>
#include <thread>

namespace qv {

void save_file_copy(FileDialog& dialog, std::string_view suggested_name,
                    const std::filesystem::path& stored, const ReportNotice& report) {
  const auto chosen = dialog.save_path(safe_base_name(suggested_name));
  // The outer test covers a failed dialog, the inner one a cancelled one.
  if (!chosen || !*chosen) return;
  std::error_code error;
  std::filesystem::copy_file(stored, **chosen, std::filesystem::copy_options::overwrite_existing,
                             error);
  if (error) report("Could not save the file: " + error.message());
}

void start_save_file_copy(std::shared_ptr<FileDialog> dialog, std::string suggested_name,
                          std::filesystem::path stored, ReportNotice report) {
  // The thread owns everything it uses; its shared pointer keeps the dialog alive even if the
  // caller lets go of it first.
  std::thread([dialog = std::move(dialog), name = std::move(suggested_name),
               path = std::move(stored), report = std::move(report)] {
    save_file_copy(*dialog, name, path, report);
  }).detach();
}

}  // namespace qv
