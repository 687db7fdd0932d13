// The settings dialogs: the sentences that depend on a value, and the profile, voice, invite
// and mailbox dialogs driven through the App's frame by what their buttons say.
#include <gtest/gtest.h>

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
  EXPECT_EQ(invite_expiry_hours(4), 168);
  EXPECT_EQ(invite_expiry_hours(5), std::nullopt);
}

class SettingsDialogsTest : public DialogDriver {
 protected:
  void SetUp() override {
    app_ = open();
    ASSERT_TRUE(app_);
    tall_frame();
  }
  ProfileForm& profile_form() { return std::get<ProfileForm>(app_->modal->value); }
};

TEST_F(SettingsDialogsTest, SavingTheProfileReachesTheNodeWithTheAwayFlag) {
  app_->modal = with_node([](Node& node) { return profile_dialog_from_node(node); });
  tall_frame();
  profile_form().display_name = std::string(32, 'n');
  profile_form().status = std::string(80, 's');
  profile_form().away = true;
  ASSERT_TRUE(click_button("Save profile", 1852));
  EXPECT_EQ(notice(), "Profile saved");
  with_node([](Node& node) {
    EXPECT_EQ(node.profile().display_name, std::string(32, 'n'));
    EXPECT_EQ(node.profile().about, std::string(80, 's'));
    EXPECT_TRUE(node.away());
    auto away = node.store().get_setting<bool>(setting_key::kAway);
    ASSERT_TRUE(away && *away);
    EXPECT_TRUE(**away);
  });
}

TEST_F(SettingsDialogsTest, AMalformedPublicAddressIsRefusedAndTheDialogStays) {
  app_->modal = with_node([](Node& node) { return profile_dialog_from_node(node); });
  tall_frame();
  profile_form().public_address = "203.0.113.8";
  ASSERT_TRUE(click_button("Save profile", 1852));
  EXPECT_EQ(notice(), "Use IP:port, e.g. 203.0.113.8:4000");
  ASSERT_TRUE(app_->modal);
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
  const AudioSettings chosen = form.audio;
  ASSERT_TRUE(click_button("Save voice settings", 1852));
  app_->client().with_state([&](ClientState& state) {
    EXPECT_EQ(state.audio, chosen);
    auto stored = state.node->store().get_setting<AudioSettings>(setting_key::kAudio);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ(**stored, chosen);
  });
  EXPECT_TRUE(app_->push_to_talk);
}

TEST_F(SettingsDialogsTest, AnInviteIsCreatedCopiedAndTheFormMadeAfresh) {
  app_->modal = plain_modal(ModalKind::InviteFriends);
  ASSERT_TRUE(click_button("Create private invite", 1333));
  const auto code = with_node([](Node& node) { return node.last_created_invite(); });
  ASSERT_TRUE(code);
  EXPECT_EQ(code->server, app_->open_server);
  ASSERT_TRUE(click_button("Copy app invite", 1333));
  EXPECT_EQ(notice(), "App invite copied");
  EXPECT_EQ(std::string(ImGui::GetClipboardText()), code->code);
  ASSERT_TRUE(click_button("Copy browser invite", 1333));
  EXPECT_EQ(notice(), "Browser invite copied");
  EXPECT_TRUE(std::string(ImGui::GetClipboardText()).starts_with("https://"));
  ASSERT_TRUE(click_button("Make another link", 1734));
  EXPECT_FALSE(std::get<InviteForm>(app_->modal->value).show_created);
  EXPECT_TRUE(find_button("Create private invite", 1333));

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
    ASSERT_TRUE(node.store().set_setting("test.marker", std::uint64_t{1}));
  });
  for (int i = 0; i < 3; ++i) tall_frame();
  EXPECT_EQ(reads(), 2u);
  EXPECT_TRUE(find_button("Copy full private key", 706, 22));
}

}  // namespace
}  // namespace qv::test
