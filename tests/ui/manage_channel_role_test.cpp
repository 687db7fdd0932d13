// The channel settings and role permissions pages over a headless App: the rows a channel's
// kind and visibility show, the Deny / Inherit / Allow overrides, the channel and role each
// submit sends, and where the owner lands after creating a channel.
#include <gtest/gtest.h>

#include "crypto/random.h"
#include "ui/dialogs/manage/channel_page.h"
#include "ui/manage_fixture.h"

namespace qv::test {
namespace {

using ChannelPageTest = ManagePageTest;
using RolePageTest = ManagePageTest;

// Takes the channel by value, so what a dialog edits in its form does not reach the test's own
// copy or the server state it came from.
Modal channel_modal(Channel channel, std::uint64_t role = kEveryoneRole) {
  return Modal{ModalKind::ChannelSettings, ChannelSettingsForm{std::move(channel), role}, false};
}

// The result points into `sink`, so it must not be used after the sink is replaced. The count is
// an EXPECT because ASSERT cannot be used in a function that returns a value; with nothing sent,
// `at(0)` throws.
const PolicyAction::PutChannel& put_channel(const RecordingSink& sink) {
  EXPECT_EQ(sink.sent.size(), 1u);
  return std::get<PolicyAction::PutChannel>(sink.sent.at(0).value);
}

TEST_F(ChannelPageTest, ANewChannelsKindSetsItsHintAndPermissionRows) {
  const ServerState state = server(true);
  // `among` and `never` name only some of the permission rows; `rows` fixes their total, so an
  // extra or lost row fails even if it is not named.
  struct Case {
    std::size_t tab;
    const char* hint;
    std::size_t rows;
    std::vector<const char*> among, never;
  };
  // A new channel starts as text, so the voice tab comes first to make the kind really change, and
  // the second case changes it back.
  const Case cases[] = {
      {1, "Lounge", 5, {"override:Join voice", "override:Speak", "override:Go live"},
       {"override:Send messages"}},
      {0, "game-night", 10, {"override:Go live", "override:Watch streams", "override:Send messages"},
       {"override:Join voice", "override:Speak", "override:Invite members"}},
  };
  // One modal serves both cases, so the second tab acts on a form that the first has already
  // turned into a voice channel.
  Modal modal = channel_modal(new_channel(state, system_random()));
  for (const Case& c : cases) {
    next_frame();
    ui_.tab = c.tab;
    ASSERT_TRUE(run(modal, state));
    EXPECT_TRUE(ui_.has("tabs"));
    EXPECT_EQ(ui_.hints["Channel name"], c.hint);
    EXPECT_EQ(ui_.count_prefix("override:"), c.rows);
    for (const char* entry : c.among) EXPECT_TRUE(ui_.has(entry)) << entry;
    for (const char* entry : c.never) EXPECT_FALSE(ui_.has(entry)) << entry;
    EXPECT_TRUE(ui_.has("submit:Create channel"));
    EXPECT_FALSE(ui_.has("nav:Delete channel"));
  }
}

TEST_F(ChannelPageTest, ANewChannelGoesAfterTheLastHeldAt65535) {
  struct Case {
    std::vector<std::uint16_t> positions;
    std::uint16_t next;
  };
  // The next position is the highest plus one, whatever the order of the list: 3, 9, 4 gives 10,
  // not 5. At 65535, the largest 16-bit value, adding one would wrap to 0 and put the new channel
  // first, so it stays there.
  const Case cases[] = {{{}, 1}, {{3, 9, 4}, 10}, {{65535}, 65535}, {{0}, 1}};
  for (const Case& c : cases) {
    ServerState state = server(true);
    std::uint64_t id = 1;
    for (std::uint16_t position : c.positions) add_channel(state, ChannelKind::Text, position, id++);
    const Channel channel = new_channel(state, system_random());
    EXPECT_EQ(channel.position, c.next);
    EXPECT_EQ(channel.kind, ChannelKind::Text);
    EXPECT_FALSE(channel.hidden);
    EXPECT_TRUE(channel.name.empty() && channel.overrides.empty() && channel.roles.empty());
  }
}

TEST_F(ChannelPageTest, OverrideButtonsMoveABitBetweenAllowAndDeny) {
  struct Case {
    ChannelOverride before;
    OverrideState clicked;
    ChannelOverride after;
  };
  // Each pair is the allowed bits, then the denied ones. Clicking Deny takes the bit out of the
  // first and sets it in the second, so a permission is not in both. Inherit clears it from both
  // and must leave SHARE_FILES, which was not clicked, as it was.
  const Case cases[] = {
      {{SEND_MESSAGES, 0}, OverrideState::Deny, {0, SEND_MESSAGES}},
      {{SEND_MESSAGES, SHARE_FILES}, OverrideState::Inherit, {0, SHARE_FILES}},
      {{0, SEND_MESSAGES}, OverrideState::Allow, {SEND_MESSAGES, 0}},
      {{0, SEND_MESSAGES | SHARE_FILES}, OverrideState::Inherit, {0, SHARE_FILES}},
  };
  ServerState state = server(true);
  add_channel(state, ChannelKind::Text, 1, 5);
  for (const Case& c : cases) {
    next_frame();
    // An empty sink for each case, since `put_channel` expects exactly one action and reads the
    // first.
    sink_ = RecordingSink{};
    // Copied afresh from the policy, so that a case starts from its own `before` and not from the
    // previous case's result.
    Channel channel = state.policy.channels[0].channel;
    channel.overrides[kHelpers] = c.before;
    Modal modal = channel_modal(channel, kHelpers);
    ui_.overrides["Send messages"] = c.clicked;
    ui_.press = {"Save channel"};
    ASSERT_TRUE(run(modal, state));
    const Channel& sent = put_channel(sink_).channel;
    const auto entry = sent.overrides.find(kHelpers);
    if (c.after == ChannelOverride{}) {
      EXPECT_EQ(entry, sent.overrides.end());
    } else {
      ASSERT_NE(entry, sent.overrides.end());
      EXPECT_EQ(entry->second, c.after);
    }
  }
}

// Takes two frames on one modal: the first only picks a role, the second types a name and saves.
// The role that was merely looked at must not be sent as an empty override.
TEST_F(ChannelPageTest, LookingAtARoleLeavesNoEntryAndTheNameIsTrimmed) {
  ServerState state = server(true);
  add_channel(state, ChannelKind::Text, 1, 5);
  Channel channel = state.policy.channels[0].channel;
  channel.overrides[kEveryoneRole] = {0, SHARE_FILES};
  Modal modal = channel_modal(channel, kEveryoneRole);
  ui_.pick = 2;  // "Bouncers" among Everyone, Helpers, Bouncers, Admins, Stewards
  ASSERT_TRUE(run(modal, state));
  EXPECT_EQ(std::get<ChannelSettingsForm>(modal.value).override_role, kBouncers);
  next_frame();
  ui_.typing["Channel name"] = "  plans  ";
  ui_.press = {"Save channel"};
  // The refusal is scripted and does not judge the name: "plans" would fit the limit. It makes the
  // submit fail so that the form left behind can be inspected.
  sink_.refusal = "Channel name must be 1 to 40 characters";
  const DialogOutcome outcome = run(modal, state);
  ASSERT_FALSE(outcome);
  // The sink records the action even when it refuses it, so what was sent can still be read.
  const Channel& sent = put_channel(sink_).channel;
  EXPECT_EQ(sent.name, "plans");
  EXPECT_EQ(sent.overrides, (std::map<std::uint64_t, ChannelOverride>{{kEveryoneRole, {0, SHARE_FILES}}}));
  // Refused, the dialog keeps the trimmed name and the cleaned overrides.
  EXPECT_EQ(std::get<ChannelSettingsForm>(modal.value).channel.name, "plans");
  EXPECT_EQ(std::get<ChannelSettingsForm>(modal.value).channel.overrides.count(kBouncers), 0u);
}

TEST_F(ChannelPageTest, VisibilityListsShowOnlyWhileHiddenAndAreKeptAsTheyStand) {
  ServerState state = server(true);
  add_channel(state, ChannelKind::Text, 1, 5);
  Channel channel = state.policy.channels[0].channel;
  channel.roles = {kHelpers};
  channel.members = {key_of(0xB0)};
  // Makes this member an administrator, which should take it off the list of members to choose
  // from.
  state.policy.policy.members[key_of(0xC0)].roles = {kAdmins};

  // Shown: roles but Everyone and administrator roles; members but administrators.
  channel.hidden = true;
  Modal hidden = channel_modal(channel);
  ASSERT_TRUE(run(hidden, state));
  EXPECT_TRUE(ui_.has("heading:Allowed roles") && ui_.has("toggle:Helpers"));
  EXPECT_FALSE(ui_.has("toggle:Everyone") || ui_.has("toggle:Admins"));
  EXPECT_TRUE(ui_.has("toggle:Olive") && ui_.has("toggle:Bea"));
  EXPECT_FALSE(ui_.has("toggle:Cal") || ui_.has("toggle:Me"));
  EXPECT_FALSE(ui_.has("paragraph:No non-admin members yet."));

  // Not hidden: neither shown nor cleared.
  next_frame();
  channel.hidden = false;
  Modal open = channel_modal(channel);
  // Saving while the channel is not hidden must send the stored roles and members unchanged;
  // otherwise switching the channel to hidden again later would find its lists gone.
  ui_.press = {"Save channel"};
  ASSERT_TRUE(run(open, state));
  EXPECT_FALSE(ui_.has("heading:Allowed roles"));
  EXPECT_EQ(put_channel(sink_).channel.roles, std::set<std::uint64_t>{kHelpers});
  EXPECT_EQ(put_channel(sink_).channel.members, std::set<PublicKey>{key_of(0xB0)});

  // Only administrators besides the owner.
  next_frame();
  // With every other member an administrator and the owner left out as well, nobody remains to
  // list, so the paragraph takes the list's place.
  for (auto& [key, member] : state.policy.policy.members) {
    if (key != self_) member.roles = {kAdmins};
  }
  Modal admins = channel_modal(channel);
  // The channel starts out not hidden; the tick must bring up the visibility part within the same
  // run, with no second frame.
  ui_.toggles["Hidden channel"] = true;
  ASSERT_TRUE(run(admins, state));
  EXPECT_TRUE(ui_.has("paragraph:No non-admin members yet."));
}

TEST_F(ChannelPageTest, AnOverrideRoleTheServerLacksShowsChoose) {
  ServerState state = server(true);
  Modal modal = channel_modal(new_channel(state, system_random()), kStewards);
  // Removed after the modal was built, so the form still holds the id of a role that the policy no
  // longer has. The page must cope with that and show a prompt instead of a name.
  state.policy.policy.roles.erase(kStewards);
  ASSERT_TRUE(run(modal, state));
  EXPECT_TRUE(ui_.has("drop:Choose\u2026"));
}

TEST_F(ChannelPageTest, TheOwnerLandsInANewTextChannelOnly) {
  struct Case {
    const char* what;
    bool own, existing;
    ChannelKind kind;
    bool lands;
  };
  // Landing needs all three: the owner, a new channel and the text kind. Each later row breaks one
  // of them. The member's submit still succeeds and closes the dialog, but leaves the layout
  // alone.
  const Case cases[] = {
      {"owner, new text", true, false, ChannelKind::Text, true},
      {"owner, new voice", true, false, ChannelKind::Voice, false},
      {"owner, saved text", true, true, ChannelKind::Text, false},
      {"member, new text", false, false, ChannelKind::Text, false},
  };
  for (const Case& c : cases) {
    next_frame();
    sink_ = RecordingSink{};
    ServerState state = server(c.own, {kAdmins});
    add_channel(state, c.kind, 1, 5);
    Channel channel = c.existing ? state.policy.channels[0].channel : new_channel(state, system_random());
    // `new_channel` gives a text channel, so the voice row has to set its kind here.
    channel.kind = c.kind;
    // Cleared so that a match below can come only from this case's submit.
    app_->layout.text_channel.reset();
    Modal modal = channel_modal(channel);
    ui_.typing["Channel name"] = "plans";
    ui_.press = {c.existing ? "Save channel" : "Create channel"};
    const DialogOutcome outcome = run(modal, state);
    ASSERT_TRUE(outcome) << c.what;
    EXPECT_TRUE(outcome->close) << c.what;
    EXPECT_EQ(put_channel(sink_).channel.id, channel.id);
    // Comparing the equality with `lands` checks both directions: the channel is selected when it
    // should be, and is not selected otherwise.
    EXPECT_EQ(app_->layout.text_channel == channel.id, c.lands) << c.what;
    EXPECT_EQ(app_->view.open_channel == ChannelKey(app_->open_server, channel.id), c.lands)
        << c.what;
  }
}

TEST_F(ChannelPageTest, DeleteChannelAsksWithTheTypedName) {
  ServerState state = server(true);
  add_channel(state, ChannelKind::Voice, 1, 5);
  Modal modal = channel_modal(state.policy.channels[0].channel);
  // Typed but not saved: the question must show the name now in the field, while the removal goes
  // by the channel's id, 5.
  ui_.typing["Channel name"] = "old-room";
  ui_.press = {"Delete channel"};
  ASSERT_TRUE(run(modal, state));
  EXPECT_FALSE(ui_.has("tabs"));
  ASSERT_NE(confirm(), nullptr);
  EXPECT_EQ(confirm()->message,
            "Remove old-room from this server? Members will lose access to its history when they "
            "receive the update.");
  EXPECT_EQ(*confirmed_change(), (PolicyAction{PolicyAction::RemoveChannel{5}}));
  // Pressing Delete only prepares the change inside the confirmation; nothing may reach the sink
  // before the user agrees.
  EXPECT_TRUE(sink_.sent.empty());
}

TEST_F(ChannelPageTest, ABareChannelFromTheChannelListShowsEveryoneUntilAnotherRoleIsPicked) {
  ServerState state = server(true);
  add_channel(state, ChannelKind::Text, 1, 5);
  // Here the modal holds a plain Channel instead of a ChannelSettingsForm, so there is no chosen
  // override role. The page has to accept both, and merely drawing it must not convert the value.
  Modal modal{ModalKind::ChannelSettings, state.policy.channels[0].channel, false};
  ASSERT_TRUE(run(modal, state));
  EXPECT_TRUE(ui_.has("drop:Everyone"));
  EXPECT_TRUE(std::holds_alternative<Channel>(modal.value));
  // Picking another role keeps it for the next frame.
  next_frame();
  // The label is checked one run later, since the choice has to survive in the modal, which is
  // what carries the dialog's state from one run to the next.
  ui_.pick = 1;
  ASSERT_TRUE(run(modal, state));
  next_frame();
  ASSERT_TRUE(run(modal, state));
  EXPECT_TRUE(ui_.has("drop:Helpers"));
}

TEST_F(RolePageTest, EveryoneNewAndExistingRolesShowTheirRows) {
  const ServerState state = server(true);
  struct Case {
    const char* what;
    Role role;
    std::vector<const char*> present, absent;
  };
  // Must outlive `cases`, which keep pointers to its characters. The label is taken from the end
  // of the table, where the administrator permission stands.
  const std::string admin_row = std::string("toggle:") + std::string(PERMISSION_LABELS.back().label);
  const Case cases[] = {
      {"Everyone", state.policy.policy.roles.at(kEveryoneRole),
       {"paragraph:Everyone applies to every member. Other roles add permissions.",
        "submit:Save role", "heading:Channels", "heading:Administration"},
       {"field:Role name", admin_row.c_str(), "nav:Delete role"}},
      {"new", Role{999, "", 3, 0}, {"field:Role name", "submit:Create role", admin_row.c_str()},
       {"nav:Delete role", "submit:Save role"}},
      {"Helpers", state.policy.policy.roles.at(kHelpers),
       {"field:Role name", "submit:Save role", "nav:Delete role"}, {"submit:Create role"}},
  };
  for (const Case& c : cases) {
    next_frame();
    Modal modal{ModalKind::RolePermissions, c.role, false};
    ASSERT_TRUE(run(modal, state)) << c.what;
    for (const char* entry : c.present) EXPECT_TRUE(ui_.has(entry)) << c.what << ": " << entry;
    for (const char* entry : c.absent) EXPECT_FALSE(ui_.has(entry)) << c.what << ": " << entry;
    // Everyone has one toggle fewer, 18 against 19, because the administrator row is not offered
    // for it.
    EXPECT_EQ(ui_.count_prefix("toggle:"), c.role.id == kEveryoneRole ? 18u : 19u) << c.what;
  }
}

TEST_F(RolePageTest, SubmitSendsTheRoleAsEditedAndAdministratorShowsItsNoteAtOnce) {
  // Not the owner, so the page adds the note that one can grant only what one already has.
  const ServerState state = server(false, {kStewards});
  Modal modal{ModalKind::RolePermissions, Role{999, "", 3, 0}, false};
  ui_.typing["Role name"] = "  Organizers ";
  ui_.swatch = 6;
  ui_.toggles["Speak"] = true;
  // Ticked in the same run that submits, so both the administrator note and the sent bits must
  // reflect the toggle without waiting for another frame.
  ui_.toggles[std::string(PERMISSION_LABELS.back().label)] = true;
  ui_.press = {"Create role"};
  ASSERT_TRUE(run(modal, state));
  EXPECT_TRUE(ui_.has("paragraph:You can grant only the permissions and channel access you already have."));
  EXPECT_TRUE(ui_.has("paragraph:Administrators can view all hidden channels and manage the server."));
  ASSERT_EQ(sink_.sent.size(), 1u);
  // The swatch replaces colour 3 with 6, the spaces around the name are gone, and the two toggles
  // are joined into one set of bits.
  EXPECT_EQ(sink_.sent[0], (PolicyAction{PolicyAction::PutRole{Role{999, "Organizers", 6, SPEAK | ADMINISTRATOR}}}));

  // A name of spaces goes out empty; the refusal keeps the dialog and its bits.
  next_frame();
  // Replaced so that `at(0)` below is the blank role's submit and not the one sent before.
  sink_ = RecordingSink{};
  sink_.refusal = "Role name must be 1 to 32 characters";
  Modal blank{ModalKind::RolePermissions, Role{999, "   ", 3, SPEAK}, false};
  ui_.press = {"Create role"};
  const DialogOutcome outcome = run(blank, state);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "Role name must be 1 to 32 characters");
  // The page does not hold back an empty name itself: it trims, sends, and passes on the refusal
  // it gets.
  EXPECT_EQ(std::get<PolicyAction::PutRole>(sink_.sent.at(0).value).role.name, "");
  EXPECT_EQ(std::get<Role>(blank.value).permissions, SPEAK);
}

TEST_F(RolePageTest, DeleteRoleAsksWithTheTypedName) {
  const ServerState state = server(true);
  Modal modal{ModalKind::RolePermissions, state.policy.policy.roles.at(kHelpers), false};
  ui_.typing["Role name"] = "Greeters";
  ui_.press = {"Delete role"};
  ASSERT_TRUE(run(modal, state));
  ASSERT_NE(confirm(), nullptr);
  EXPECT_EQ(confirm()->message, "Delete Greeters and remove it from every member and channel?");
  // The question uses the unsaved name "Greeters", but the removal carries the role's id, so
  // renaming in the field cannot change which role goes.
  EXPECT_EQ(*confirmed_change(), (PolicyAction{PolicyAction::RemoveRole{kHelpers}}));
}

}  // namespace
}  // namespace qv::test
