// The settings dialogs: the sentences that depend on a value, and the profile, voice, invite
// and mailbox dialogs driven through the App's frame by what their buttons say.
#include <gtest/gtest.h>

#include <mutex>

#include "imgui.h"
#include "model/text_rules.h"
#include "store/settings.h"
#include "ui/actions_dialog_fixture.h"
#include "ui/dialogs/profile/invite_form.h"
#include "ui/dialogs/profile/settings_text.h"
#include "ui/shell/modal_host.h"

namespace qv::test {
namespace {

TEST(SettingsTextTest, RetentionIsSingularForOneDayOnly) {
  // Zero takes the plural like 2 and 30, so a test for "more than one" would get it wrong.
  const std::pair<std::uint16_t, const char*> cases[] = {
      {1, "1 day"}, {0, "0 days"}, {2, "2 days"}, {30, "30 days"}};
  for (const auto& [days, count] : cases) {
    EXPECT_EQ(retention_line(days), std::string("The service keeps each encrypted copy for ") +
                                        count + " from delivery. Device history stays local.");
  }
}

TEST(SettingsTextTest, OptionalLinesShowOnlyWhenTheyApply) {
  EXPECT_EQ(waiting_copies_line(0), std::nullopt);
  EXPECT_EQ(waiting_copies_line(3), "Encrypted copies waiting to sync \u00B7 3");

  // Both layouts are tried with push to talk off, since the layout may only change the wording
  // once it is on: compact names the talk button, the other names the Space key.
  struct Case {
    bool on, compact;
    std::optional<std::string_view> help;
  };
  const Case cases[] = {
      {false, false, std::nullopt},
      {false, true, std::nullopt},
      {true, true, "Hold the talk button in Voice to transmit."},
      {true, false, "Hold Space with the app focused, outside a text field."},
  };
  for (const Case& c : cases) EXPECT_EQ(push_to_talk_help(c.on, c.compact), c.help);

  EXPECT_EQ(invite_expiry_hours(2), 24);
  // Choice 4 is a week, 7 × 24 = 168 hours, while choice 5 has no number of hours at all.
  EXPECT_EQ(invite_expiry_hours(4), 168);
  EXPECT_EQ(invite_expiry_hours(5), std::nullopt);
}

// Starts each test with an opened app that has already drawn a frame. Tests then put a dialog into
// app_->modal themselves, change its form directly or by typing, and press its buttons through
// real frames.
class SettingsDialogsTest : public DialogDriver {
 protected:
  void SetUp() override {
    app_ = open();
    ASSERT_TRUE(app_);
    tall_frame();
  }
  // Needs an open modal that holds a ProfileForm; std::get throws when it holds another form.
  // Fetch it again after a step that may replace or close the dialog.
  ProfileForm& profile_form() { return std::get<ProfileForm>(app_->modal->value); }
};

TEST_F(SettingsDialogsTest, SavingTheProfileReachesTheNodeWithTheAwayFlag) {
  app_->modal = with_node([](Node& node) { return profile_dialog_from_node(node); });
  tall_frame();
  // Exactly the longest name and status the fields accept, 32 and 80 characters, so a save that
  // cut one short would show below.
  profile_form().display_name = std::string(32, 'n');
  profile_form().status = std::string(80, 's');
  profile_form().away = true;
  ASSERT_TRUE(click_button("Save profile", 1852));
  EXPECT_EQ(notice(), "Profile saved");
  with_node([](Node& node) {
    EXPECT_EQ(node.profile().display_name, std::string(32, 'n'));
    // The form's status is kept as the profile's about text.
    EXPECT_EQ(node.profile().about, std::string(80, 's'));
    EXPECT_TRUE(node.away());
    auto away = node.store().get_setting<bool>(setting_key::kAway);
    // Two layers are checked before the value is read: whether the read succeeded, and whether a
    // value was stored. A failed ASSERT inside this lambda leaves only the lambda, not the test.
    ASSERT_TRUE(away && *away);
    EXPECT_TRUE(**away);
  });
}

// Typed through the frame: a field emptied just before it is clicked keeps the keyboard for
// every character, and the name and status stop at 32 and 80 characters.
TEST_F(SettingsDialogsTest, TypingIntoEmptiedProfileFieldsKeepsTheKeyboardUpToTheLimit) {
  app_->modal = with_node([](Node& node) { return profile_dialog_from_node(node); });
  profile_form().display_name = "Someone";
  profile_form().status = "Around";
  tall_frame();
  struct Case {
    const char* caption;
    // A pointer to member lets one loop drive both fields.
    std::string ProfileForm::*text;
    std::size_t limit;
  };
  const Case cases[] = {{"Display name", &ProfileForm::display_name, 32},
                        {"Status", &ProfileForm::status, 80}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    (profile_form().*c.text).clear();
    const auto at = find_field(c.caption);
    ASSERT_TRUE(at);
    click_at(*at);
    ASSERT_TRUE(ImGui::GetIO().WantTextInput);
    std::string typed;
    // Types five characters past the limit. Those five must change nothing in the form, yet must
    // not cost the field its keyboard focus either.
    for (std::size_t i = 0; i < c.limit + 5; ++i) {
      const char next = static_cast<char>('a' + i % 26);
      type(std::string_view(&next, 1));
      // Mirrors what the field should hold, and stops growing at the limit while the typing goes
      // on.
      if (typed.size() < c.limit) typed += next;
      ASSERT_TRUE(ImGui::GetIO().WantTextInput) << "after " << i + 1 << " characters";
      ASSERT_EQ(profile_form().*c.text, typed);
    }
    // The view is cut to the limit: 32 characters end in "f" (26 + 6) and 80 end in "ab" (3 × 26 +
    // 2).
    EXPECT_EQ(profile_form().*c.text, std::string_view(
        "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzab", c.limit));
  }
  // Copied before the click, so that the comparison with the node does not need the form to be
  // still open.
  const std::string name = profile_form().display_name, status = profile_form().status;
  ASSERT_TRUE(click_button("Save profile", 1852));
  with_node([&](Node& node) {
    EXPECT_EQ(node.profile().display_name, name);
    EXPECT_EQ(node.profile().about, status);
  });
}

TEST_F(SettingsDialogsTest, AMalformedPublicAddressIsRefusedAndTheDialogStays) {
  app_->modal = with_node([](Node& node) { return profile_dialog_from_node(node); });
  tall_frame();
  // An address without a port, which the form refuses.
  profile_form().public_address = "203.0.113.8";
  ASSERT_TRUE(click_button("Save profile", 1852));
  EXPECT_EQ(notice(), "Use IP:port, e.g. 203.0.113.8:4000");
  ASSERT_TRUE(app_->modal);
  // The refused text stays in the field for the user to correct, and the node has received no
  // address.
  EXPECT_EQ(profile_form().public_address, "203.0.113.8");
  EXPECT_FALSE(with_node([](Node& node) { return node.public_address().has_value(); }));
}

TEST_F(SettingsDialogsTest, SavedVoiceSettingsBecomeTheClientsAndAreStored) {
  app_->modal = voice_settings_dialog(AudioSettings{}, {"Test microphone"}, {"Test speakers"});
  tall_frame();
  auto& form = std::get<VoiceSettingsForm>(app_->modal->value);
  form.audio.input_device = "Test microphone";
  form.audio.output_device = "Test speakers";
  form.audio.input_gain = 1.5f;
  form.audio.push_to_talk = true;
  // A copy, because `form` refers into the modal and must not be used once saving has closed or
  // replaced it.
  const AudioSettings chosen = form.audio;
  ASSERT_TRUE(click_button("Save voice settings", 1852));
  // The choice has to arrive in three places: the client's running state, the store, and the app's
  // own push-to-talk flag checked after this block.
  app_->client().with_state([&](ClientState& state) {
    EXPECT_EQ(state.audio, chosen);
    auto stored = state.node->store().get_setting<AudioSettings>(setting_key::kAudio);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ(**stored, chosen);
  });
  EXPECT_TRUE(app_->push_to_talk);
}

// Two microphones and two speakers; every stream the engine opens is written down by device.
class DeviceLog {
 public:
  // The lock lets the engine report a stream from one thread while a test polls has() from
  // another. Names are only added, so has() tells that a device was opened at some time, not that
  // it is open now.
  void opened(const std::string& name) {
    std::lock_guard lock(mutex_);
    names_.push_back(name);
  }
  bool has(const std::string& name) {
    std::lock_guard lock(mutex_);
    return std::find(names_.begin(), names_.end(), name) != names_.end();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> names_;
};

// Passes every call on to a fake host and notes which devices were really opened, so a test can
// see the engine change devices without sound hardware.
class LoggingAudioHost final : public AudioHost {
 public:
  explicit LoggingAudioHost(std::shared_ptr<DeviceLog> log) : log_(std::move(log)) {
    // The two formats are for input and output in that order; a device lacking one cannot serve
    // that direction. Microphones have only the first and speakers only the second.
    inner_.add_device("Test microphone", kMono48k, std::nullopt);
    inner_.add_device("Desk microphone", kMono48k, std::nullopt);
    inner_.add_device("Test speakers", std::nullopt, kMono48k);
    inner_.add_device("Headphones", std::nullopt, kMono48k);
    inner_.set_default(AudioDirection::Input, "Test microphone");
    inner_.set_default(AudioDirection::Output, "Test speakers");
  }
  Result<std::vector<AudioDevice>> devices() override { return inner_.devices(); }
  std::optional<AudioDevice> default_device(AudioDirection direction) override {
    return inner_.default_device(direction);
  }
  Result<DeviceFormat> default_format(const AudioDevice& device,
                                      AudioDirection direction) override {
    return inner_.default_format(device, direction);
  }
  Result<std::unique_ptr<AudioStream>> open_stream(const AudioDevice& device,
                                                   AudioDirection direction,
                                                   const DeviceFormat& format,
                                                   StreamCallback& callback) override {
    auto stream = inner_.open_stream(device, direction, format, callback);
    // Logged after the attempt and only on success, so a device that failed to open does not
    // appear.
    if (stream) log_->opened(device.name);
    return stream;
  }

