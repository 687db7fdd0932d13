// The server settings page and the gates every management page reads, over a headless App:
// which rows each standing in a server sees, and what each row submits or opens.
#include <gtest/gtest.h>

#include "ui/dialogs/confirm_dialog.h"
#include "ui/dialogs/manage/server_page.h"
#include "ui/manage_fixture.h"

namespace qv::test {
namespace {

using ServerPageTest = ManagePageTest;

// The first table gives one row per standing and compares whole gate sets. The first gate is true
// for the owner alone, an administrator holds the other seven, and a member without roles holds
// none. The second table asks who may act on whom.
TEST_F(ServerPageTest, GatesAndManageableFollowOwnershipAndRoles) {
  struct Case {
    const char* what;
    bool own;
    std::set<std::uint64_t> roles;
    // Filled by position, so reordering the fields of ManageGates changes what these rows mean
    // without failing to compile.
    ManageGates gates;
  };
  const Case cases[] = {
      {"owner", true, {}, {true, true, true, true, true, true, true, true}},
      {"administrator", false, {kAdmins}, {false, true, true, true, true, true, true, true}},
      {"helper", false, {kHelpers}, {false, false, false, true, false, false, false, false}},
      {"steward", false, {kStewards}, {false, true, true, false, false, false, true, false}},
      {"plain member", false, {}, {}},
  };
  for (const Case& c : cases) {
    const ServerState state = server(c.own, c.roles);
    EXPECT_EQ(manage_gates(state.policy.policy, self_), c.gates) << c.what;
  }

  // Who may act on whom: (this device's roles, target's roles) -> manageable.
  struct Target {
    const char* what;
    bool own;
    std::set<std::uint64_t> mine;
    // 0xA0 stands for the owner in a row where this device is only a member, and 0xB0 for another
    // member.
    std::uint8_t target;  // 0 = this device
    std::set<std::uint64_t> theirs;
    bool manageable;
  };
  const Target targets[] = {
      {"owner over a member", true, {}, 0xB0, {kAdmins}, true},
      {"owner over itself", true, {}, 0, {}, false},
      {"member over the owner", false, {kAdmins}, 0xA0, {}, false},
      {"admin over an admin", false, {kAdmins}, 0xB0, {kAdmins}, false},
      {"admin over a helper", false, {kAdmins}, 0xB0, {kHelpers}, true},
      {"helper over a bouncer", false, {kHelpers}, 0xB0, {kBouncers}, false},
      {"helper over a plain member", false, {kHelpers}, 0xB0, {}, true},
      {"member over itself", false, {kHelpers}, 0, {}, false},
  };
  for (const Target& t : targets) {
    // Built anew for each row, because the target's roles are written into it below.
    ServerState state = server(t.own, t.mine);
    const PublicKey target = t.target == 0 ? self_ : key_of(t.target);
    // Roles are given only to the 0xB0 target. This device already has its roles from server(),
    // and the owner's standing must not depend on roles at all.
    if (t.target != 0 && t.target != 0xA0) state.policy.policy.members[target].roles = t.theirs;
    EXPECT_EQ(manageable(state.policy.policy, self_, target), t.manageable) << t.what;
  }
}

// Rows are named by kind and text, such as "nav:Members". Both lists matter: present catches a row
// that went missing, and absent catches one shown to somebody who may not use it.
TEST_F(ServerPageTest, EachStandingSeesItsRows) {
  struct Case {
    const char* what;
    bool own;
    std::set<std::uint64_t> roles;
    bool bans, owner_online;
    std::vector<std::string> present, absent;
  };
  const std::string offline =
      "paragraph:Changes need the owner online. Quorveline will try an encrypted request if you "
      "cannot connect directly.";
  // The row names the banned device by its stored name and its short id, so the expected text is
  // built from the same key that is banned below.
  const std::string unban = "nav:Unban Dan \u00B7 " + short_device_id(key_of(0xD0));
  const Case cases[] = {
      {"owner", true, {}, true, false,
       {"field:Server name", "submit:Save changes", "nav:Invite friends", "nav:Encrypted mailbox",
        "nav:Members", "heading:Channels", "heading:Roles and permissions",
        "heading:Banned devices", unban, "nav:Remove from this device"},
       {offline, "nav:Leave server"}},
      {"plain member, owner away", false, {}, true, false,
       {"heading:Crew", "paragraph:Owned by Olive   \u00B7   4 members", offline,
        "nav:Encrypted mailbox", "nav:Members", "nav:Leave server"},
       {"field:Server name", "nav:Invite friends", "heading:Channels",
        "heading:Roles and permissions", "heading:Banned devices", "nav:Remove from this device"}},
      {"plain member, owner online", false, {}, false, true, {"nav:Leave server"}, {offline}},
      {"bouncer without bans", false, {kBouncers}, false, true, {}, {"heading:Banned devices"}},
      {"bouncer with bans", false, {kBouncers}, true, true, {"heading:Banned devices", unban}, {}},
      {"steward", false, {kStewards}, false, true,
       {"field:Server name", "nav:Invite friends", "heading:Roles and permissions",
        "nav:Create a role", "nav:Helpers", "nav:Everyone"},
       {"heading:Channels"}},
  };
  for (const Case& c : cases) {
    ServerState state = server(c.own, c.roles);
    if (c.bans) state.policy.policy.bans[key_of(0xD0)] = "Dan";
    // An empty Presence under the owner's key is enough to count as online and drop the offline
    // notice. The owner's own case has no presence either and still expects no notice.
    if (c.owner_online) state.presences[state.policy.policy.owner] = Presence{};
    next_frame();
    Modal modal = server_settings_dialog(state);
    // A dialog that fails to run ends the whole test here, so the later cases are not tried.
    ASSERT_TRUE(run(modal, state)) << c.what;
    for (const std::string& entry : c.present) EXPECT_TRUE(ui_.has(entry)) << c.what << ": " << entry;
    for (const std::string& entry : c.absent) EXPECT_FALSE(ui_.has(entry)) << c.what << ": " << entry;
  }
}

// A name of blanks is still submitted, as an empty string, and the refusal comes back from the
// sink. The dialog does not hold the change back itself.
TEST_F(ServerPageTest, SavingSubmitsTheTrimmedNameAndARefusalKeepsTheDialog) {
  const ServerState state = server(true);
  struct Case {
    std::string typed, sent;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {"  Night owls \t", "Night owls", std::nullopt},
      {"    ", "", "Server name must be 1 to 48 characters"},
  };
  for (const Case& c : cases) {
    next_frame();
    // A new sink for each case, so the count of one below covers this press alone and the earlier
    // refusal does not linger.
    sink_ = RecordingSink{};
    sink_.refusal = c.refusal;
    ui_.typing["Server name"] = c.typed;
    // The picked swatch must travel in the same EditServer change as the name, and after a refusal
    // it must still be in the form.
    ui_.swatch = 5;
    ui_.press = {"Save changes"};
    Modal modal = server_settings_dialog(state);
    const DialogOutcome outcome = run(modal, state);
    ASSERT_EQ(sink_.sent.size(), 1u);
    EXPECT_EQ(sink_.sent[0], (PolicyAction{PolicyAction::EditServer{c.sent, 5}}));
    if (c.refusal) {
      // A refusal makes the outcome an error that carries the sink's message unchanged. Since
      // there is no close, the user's input stays in the modal's form.
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().message, *c.refusal);
      EXPECT_EQ(std::get<ServerSettingsForm>(modal.value).appearance, 5);
    } else {
      ASSERT_TRUE(outcome);
      EXPECT_TRUE(outcome->close);
    }
  }
}

TEST_F(ServerPageTest, RowsOpenTheirDialogsAndConfirmations) {
  ServerState state = server(true);
  // Position 65535 leaves no room above it, so a channel created later in this test has to share
  // that position.
  add_channel(state, ChannelKind::Voice, 65535, 77);
  state.policy.policy.bans[key_of(0xD0)] = "Dan";
  // Presses one row in a new settings dialog. The old modal is cleared first, so whatever is found
  // in app_->modal afterwards was opened by this press. Opening a dialog must neither close the
  // settings nor send a change.
  const auto press = [&](const std::string& row) {
    next_frame();
    app_->modal.reset();
    ui_.press = {row};
    Modal modal = server_settings_dialog(state);
    const DialogOutcome outcome = run(modal, state);
    EXPECT_TRUE(outcome) << row;
    // The outcome is tested before close is read, so a failed run is reported by the line above
    // and not dereferenced here.
    EXPECT_FALSE(outcome && outcome->close) << row;
    EXPECT_TRUE(sink_.sent.empty()) << row;
  };

  press("Create a role");
  ASSERT_TRUE(app_->modal);
  ASSERT_EQ(app_->modal->kind, ModalKind::RolePermissions);
  // This refers into app_->modal and is valid only until the next press resets that modal.
  const Role& role = std::get<Role>(app_->modal->value);
  EXPECT_NE(role.id, kEveryoneRole);
  EXPECT_EQ(state.policy.policy.roles.count(role.id), 0u);
  // The id is taken from the role itself because it is not known beforehand. The comparison
  // therefore pins the other fields: an empty name, 3 and 0.
  EXPECT_EQ(role, (Role{role.id, "", 3, 0}));

  press("Helpers");
  EXPECT_EQ(std::get<Role>(app_->modal->value), state.policy.policy.roles.at(kHelpers));

  press("Create a channel");
  ASSERT_EQ(app_->modal->kind, ModalKind::ChannelSettings);
  const auto& created = std::get<ChannelSettingsForm>(app_->modal->value);
  // The largest position in use is already 65535, so the new channel gets 65535 again and does not
  // wrap to 0.
  EXPECT_EQ(created.channel.position, 65535);
  EXPECT_EQ(created.channel.kind, ChannelKind::Text);
  EXPECT_EQ(created.override_role, kEveryoneRole);

  press("room-77");
  EXPECT_EQ(std::get<ChannelSettingsForm>(app_->modal->value).channel,
            state.policy.channels[0].channel);

  press("Unban Dan \u00B7 " + short_device_id(key_of(0xD0)));
  // Unban only asks. press() has already checked that nothing was sent, and the change waits
  // inside the confirmation.
  ASSERT_NE(confirm(), nullptr);
  EXPECT_EQ(confirm()->message, "Allow Dan to rejoin with a new invitation?");
  EXPECT_EQ(*confirmed_change(), (PolicyAction{PolicyAction::Unban{key_of(0xD0)}}));

  press("Encrypted mailbox");
  EXPECT_EQ(app_->modal->kind, ModalKind::EncryptedMailbox);
}

// An invitation made earlier must not show up again when the dialog is opened anew, so the row
// clears it in the node before InviteFriends opens.
TEST_F(ServerPageTest, InviteFriendsForgetsTheLastInvitation) {
  const std::uint64_t own = app_->open_server;
  ASSERT_TRUE(with_node([&](Node& node) { return node.create_invite(own, 5, 24); }));
  // Proves that there is an invitation to forget; without this the check after the press would
  // pass on an empty node.
  ASSERT_TRUE(with_node([](Node& node) { return node.last_created_invite().has_value(); }));
  const ServerState state = server(true);
  ui_.press = {"Invite friends"};
  Modal modal = server_settings_dialog(state);
  ASSERT_TRUE(run(modal, state));
  EXPECT_FALSE(with_node([](Node& node) { return node.last_created_invite().has_value(); }));
  ASSERT_TRUE(app_->modal);
  EXPECT_EQ(app_->modal->kind, ModalKind::InviteFriends);
}

TEST_F(ServerPageTest, MembersShowsTheMembersPaneAndCloses) {
  const ServerState state = server(false);
  // Hidden beforehand, so that finding it shown afterwards is the work of the press.
  app_->layout.shown[kMembersPane] = false;
  ui_.press = {"Members"};
  Modal modal = server_settings_dialog(state);
  const DialogOutcome outcome = run(modal, state);
  ASSERT_TRUE(outcome);
  // Unlike the rows that open another dialog, this one closes the settings and asks for focus on
  // the pane.
  EXPECT_TRUE(outcome->close);
  EXPECT_TRUE(app_->layout.shown[kMembersPane]);
  EXPECT_EQ(app_->focus_request_pane, kMembersPane);
}

// Leaving, as the confirmation runs it: the owner forgets the server on this device, and a
// member sends the leave change.
TEST_F(ServerPageTest, LeavingAsksFirstThenForgetsOrSendsTheLeave) {
  struct Case {
    bool own;
    const char* row;
    // Only the beginning of the message is compared, so the rest of the wording is free to change.
    const char* starts;
  };
  const Case cases[] = {
      {true, "Remove from this device", "Erase the local history for Crew and permanently"},
      {false, "Leave server", "Leave Crew and remove its history from this device?"},
  };
  for (const Case& c : cases) {
    next_frame();
    app_->modal.reset();
    const ServerState state = server(c.own);
    ui_.press = {c.row};
    Modal modal = server_settings_dialog(state);
    ASSERT_TRUE(run(modal, state));
    ASSERT_NE(confirm(), nullptr) << c.row;
    EXPECT_TRUE(confirm()->message.starts_with(c.starts)) << confirm()->message;
    // Owner and member get different wording but the same LeaveServer action, so the choice
    // between forgetting and sending the leave is made when the action runs.
    EXPECT_TRUE(std::holds_alternative<ConfirmAction::LeaveServer>(confirm()->action.action));
  }

  // Confirmed on the device's own server, the server goes from this device.
  const std::uint64_t own = app_->open_server;
  // This runs against the server the App really has open, not the state built for the dialogs
  // above, so its effect can be read back from the node.
  ASSERT_TRUE(with_node([&](Node& node) {
    return run_confirm_action(node, own, ConfirmAction{ConfirmAction::LeaveServer{}});
  }));
  EXPECT_EQ(with_node([&](Node& node) { return node.servers().count(own); }), 0u);
}

}  // namespace
}  // namespace qv::test
