// The form of "Profile backup": the two passphrase texts (wiped when cleared or dropped), the
// profiles of this device and a profile awaiting the switch question. The job itself, with its
// receiving end, belongs to the client (ClientState::backup), so that it outlives the dialog.
//
// Thread-safety: a value type; interface thread only.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "backup/backup_job.h"
#include "ui/dialogs/secret_text.h"

namespace qv {

struct BackupForm {
  SecretText passphrase;  // "Backup passphrase"
  SecretText confirm;     // "Confirm passphrase", Back up side only
  // The data folder (the first profile) first, then the restored profiles by path.
  std::vector<std::filesystem::path> profiles;
  std::optional<std::filesystem::path> switch_to;  // awaiting "Open profile" or "Stay here"
  bool restore_side = false;
  bool include_attachments = true;
  bool portable = false;
};

}  // namespace qv
