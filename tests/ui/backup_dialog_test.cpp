// "Profile backup" through the App's frame with a stand-in for the desktop's file chooser:
// full and portable backups with the proposed names, a restore into a new profile and the
// switch to it, a dismissed chooser, and the refusals.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <regex>
#include <tuple>

#include "store/profile_folders.h"
#include "ui/actions_dialog_fixture.h"
#include "ui/dialogs/recovery/backup_dialog.h"

namespace qv::test {
namespace {

constexpr std::uint16_t kSave = 1376, kRestore = 1001, kOpen = 1379, kStay = 107, kProfile = 2388;

class StandInChooser final : public FileDialog {
 public:
  Result<std::optional<std::filesystem::path>> save_path(std::string_view name) override {
    return save_filtered_path(name, {});
  }
  Result<std::optional<std::filesystem::path>> save_filtered_path(
      std::string_view name, const FileTypeFilter& filter) override {
    std::unique_lock lock(mutex);
    asked.emplace_back(name);
    filters.emplace_back(std::string(filter.name) + "|" + std::string(filter.extension));
    released.wait(lock, [&] { return !held; });
    return answer;
  }
  Result<std::optional<std::filesystem::path>> open_path(const FileTypeFilter& filter) override {
    std::lock_guard lock(mutex);
    filters.emplace_back(std::string(filter.name) + "|" + std::string(filter.extension));
    return answer;
  }
  // While held, a save waits in the chooser until release().
  void hold() {
    std::lock_guard lock(mutex);
    held = true;
  }
  void release() {
    std::lock_guard lock(mutex);
    held = false;
    released.notify_all();
  }
  std::size_t times_asked() {
    std::lock_guard lock(mutex);
    return asked.size();
  }
  std::mutex mutex;
  std::condition_variable released;
  bool held = false;
  std::optional<std::filesystem::path> answer;
  std::vector<std::string> asked;
  std::vector<std::string> filters;
};

const std::string kPassphrase = "correct horse battery staple";

class BackupDialogTest : public DialogDriver {
 protected:
  void SetUp() override {
    app_ = open_with_chooser();
    ASSERT_TRUE(app_);
    tall_frame();
  }
  std::unique_ptr<App> open_with_chooser() {
    AppServices with = services();
    with.file_dialog = chooser_;
    auto app = App::create(std::move(with), data(), false);
    EXPECT_TRUE(app) << (app ? "" : app.error().message);
    return app ? std::move(*app) : nullptr;
  }
  void open_dialog() {
    auto dialog = backup_dialog(app_->data_folder);
    ASSERT_TRUE(dialog) << dialog.error().message;
    app_->modal = std::move(*dialog);
    tall_frame();
  }
  BackupForm& form() { return std::get<BackupForm>(app_->modal->value); }
  bool job_pending() {
    return app_->client().with_state(
        [](ClientState& state) { return state.backup.running_job.has_value(); });
  }
  void fill(const std::string& passphrase, const std::string& confirm) {
    form().passphrase.text() = passphrase;
    form().confirm.text() = confirm;
  }
  // Saves a backup to `file` from the dialog, and waits for the dialog to close.
  void back_up(const std::filesystem::path& file, bool portable) {
    chooser_->answer = file;
    open_dialog();
    form().portable = portable;
    fill(kPassphrase, kPassphrase);
    ASSERT_TRUE(click_button("Save encrypted backup", kSave));
    ASSERT_TRUE(frames_until([&] { return !app_->modal; })) << notice();
    EXPECT_EQ(notice(), "Encrypted profile backup saved");
    EXPECT_TRUE(std::filesystem::exists(file));
  }

