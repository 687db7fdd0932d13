// "Profile backup": saves an encrypted backup of the running profile (full or portable) to a
// file the user picks, restores one into a new profile folder of this device, and switches to
// another profile of this device. The file dialog and the export or import run on the
// "quorveline-backup" thread; the body polls its one outcome every frame without waiting.
//
// Thread-safety: interface thread, once a frame while the dialog is open, under the client's
// lock; the pure helpers anywhere.
#pragma once

#include <filesystem>
#include <string>

#include "client/client.h"
#include "ui/dialogs/dialog_outcome.h"
#include "ui/mod/modal.h"

namespace qv {

class App;

// Whether two folder paths name the same folder, compared component by component.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// "Original profile" for the data folder, otherwise "Restored · " and the first 8 of the 32
// hexadecimal digits of the folder's name.
std::string profile_choice_label(const std::filesystem::path& data_folder,
                                 const std::filesystem::path& profile_folder);

// The dialog on its Back up side, with the profiles of `data_folder`.
Result<Modal> backup_dialog(const std::filesystem::path& data_folder);

// The main button: checks the passphrases (16 characters between the blanks; on the Back up
// side equal to the confirmation), moves them into the client's backup job, wiping the form's
// texts either way, and starts the job, which keeps its receiving end with the client. While an
// earlier job's thread still works (its chooser may be open) it is refused: "A backup is
// already in progress".
Status start_backup_from_form(App& app, BackupForm& form, ClientState& state);

DialogOutcome backup_body(App& app, BackupForm& form, ClientState& state);

}  // namespace qv
