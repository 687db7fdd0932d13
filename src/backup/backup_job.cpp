/*
 * Runs a backup export or import on its own thread and passes the result to a polling caller
 * through a mutex-guarded slot that both channel ends share. start_backup_job checks the
 * passphrase fields, then moves passphrase, sender and task into the thread, which picks a file,
 * calls run_backup_task, marks itself finished, sends the outcome and asks for a repaint. The
 * thread never touches the BackupJob itself.
 */
#include "backup/backup_job.h"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "backup/portable_profile.h"
#include "model/text_rules.h"
#include "platform/local_time.h"
#include "platform/os_error.h"
#include "platform/thread_name.h"

namespace qv {

namespace backup_detail {

// Owned jointly by both ends, so either may go first; `mutex` guards the other fields.
struct OutcomeSlot {
  std::mutex mutex;
  std::optional<BackupOutcome> outcome;
  bool sent = false;
  bool sender_gone = false;
};

}  // namespace backup_detail

namespace {

// The error text in start_backup_job spells this number out, so the two must change together.
constexpr std::size_t kMinPassphraseChars = 16;

}  // namespace

BackupOutcomeSender::~BackupOutcomeSender() {
  if (!slot_) return;  // moved from
  const std::lock_guard lock(slot_->mutex);
  // Leaves `outcome` alone: one sent earlier can still be taken after closing. A poller that finds
  // nothing and then sees closed() may have missed a send between the two calls, so only an empty
  // try_receive() made after closed() returned true proves there was none.
  slot_->sender_gone = true;
}

bool BackupOutcomeSender::send(BackupOutcome outcome) {
  const std::lock_guard lock(slot_->mutex);
  // Tested instead of `outcome`, which is empty again once the receiver has taken it.
  if (slot_->sent) return false;
  slot_->sent = true;
  slot_->outcome = std::move(outcome);
  return true;
}

std::optional<BackupOutcome> BackupOutcomeReceiver::try_receive() {
  const std::lock_guard lock(slot_->mutex);
  // Moving out of an optional leaves it engaged, so the exchange resets it; a second call then
  // returns nothing.
  return std::exchange(slot_->outcome, std::nullopt);
}

bool BackupOutcomeReceiver::closed() const {
  const std::lock_guard lock(slot_->mutex);
  return slot_->sender_gone;
}

std::pair<BackupOutcomeSender, BackupOutcomeReceiver> make_backup_outcome_channel() {
  auto slot = std::make_shared<backup_detail::OutcomeSlot>();
  return {BackupOutcomeSender(slot), BackupOutcomeReceiver(slot)};
}

BackupOutcome run_backup_task(const BackupTask& task, std::string_view passphrase) {
  // `import` wins over `portable`, and `include_attachments` counts only for a full export.
  if (task.import) {
    auto imported = import_backup(task.data_folder, task.chosen_file, passphrase,
                                  system_random(), system_clock());
    if (!imported) return backup_outcome::Failed{imported.error()};
    return backup_outcome::Imported{*imported};
  }
  if (task.portable) {
    auto saved = export_portable_profile(task.profile_folder, task.chosen_file, passphrase,
                                         system_random(), system_clock());
    if (!saved) return backup_outcome::Failed{saved.error()};
    return backup_outcome::Saved{};
  }
  auto saved = export_backup(task.profile_folder, task.chosen_file, passphrase,
                             task.include_attachments, system_random());
  if (!saved) return backup_outcome::Failed{saved.error()};
  return backup_outcome::Saved{saved->attachments_missing};
}

std::string suggested_backup_name(bool portable, std::int64_t unix_ms) {
  std::string name = portable ? "Quorveline-portable-" : "Quorveline-";
  // A time that cannot be formatted leaves the stamp out, giving "Quorveline-.qvbackup", rather
  // than failing the job.
  name += LocalZone::system().format(unix_ms, "%Y%m%d-%H%M%S").value_or(std::string());
  name += '.';
  name += kBackupExtension;
  return name;
}

Status start_backup_job(BackupJob& job, JobRepaint repaint,
                        const std::filesystem::path& data_folder,
                        const std::filesystem::path& profile_folder,
                        const std::filesystem::path& chosen_file) {
  return start_backup_job(job, std::move(repaint), data_folder, profile_folder,
                          [chosen_file](bool, std::string_view) {
                            return Result<std::optional<std::filesystem::path>>(chosen_file);
                          });
}

bool backup_job_working(const BackupJob& job) {
  // A thread stays joinable after its function returns, until it is joined, so the flag has to
  // tell running from finished.
  return job.thread.joinable() && job.thread_finished && !job.thread_finished->load();
}

Status start_backup_job(BackupJob& job, JobRepaint repaint,
                        const std::filesystem::path& data_folder,
                        const std::filesystem::path& profile_folder, BackupFilePicker pick) {
  if (backup_job_working(job)) return fail("A backup is already in progress");
  const ByteSpan passphrase = job.passphrase.span();
  if (scalar_count(as_chars(passphrase)) < kMinPassphraseChars) {
    return fail("Enter at least 16 characters");
  }
  if (!job.import) {
    const ByteSpan confirmation = job.confirmation.span();
    // With both ends given, std::equal returns false for different lengths instead of reading past
    // the shorter field.
    if (!std::equal(passphrase.begin(), passphrase.end(), confirmation.begin(),
                    confirmation.end())) {
      return fail("The passphrases do not match");
    }
  }
  job.confirmation.clear();
  // The `passphrase` span above viewed the job's buffer and must not be used from here on.
  SecretBuffer moved = std::move(job.passphrase);

  BackupTask task{data_folder, profile_folder, {}, job.import, job.portable,
                  job.include_attachments};
  auto [sender, receiver] = make_backup_outcome_channel();
  // Finished (checked above): the join returns at once.
  if (job.thread.joinable()) job.thread.join();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  try {
    job.thread = std::jthread([task = std::move(task), passphrase = std::move(moved),
                               sender = std::move(sender), repaint = std::move(repaint),
                               pick = std::move(pick), finished]() mutable {
      set_current_thread_name(kBackupThreadName);
      const std::string suggested =
          task.import ? std::string()
                      : suggested_backup_name(task.portable, system_clock().now_ms());
      auto chosen = pick(task.import, suggested);
      // Stands when the picker succeeds without a path.
      BackupOutcome outcome = backup_outcome::Cancelled{};
      if (!chosen) {
        outcome = backup_outcome::Failed{std::move(chosen.error())};
      } else if (*chosen) {
        task.chosen_file = **chosen;
        outcome = run_backup_task(task, as_chars(passphrase.span()));
      }
      passphrase.release();
      // Marked before the outcome is sent, so that whoever takes the outcome also sees the
      // mark; what is left (the repaint request) never waits.
      finished->store(true);
      sender.send(std::move(outcome));
      // The outcome is there before the frame it asks for.
      if (repaint) repaint();
    });
  } catch (const std::system_error& failure) {
    // The earlier thread is already joined, so `job.thread` is empty and another start is not
    // refused, but the passphrase has left the job.
    return tl::unexpected(os_error("Could not start the backup", failure.code().value()));
  }
  // The new thread may be done already; it holds its own reference to the flag, so storing it this
  // late loses nothing.
  job.thread_finished = std::move(finished);
  job.running_job = std::move(receiver);
  return ok();
}

}  // namespace qv