  std::shared_ptr<StandInChooser> chooser_ = std::make_shared<StandInChooser>();
};

TEST_F(BackupDialogTest, BothKindsOfBackupProposeTheirNamesAndAFullOneRestoresAndOpens) {
  back_up(dir_.path() / "portable.qvbackup", true);
  back_up(dir_.path() / "full.qvbackup", false);
  ASSERT_EQ(chooser_->asked.size(), 2u);
  EXPECT_TRUE(std::regex_match(chooser_->asked[0],
                               std::regex(R"(Quorveline-portable-\d{8}-\d{6}\.qvbackup)")))
      << chooser_->asked[0];
  EXPECT_TRUE(
      std::regex_match(chooser_->asked[1], std::regex(R"(Quorveline-\d{8}-\d{6}\.qvbackup)")))
      << chooser_->asked[1];
  EXPECT_EQ(chooser_->filters[0], "Quorveline profile|qvbackup");

  // Restore the full one: a new profile, and the question whether to switch to it.
  chooser_->answer = dir_.path() / "full.qvbackup";
  open_dialog();
  EXPECT_TRUE(form().include_attachments);
  form().restore_side = true;
  fill(kPassphrase, "");
  ASSERT_TRUE(click_button("Restore a copy", kRestore));
  ASSERT_TRUE(frames_until([&] { return app_->modal && form().switch_to.has_value(); }))
      << notice();
  const std::filesystem::path restored = *form().switch_to;
  EXPECT_TRUE(is_restored_profile_name(restored.filename().string()));
  const std::string label = profile_choice_label(app_->data_folder, restored);
  EXPECT_EQ(label, "Restored \u00B7 " + restored.filename().string().substr(9, 8));
  EXPECT_EQ(form().profiles.size(), 2u);

  // "Stay here" keeps this profile; the list then offers the new one but not the running one.
  ASSERT_TRUE(click_button("Stay here", kStay));
  EXPECT_FALSE(form().switch_to);
  EXPECT_FALSE(find_button("Original profile", kProfile));
  ASSERT_TRUE(click_button(label, kProfile));
  ASSERT_EQ(form().switch_to, restored);
  ASSERT_TRUE(click_button("Open profile", kOpen));
  ASSERT_TRUE(frames_until([&] { return same_folder(app_->profile_folder, restored); }))
      << notice();
  EXPECT_EQ(notice(), "Profile opened");
}

TEST_F(BackupDialogTest, ADismissedChooserGivesTheFormBackWithEmptyFieldsAndNoNotice) {
  for (const bool restore : {false, true}) {
    SCOPED_TRACE(restore);
    chooser_->answer.reset();
    open_dialog();
    form().restore_side = restore;
    fill(kPassphrase, kPassphrase);
    ASSERT_TRUE(click_button(restore ? "Restore a copy" : "Save encrypted backup",
                             restore ? kRestore : kSave));
    ASSERT_TRUE(frames_until([&] { return !job_pending(); }));
    tall_frame();
    ASSERT_TRUE(app_->modal);
    EXPECT_FALSE(form().switch_to);
    EXPECT_TRUE(form().passphrase.empty());
    EXPECT_TRUE(form().confirm.empty());
    EXPECT_EQ(notice(), "");
  }
}

TEST_F(BackupDialogTest, ADialogClosedWhileTheChooserIsOpenShowsTheJobWhenOpenedAgain) {
  const std::filesystem::path file = dir_.path() / "held.qvbackup";
  chooser_->answer = file;
  chooser_->hold();
  open_dialog();
  fill(kPassphrase, kPassphrase);
  ASSERT_TRUE(click_button("Save encrypted backup", kSave));
  ASSERT_TRUE(frames_until([&] { return chooser_->times_asked() == 1; }));

  // Closed and opened again: the frames go on while the chooser waits, and the dialog waits
  // for the same job instead of offering a second one.
  app_->modal.reset();
  tall_frame();
  open_dialog();
  EXPECT_FALSE(find_button("Save encrypted backup", kSave));
  EXPECT_TRUE(job_pending());
  // A second job asked for directly is refused, not waited for.
  fill(kPassphrase, kPassphrase);
  const Status second = app_->client().with_state(
      [&](ClientState& state) { return start_backup_from_form(*app_, form(), state); });
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "A backup is already in progress");
  EXPECT_TRUE(form().passphrase.empty());
  EXPECT_EQ(chooser_->times_asked(), 1u);

