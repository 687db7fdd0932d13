/*
 * Drives real backup jobs on their own thread and checks what comes back through the outcome
 * channel, the job's fields and the repaint handle. The tests fill in a BackupJob, start it with
 * either a fixed path or a chooser callback, then wait on job.running_job until the job's end of
 * the channel closes. The fixture's temporary folder stands in for both the data and the profile
 * folder; only the test of a successful export builds a profile in it, so elsewhere a job that
 * gets as far as the backup itself fails. Repaint bookkeeping is written on the job's thread and
 * shared with the test under the fixture's mutex.
 */
#include "backup/backup_job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "platform/thread_name.h"
#include "support/temp_dir.h"
#include "test_profile.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

SecretBuffer secret(std::string_view text) { return SecretBuffer(as_bytes(text)); }

std::string text_of(const SecretBuffer& buffer) { return std::string(as_chars(buffer.span())); }

// Reads the whole capacity rather than the size, which is zero here: a buffer that was merely
// marked empty would still hold the old passphrase in its storage and fail.
bool wiped(const SecretBuffer& buffer) {
  return buffer.empty() && std::all_of(buffer.data(), buffer.data() + buffer.capacity(),
                                       [](std::uint8_t b) { return b == 0; });
}

// The count is of pieces, not bytes: "é" is two bytes in UTF-8, so 16 repeats make 32 bytes.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// The outcome of the job, once the job's thread is done with everything, the repaint
// included; none when that takes more than 30 seconds.
std::optional<BackupOutcome> wait_for(BackupOutcomeReceiver& receiver) {
  std::optional<BackupOutcome> outcome;
  // 3000 naps of 10 ms make the 30 seconds. A closed channel still hands over an outcome sent
  // before it closed, so receiving comes after the wait; a job that closed without sending also
  // gives none.
  for (int i = 0; i < 3000 && !receiver.closed(); ++i) std::this_thread::sleep_for(10ms);
  if (receiver.closed()) outcome = receiver.try_receive();
  return outcome;
}

class BackupJobTest : public testing::Test {
 protected:
  // A repaint handle that notes the thread it was called on.
  JobRepaint repaint() {
    // The handle captures the fixture, so the fixture must outlive the job's thread.
    return [this] {
      const std::lock_guard lock(mutex);
      repaint_thread = current_thread_name();
      ++repaints;
    };
  }

  test::TempDir dir;
  // Initialized from dir, so it has to stay declared after it.
  const std::filesystem::path data = dir.path();
  // Guards repaint_thread and repaints.
  std::mutex mutex;
  std::string repaint_thread;
  int repaints = 0;
};