 private:
  FakeAudioHost inner_;
  // Shared with the test fixture, because the host belongs to the app while the test reads the
  // log.
  std::shared_ptr<DeviceLog> log_;
};

class VoiceDevicesTest : public DialogDriver {
 protected:
  // Builds its own app instead of calling open(), since the audio host has to be swapped in the
  // services before the app is created.
  void SetUp() override {
    AppServices with_log = services();
    with_log.audio_hosts = [log = log_] {
      // The explicit conversion makes the lambda return the base pointer type.
      return std::unique_ptr<AudioHost>(std::make_unique<LoggingAudioHost>(log));
    };
    auto app = App::create(std::move(with_log), data(), false);
    ASSERT_TRUE(app) << app.error().message;
    app_ = std::move(*app);
    tall_frame();
  }
  // Hovers down `window`'s middle until the item `id` is under the pointer.
  std::optional<ImVec2> hover(ImGuiWindow* window, ImGuiID id) {
    ImGuiIO& io = ImGui::GetIO();
    // Moves in steps of 4 pixels, so an item lower than that could be missed.
    for (float y = window->Pos.y + 2; y < window->Pos.y + window->Size.y; y += 4) {
      io.MousePos = ImVec2(window->Pos.x + window->Size.x / 2, y);
      // Dear ImGui works out the hovered item while a frame runs, so the pointer has to move
      // before the frame and HoveredId be read after it.
      tall_frame();
      if (GImGui->HoveredId == id) return io.MousePos;
    }
    return std::nullopt;
  }
  // Opens the picker under `caption` and chooses the device at `index` of its list.
  void choose(const std::string& caption, int index, const std::string& device) {
    settle();
    ImGuiWindow* dialog = body();
    ASSERT_NE(dialog, nullptr);
    const std::string combo = "##" + caption;
    // Rebuilds the widget's identifier as Dear ImGui does, by hashing the label with the window's
    // identifier as seed. It matches only while the picker is drawn directly in the dialog, with
    // nothing else pushed on the identifier stack.
    const auto picker = hover(dialog, ImHashStr(combo.c_str(), 0, dialog->ID));
    ASSERT_TRUE(picker);
    click_at(*picker);
    ASSERT_FALSE(GImGui->OpenPopupStack.empty());
    // The popup opened last is at the back of the stack, which here is the picker's list.
    ImGuiWindow* list = GImGui->OpenPopupStack.back().Window;
    ASSERT_NE(list, nullptr);
    // A row's identifier is its list position hashed first and then its label, as when the
    // position is pushed as an integer. A wrong `index` therefore finds no row, even if the name
    // is right.
    const auto row = hover(list, ImHashStr(device.c_str(), 0, ImHashData(&index, sizeof(index), list->ID)));
    ASSERT_TRUE(row);
    click_at(*row);
  }
  VoiceSettingsForm& form() { return std::get<VoiceSettingsForm>(app_->modal->value); }