  chooser_->release();
  ASSERT_TRUE(frames_until([&] { return !app_->modal; })) << notice();
  EXPECT_EQ(notice(), "Encrypted profile backup saved");
  EXPECT_TRUE(std::filesystem::exists(file));
}

TEST_F(BackupDialogTest, PassphrasesThatFailTheirChecksStartNothing) {
  const std::pair<std::string, const char*> cases[] = {
      {"fifteen chars..", "Enter at least 16 characters"},
      {"  fifteen chars..  ", "Enter at least 16 characters"},
      {kPassphrase + "!", "The passphrases do not match"},
  };
  chooser_->answer = dir_.path() / "never.qvbackup";
  for (const auto& [typed, error] : cases) {
    SCOPED_TRACE(typed);
    app_->notice.reset();
    open_dialog();
    fill(typed, typed == kPassphrase + "!" ? kPassphrase : typed);
    ASSERT_TRUE(click_button("Save encrypted backup", kSave));
    EXPECT_EQ(notice(), error);
    EXPECT_FALSE(job_pending());
    EXPECT_TRUE(form().passphrase.empty());
  }
  EXPECT_TRUE(chooser_->asked.empty());
}

TEST_F(BackupDialogTest, SwitchingWaitsForVoiceAndForPendingSends) {
  open_dialog();
  form().profiles.push_back(app_->data_folder / "restored-0123456789abcdef0123456789abcdef");
  form().switch_to = form().profiles.back();
  const std::uint64_t room = with_node([&](Node& node) {
    for (const ChannelRecord& record : node.servers().at(app_->open_server).policy.channels) {
      if (record.channel.kind == ChannelKind::Voice) return record.channel.id;
    }
    return std::uint64_t{0};
  });
  with_node([&](Node& node) { app_->join_voice(node, room); });
  ASSERT_TRUE(click_button("Open profile", kOpen));
  EXPECT_EQ(notice(), "Leave voice and stop video before switching profiles");
  with_node([&](Node& node) { app_->join_voice(node, room); });  // leaves again

  app_->view.awaiting_receipt[Id16{1}] = AwaitingReceipt{{app_->open_server, 7}, "hello"};
  ASSERT_TRUE(click_button("Open profile", kOpen));
  EXPECT_EQ(notice(), "Please wait for the current requests to finish");
  EXPECT_FALSE(app_->pending_profile_switch);
  ASSERT_TRUE(app_->modal);
}

TEST(BackupChooserTest, ZenityOffersOnlyBackupFilesAndProposesTheNameOnSaving) {
  const FileTypeFilter filter{kBackupFilterName, kBackupExtension};
  EXPECT_EQ(zenity_filtered_arguments(filter, false, {}),
            (std::vector<std::string>{"zenity", "--file-selection",
                                      "--file-filter=Quorveline profile | *.qvbackup"}));
  EXPECT_EQ(zenity_filtered_arguments(filter, true, "Quorveline-1.qvbackup"),
            (std::vector<std::string>{"zenity", "--file-selection", "--save",
                                      "--confirm-overwrite", "--filename=Quorveline-1.qvbackup",
                                      "--file-filter=Quorveline profile | *.qvbackup"}));
  // What zenity answers: a path, or status 1 when dismissed.
  for (const auto& [code, out, expected] :
       {std::tuple(0, std::string("/home/a/b.qvbackup\n"),
                   std::optional<std::filesystem::path>("/home/a/b.qvbackup")),
        std::tuple(1, std::string(), std::optional<std::filesystem::path>())}) {
    ZenityFileDialog zenity([&](const std::vector<std::string>&) -> Result<ProcessOutput> {
      ProcessOutput output;
      output.exit_code = code;
      output.out = out;
      return output;
    });
    auto opened = zenity.open_path(filter);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, expected);
  }
}

TEST(BackupLabelTest, ProfilesAreLabelledByFolder) {
  const std::filesystem::path data = "/home/a/.local/share/quorveline";
  EXPECT_EQ(profile_choice_label(data, data), "Original profile");
  EXPECT_EQ(profile_choice_label(data, data / "."), "Original profile");
  EXPECT_EQ(profile_choice_label(data, data / "restored-0123456789abcdef0123456789abcdef"),
            "Restored \u00B7 01234567");
}

}  // namespace
}  // namespace qv::test