TEST_F(BackupJobTest, ThePassphraseFieldsAreCheckedBeforeAJobStarts) {
  const std::string sixteen = repeat("é", 16);  // 16 characters in 32 bytes
  // 30 bytes would pass a minimum of 16 counted in bytes; being refused shows that characters are
  // counted.
  const std::string fifteen = repeat("é", 15);
  struct Case {
    const char* name;
    std::string passphrase;
    std::string confirmation;
    bool import;
    std::string error;
  };
  const Case cases[] = {
      {"15 characters in 30 bytes", fifteen, fifteen, false, "Enter at least 16 characters"},
      {"15 characters when restoring", fifteen, "", true, "Enter at least 16 characters"},
      {"a confirmation that differs", sixteen, sixteen + " ", false,
       "The passphrases do not match"},
      {"16 characters in 32 bytes", sixteen, sixteen, false, ""},
      // Restoring asks for no confirmation, so whatever is in the field does not matter.
      {"a confirmation that differs when restoring", sixteen, "something else", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BackupJob job;
    job.passphrase = secret(c.passphrase);
    job.confirmation = secret(c.confirmation);
    job.import = c.import;
    const Status started =
        start_backup_job(job, repaint(), data, data, dir.path() / "no-such.qvbackup");
    // An empty expected error means the start must succeed; the message is read only when it did
    // not.
    EXPECT_EQ(started ? "" : started.error().message, c.error);
    if (!c.error.empty()) {
      // Nothing changes: the user fixes the field and tries again.
      EXPECT_EQ(text_of(job.passphrase), c.passphrase);
      EXPECT_EQ(text_of(job.confirmation), c.confirmation);
      EXPECT_FALSE(job.running_job);
      continue;
    }
    // Checked right after the start, before waiting for the job, so the secrets do not linger in
    // the fields while the backup runs.
    EXPECT_TRUE(wiped(job.passphrase));
    EXPECT_TRUE(wiped(job.confirmation));
    ASSERT_TRUE(job.running_job);
    // Both jobs fail on the thread: the import finds no file, the export no profile.
    auto outcome = wait_for(*job.running_job);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(std::holds_alternative<backup_outcome::Failed>(*outcome));
  }
}

TEST_F(BackupJobTest, AJobReportsItsOutcomeOnceAndAsksForARepaint) {
  const std::filesystem::path profile_folder = data;
  test::TestProfile profile(profile_folder);
  profile.build();

  BackupJob job;
  job.passphrase = secret(test::kPassphrase);
  job.confirmation = secret(test::kPassphrase);
  job.include_attachments = true;
  const std::filesystem::path target = dir.path() / "saved.qvbackup";
  ASSERT_TRUE(start_backup_job(job, repaint(), data, profile_folder, target));
  auto outcome = wait_for(*job.running_job);
  ASSERT_TRUE(outcome);
  const auto* saved = std::get_if<backup_outcome::Saved>(&*outcome);
  ASSERT_NE(saved, nullptr);
  // The profile offers one file this device does not have: the user is told.
  EXPECT_EQ(saved->attachments_missing, 1u);
  EXPECT_TRUE(std::filesystem::exists(target));

  // The outcome was taken by wait_for, and a second read must not deliver it again.
  EXPECT_FALSE(job.running_job->try_receive());
  const std::lock_guard lock(mutex);
  EXPECT_EQ(repaints, 1);
  // Linux keeps 15 bytes of a thread's name.
  EXPECT_EQ(repaint_thread, "quorveline-back");
}

TEST_F(BackupJobTest, ThePassphraseLimitsAreTheKeyDerivations) {
  // One character over the upper limit. The start accepts it, and the refusal arrives as the job's
  // outcome instead; it is also reported ahead of the missing profile.
  const std::string long_passphrase = repeat("x", 257);
  BackupJob job;
  job.passphrase = secret(long_passphrase);
  job.confirmation = secret(long_passphrase);
  ASSERT_TRUE(start_backup_job(job, repaint(), data, data, dir.path() / "new.qvbackup"));
  auto outcome = wait_for(*job.running_job);
  ASSERT_TRUE(outcome);
  const auto* failed = std::get_if<backup_outcome::Failed>(&*outcome);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->error.message, "Choose a passphrase of 16–256 characters");
}