  std::shared_ptr<DeviceLog> log_ = std::make_shared<DeviceLog>();
};

// Joins a voice channel so that the engine runs on the default devices, then picks the other two
// and waits for them to be opened as well.
TEST_F(VoiceDevicesTest, ThePickersListTheEnginesDevicesAndSavingRestartsItWithTheChoice) {
  with_node([](Node& node) {
    const auto& [id, server] = *node.servers().begin();
    for (const ChannelRecord& record : server.policy.channels) {
      if (record.channel.kind == ChannelKind::Voice) {
        ASSERT_TRUE(node.join_voice(VoiceSeat{id, record.channel.id}));
        // Leaves the lambda after the first voice channel, so FAIL is reached only when the server
        // has none.
        return;
      }
    }
    FAIL() << "no voice channel";
  });
  // Waits for the engine to be running on its defaults first; otherwise the later entries in the
  // log could come from a first start instead of a restart.
  ASSERT_TRUE(frames_until([&] { return log_->has("Test speakers"); }));

  // Opened as the voice pane's top bar opens it.
  app_->modal = app_->client().with_state([](ClientState& state) { return voice_settings_dialog(state); });
  // The dialog opens before its device lists have arrived, so they may be compared only after this
  // wait.
  ASSERT_TRUE(frames_until([&] { return !form().awaiting_devices; }));
  EXPECT_EQ(form().inputs, (std::vector<std::string>{"Test microphone", "Desk microphone"}));
  EXPECT_EQ(form().outputs, (std::vector<std::string>{"Test speakers", "Headphones"}));

  choose("Microphone", 1, "Desk microphone");
  choose("Speakers", 1, "Headphones");
  // A failed ASSERT in choose() returns only from that helper, so the result is checked here
  // before saving.
  ASSERT_EQ(form().audio.input_device, "Desk microphone");
  ASSERT_EQ(form().audio.output_device, "Headphones");
  ASSERT_TRUE(click_button("Save voice settings", 1852));
  EXPECT_EQ(notice(), "Voice settings saved");
  // The engine reopens its devices some time after the click, hence the wait over several frames
  // instead of a single look.
  EXPECT_TRUE(frames_until([&] { return log_->has("Desk microphone") && log_->has("Headphones"); }));
}

TEST_F(SettingsDialogsTest, AnInviteIsCreatedCopiedAndTheFormMadeAfresh) {
  app_->modal = plain_modal(ModalKind::InviteFriends);
  ASSERT_TRUE(click_button("Create private invite", 1333));
  const auto code = with_node([](Node& node) { return node.last_created_invite(); });
  ASSERT_TRUE(code);
  EXPECT_EQ(code->server, app_->open_server);
  ASSERT_TRUE(click_button("Copy app invite", 1333));
  EXPECT_EQ(notice(), "App invite copied");
  // The app invite is the bare code, exactly as the node made it, whereas the browser invite is a
  // web link.
  EXPECT_EQ(std::string(ImGui::GetClipboardText()), code->code);
  ASSERT_TRUE(click_button("Copy browser invite", 1333));
  EXPECT_EQ(notice(), "Browser invite copied");
  EXPECT_TRUE(std::string(ImGui::GetClipboardText()).starts_with("https://"));
  ASSERT_TRUE(click_button("Make another link", 1734));
  // The same dialog stays open and returns to its first state, with the create button back.
  EXPECT_FALSE(std::get<InviteForm>(app_->modal->value).show_created);
  EXPECT_TRUE(find_button("Create private invite", 1333));

  // The click revokes nothing yet: it replaces this dialog with one that asks for confirmation.
  ASSERT_TRUE(click_button("Revoke all unused invites", 2320));
  ASSERT_TRUE(app_->modal);
  EXPECT_EQ(app_->modal->kind, ModalKind::PleaseConfirm);
}

TEST_F(SettingsDialogsTest, TheOwnerSeesTheKeyToCopyButNoNewKey) {
  app_->modal = plain_modal(ModalKind::EncryptedMailbox);
  EXPECT_TRUE(find_button("Copy full private key", 706, 22));
  EXPECT_FALSE(find_button("Generate a new random key", 1799, 58));
  EXPECT_EQ(notice(), "");

  // Read when it opened, not on every frame; read again once the store has changed.
  const auto reads = [&] { return std::get<MailboxForm>(app_->modal->value).reads; };
  EXPECT_EQ(reads(), 1u);
  for (int i = 0; i < 5; ++i) tall_frame();
  EXPECT_EQ(reads(), 1u);
  with_node([&](Node& node) {
    // The dialog does not use this setting, which shows that a change anywhere in the store causes
    // a new read.
    ASSERT_TRUE(node.store().set_setting("test.marker", std::uint64_t{1}));
  });
  // Three frames after one change make one more read, 2 in all; reading on every frame would give
  // 4.
  for (int i = 0; i < 3; ++i) tall_frame();
  EXPECT_EQ(reads(), 2u);
  EXPECT_TRUE(find_button("Copy full private key", 706, 22));
}

}  // namespace
}  // namespace qv::test
