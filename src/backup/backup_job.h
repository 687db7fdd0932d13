// Backup jobs: exports and imports run on a thread of their own, the "quorveline-backup"
// thread, and report back through a channel that holds one outcome.
//
// A job is slow (a 64 MiB key derivation and up to 1 GiB of file work), and the backup panel
// runs on the interface thread under the node's lock, so the panel only checks its fields,
// starts the job and polls the job's channel every frame; the job asks for a repaint when its
// outcome is ready, so that the next frame finds it. The job keeps its thread, and joins it
// when it goes (with the client that holds it), so no export is still writing into a profile
// that is being closed. A job's thread may wait in the file chooser for as long as the user
// likes, so a new job is refused while the last one's thread is still at work: the interface
// never joins a running thread under the lock. The thread shares nothing with the node but the
// profile's files.
//
// Thread-safety: a BackupJob belongs to the interface thread. The two ends of an outcome
// channel may be used from different threads.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "backup/full_backup.h"
#include "crypto/secret_buffer.h"
#include "platform/result.h"

namespace qv {

inline constexpr std::string_view kBackupThreadName = "quorveline-backup";

namespace backup_outcome {
struct Cancelled {};  // the user dismissed the file dialog
struct Saved {
  // Attachments offered by messages but not on this device, and so not in the backup. Always
  // 0 for a portable profile, which carries no attachments.
  std::size_t attachments_missing = 0;
};
struct Imported {
  std::filesystem::path profile_folder;  // the new profile, not selected
};
struct Failed {
  Error error;
};
}  // namespace backup_outcome

using BackupOutcome = std::variant<backup_outcome::Cancelled, backup_outcome::Saved,
                                   backup_outcome::Imported, backup_outcome::Failed>;

namespace backup_detail {
struct OutcomeSlot;
}  // namespace backup_detail

// The job's end of the channel: sends at most one outcome, and closes the channel when it goes
// away, whether it sent one or not.
class BackupOutcomeSender {
 public:
  BackupOutcomeSender(BackupOutcomeSender&&) noexcept = default;
  BackupOutcomeSender& operator=(BackupOutcomeSender&&) = delete;
  ~BackupOutcomeSender();

  // False when an outcome was sent already; the channel keeps the first.
  bool send(BackupOutcome outcome);

 private:
  friend std::pair<BackupOutcomeSender, class BackupOutcomeReceiver> make_backup_outcome_channel();
  explicit BackupOutcomeSender(std::shared_ptr<backup_detail::OutcomeSlot> slot)
      : slot_(std::move(slot)) {}
  std::shared_ptr<backup_detail::OutcomeSlot> slot_;
};

// The panel's end.
class BackupOutcomeReceiver {
 public:
  // The outcome, once; nothing while the job is still at work (or after it was taken).
  std::optional<BackupOutcome> try_receive();
  // True once the job's end is gone. With no outcome to take, the job stopped without one,
  // which the panel reports as "Backup stopped unexpectedly".
  bool closed() const;

 private:
  friend std::pair<BackupOutcomeSender, BackupOutcomeReceiver> make_backup_outcome_channel();
  explicit BackupOutcomeReceiver(std::shared_ptr<backup_detail::OutcomeSlot> slot)
      : slot_(std::move(slot)) {}
  std::shared_ptr<backup_detail::OutcomeSlot> slot_;
};

std::pair<BackupOutcomeSender, BackupOutcomeReceiver> make_backup_outcome_channel();

// Asks the interface for a new frame; called from the job's thread.
using JobRepaint = std::function<void()>;

// The job part of the backup panel's state.
struct BackupJob {
  std::optional<BackupOutcomeReceiver> running_job;  // none while idle
  SecretBuffer passphrase;                           // UTF-8
  SecretBuffer confirmation;                         // UTF-8; used when backing up
  bool import = false;                               // the panel is on its restore tab
  bool include_attachments = false;
  bool portable = false;  // a portable profile instead of a full backup
  // The thread of the last job started; joined when replaced (once it has finished) and when
  // the job goes.
  std::jthread thread;
  // Set by the thread once its work is done, just before it sends the outcome (what is left
  // never waits); none before the first job.
  std::shared_ptr<std::atomic<bool>> thread_finished;
};

// True while the thread of the last job started is still at work (it may be in the chooser).
bool backup_job_working(const BackupJob& job);

// What one job does.
struct BackupTask {
  std::filesystem::path data_folder;
  std::filesystem::path profile_folder;  // the active profile
  std::filesystem::path chosen_file;     // the file to restore from, or the new file to write
  bool import = false;
  bool portable = false;
  bool include_attachments = false;
};

// Runs the task's import or export on the calling thread and words its outcome. The passphrase
// rule beyond the panel's own check (at most 256 characters and 1,024 bytes) comes back as a
// failure from the key derivation.
BackupOutcome run_backup_task(const BackupTask& task, std::string_view passphrase);

// Checks the panel's passphrase fields, then starts the job on a new "quorveline-backup"
// thread that runs `chosen_file` through run_backup_task, sends the outcome and calls
// `repaint`. The passphrase needs 16 characters ("Enter at least 16 characters"), and when
// backing up the confirmation must match it byte for byte ("The passphrases do not match");
// either failure changes nothing. While an earlier job's thread is still at work the new one
// is refused ("A backup is already in progress") and nothing changes. Otherwise the
// confirmation is wiped and emptied (also when restoring), the passphrase moves to the job,
// the finished thread of an earlier job is joined, and the job's receiver replaces any
// earlier one. A thread that cannot be started is the
// operating system's error.
Status start_backup_job(BackupJob& job, JobRepaint repaint,
                        const std::filesystem::path& data_folder,
                        const std::filesystem::path& profile_folder,
                        const std::filesystem::path& chosen_file);

// The file type of backups in the file dialogs.
inline constexpr std::string_view kBackupFilterName = "Quorveline profile";
inline constexpr std::string_view kBackupExtension = "qvbackup";

// The name proposed for a new backup made at `unix_ms` (formatted in local time):
// "Quorveline-", "portable-" for a portable profile, "%Y%m%d-%H%M%S", ".qvbackup".
std::string suggested_backup_name(bool portable, std::int64_t unix_ms);

// Asks the user for the file, on the job's thread: with `import`, the backup to restore;
// otherwise where to save one, proposing `suggested_name`. None when the user dismissed it.
using BackupFilePicker = std::function<Result<std::optional<std::filesystem::path>>(
    bool import, std::string_view suggested_name)>;

// As above, but the job's thread first asks `pick` for the file: a dismissed dialog sends the
// cancelled outcome, a dialog that failed sends its error. The proposed name is made on the
// thread from the system clock.
Status start_backup_job(BackupJob& job, JobRepaint repaint,
                        const std::filesystem::path& data_folder,
                        const std::filesystem::path& profile_folder, BackupFilePicker pick);

}  // namespace qv