TEST_F(BackupJobTest, TheChannelHoldsOneOutcomeAndTellsWhenTheJobIsGone) {
  {
    auto [sender, receiver] = make_backup_outcome_channel();
    EXPECT_FALSE(receiver.try_receive());
    EXPECT_FALSE(receiver.closed());
    EXPECT_TRUE(sender.send(backup_outcome::Imported{"first"}));
    // The single slot is still taken, so this send is refused and the first outcome stays in
    // place, as the receive below shows.
    EXPECT_FALSE(sender.send(backup_outcome::Cancelled{}));
    auto outcome = receiver.try_receive();
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(std::holds_alternative<backup_outcome::Imported>(*outcome));
    EXPECT_EQ(std::get<backup_outcome::Imported>(*outcome).profile_folder, "first");
    EXPECT_FALSE(receiver.try_receive());
  }
  // A job that ends without an outcome: the panel sees a closed channel with nothing in it.
  std::optional<BackupOutcomeReceiver> receiver;
  {
    auto channel = make_backup_outcome_channel();
    // Only the receiver is moved out; the sender stays in the pair and dies at the end of this
    // block, which closes the channel.
    receiver.emplace(std::move(channel.second));
  }
  EXPECT_TRUE(receiver->closed());
  EXPECT_FALSE(receiver->try_receive());
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

TEST_F(BackupJobTest, TheFileIsAskedForOnTheJobsThreadAndItsAnswerDecides) {
  struct Case {
    bool import;
    // Three possible answers: a path, nothing picked (cancelled), or a failure of the dialog
    // itself.
    Result<std::optional<std::filesystem::path>> answer;
    const char* failure;  // nullptr: cancelled
  };
  const Case cases[] = {
      {false, std::optional<std::filesystem::path>{}, nullptr},
      {true, std::optional<std::filesystem::path>{}, nullptr},
      {false, fail("The file dialog failed."), "The file dialog failed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.import);
    BackupJob job;
    job.import = c.import;
    job.passphrase = secret("sixteen chars ok");
    job.confirmation = secret("sixteen chars ok");
    std::string asked_on, suggested;
    // Starts as the opposite of what is expected, so a chooser that was never called fails the
    // check below.
    bool asked_import = !c.import;
    ASSERT_TRUE(start_backup_job(job, repaint(), data, data,
                                 [&](bool import, std::string_view name) {
                                   asked_on = current_thread_name();
                                   asked_import = import;
                                   suggested = name;
                                   return c.answer;
                                 }));
    auto outcome = wait_for(*job.running_job);
    ASSERT_TRUE(outcome);
    if (c.failure == nullptr) {
      EXPECT_TRUE(std::holds_alternative<backup_outcome::Cancelled>(*outcome));
    } else {
      ASSERT_TRUE(std::holds_alternative<backup_outcome::Failed>(*outcome));
      EXPECT_EQ(std::get<backup_outcome::Failed>(*outcome).error.message, c.failure);
    }
    EXPECT_EQ(asked_on, std::string(kBackupThreadName).substr(0, 15));
    EXPECT_EQ(asked_import, c.import);
    // A name is proposed only when exporting; for an import the chooser gets an empty one.
    EXPECT_EQ(suggested.empty(), c.import);
    // Joined while the locals captured by the chooser still exist.
    if (job.thread.joinable()) job.thread.join();
  }
}

TEST_F(BackupJobTest, ASecondJobIsRefusedWhileTheFirstWaitsInTheChooserAndStartsOnceItEnds) {
  // In this order, so that a failed check lets the chooser go before the job joins its thread.
  std::mutex held;
  // Set on the job's thread and polled on this one.
  std::atomic<bool> asked = false;
  BackupJob job;
  // Locked before the start, so the chooser cannot return early. Declared after job, it is also
  // released first when the test leaves early, which lets the job's thread finish.
  std::unique_lock hold(held);
  job.passphrase = secret("sixteen chars ok");
  job.confirmation = secret("sixteen chars ok");
  ASSERT_TRUE(start_backup_job(job, repaint(), data, data, [&](bool, std::string_view) {
    asked = true;
    const std::lock_guard wait(held);  // until the test lets go
    return Result<std::optional<std::filesystem::path>>(std::nullopt);
  }));
  for (int i = 0; i < 3000 && !asked; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(asked);
  EXPECT_TRUE(backup_job_working(job));

  // Refused at once, without waiting for the chooser; the first job's receiver stays.
  job.passphrase = secret("another sixteen!");
  // Long enough and matching, so the running job is the only reason left to refuse.
  job.confirmation = secret("another sixteen!");
  const Status second = start_backup_job(job, repaint(), data, data,
                                         [](bool, std::string_view) {
                                           return Result<std::optional<std::filesystem::path>>(
                                               std::nullopt);
                                         });
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "A backup is already in progress");
  ASSERT_TRUE(job.running_job);

  hold.unlock();
  auto outcome = wait_for(*job.running_job);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(std::holds_alternative<backup_outcome::Cancelled>(*outcome));
  // The closed channel and backup_job_working are separate signals, so the second gets its own
  // wait.
  for (int i = 0; i < 3000 && backup_job_working(job); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(backup_job_working(job));
  // The fields are not filled again: the refused start left "another sixteen!" in both, and this
  // one uses it.
  EXPECT_TRUE(start_backup_job(job, repaint(), data, data, [](bool, std::string_view) {
    return Result<std::optional<std::filesystem::path>>(std::nullopt);
  }));
  ASSERT_TRUE(wait_for(*job.running_job));
}

TEST(BackupNameTest, TheProposedNameCarriesTheKindAndTheLocalTime) {
  const std::int64_t at = 1'700'000'000'000;
  const std::time_t seconds = at / 1000;
  std::tm local{};
  // The expected stamp is built in the machine's own time zone, so the test holds wherever it
  // runs.
  ASSERT_NE(localtime_r(&seconds, &local), nullptr);
  char stamp[32];
  // strftime returns 0 when the text does not fit; this format needs 15 characters and the
  // terminator.
  ASSERT_GT(std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local), 0u);
  EXPECT_EQ(suggested_backup_name(false, at), std::string("Quorveline-") + stamp + ".qvbackup");
  EXPECT_EQ(suggested_backup_name(true, at),
            std::string("Quorveline-portable-") + stamp + ".qvbackup");
}

}  // namespace
}  // namespace qv
