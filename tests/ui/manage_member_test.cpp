// The member profile page over a headless App: which roles and moderation rows each pair of
// viewer and member shows, the changes and confirmations they carry, and the voice volume it
// stores.
#include <gtest/gtest.h>

#include "crypto/ed25519.h"
#include "model/setting_values.h"
#include "ui/dialogs/manage/member_page.h"
#include "ui/manage_fixture.h"

namespace qv::test {
namespace {

using MemberPageTest = ManagePageTest;

// The form starts from a copy of the member's roles, so later toggles edit the form and leave
// `state` alone. `at` throws for a key that is not a member, so add the member, and give it its
// roles, before calling this.
Modal member_modal(const ServerState& state, const PublicKey& key) {
  return Modal{ModalKind::MemberProfile,
               MemberProfileForm{key, state.policy.policy.members.at(key).roles}, false};
}

TEST_F(MemberPageTest, EachViewerAndMemberShowTheirRows) {
  // `mine` counts only when `own` is false, because server() gives an owning device no roles.
  // `theirs` is ignored for this device and for 0xA0.
  struct Case {
    const char* what;
    bool own;
    std::set<std::uint64_t> mine;
    // Any other value is the byte that key_of() repeats through the key: 0xB0 is Bea, and 0xA0 is
    // Olive, who owns the server only when `own` is false.
    std::uint8_t member;  // 0: this device
    std::set<std::uint64_t> theirs;
    std::vector<const char*> present, absent;
  };
  const char* kModeration[] = {"nav:Time out for 10 minutes", "nav:Kick member", "nav:Ban device"};
  // Entries match whole strings, so a changed label breaks a `present` check but lets an `absent`
  // one pass unnoticed. Rank matters as well as permission: a helper gets the kick row for a plain
  // member but no moderation for a bouncer, and one administrator gets none for another.
  const Case cases[] = {
      {"the owner's profile", false, {kAdmins}, 0xA0, {},
       {"header:Olive|Server owner", "slider:Voice volume"},
       {"heading:Member roles", "separator"}},
      {"own profile, as administrator", false, {kAdmins}, 0, {kAdmins},
       {"nav:Edit your profile", "heading:Roles", "paragraph:Admins"},
       {"slider:Voice volume", "heading:Member roles", "separator"}},
      {"own profile, as owner", true, {}, 0, {},
       {"nav:Edit your profile", "header:Me|Server owner"}, {"slider:Voice volume", "separator"}},
      {"a bouncer, seen by a helper", false, {kHelpers}, 0xB0, {kBouncers},
       {"heading:Roles", "paragraph:Bouncers"}, {"heading:Member roles", "separator"}},
      {"an administrator, seen by an administrator", false, {kAdmins}, 0xB0, {kAdmins},
       {"heading:Roles"}, {"heading:Member roles", "separator"}},
      {"an administrator, seen by the owner", true, {}, 0xB0, {kAdmins},
       {"heading:Member roles", "toggle:Admins", "submit:Save roles", "nav:Ban device"},
       {"toggle:Everyone", "heading:Roles"}},
      {"a plain member, seen by a helper", false, {kHelpers}, 0xB0, {},
       {"nav:Time out for 10 minutes", "nav:Kick member"},
       {"nav:Ban device", "heading:Roles", "heading:Member roles"}},
      {"a plain member, seen by a bouncer", false, {kBouncers}, 0xB0, {}, {"nav:Ban device"},
       {"nav:Time out for 10 minutes", "nav:Kick member"}},
      {"a plain member, seen by a steward", false, {kStewards}, 0xB0, {},
       {"heading:Member roles", "submit:Save roles"}, {"nav:Kick member", "nav:Ban device"}},
      {"a plain member, seen by a plain member", false, {}, 0xB0, {}, {"slider:Voice volume"},
       {"heading:Roles", "heading:Member roles", "separator"}},
  };
  for (const Case& c : cases) {
    // Drops the rows recorded for the previous case, which could otherwise satisfy `present` or
    // trip `absent`.
    next_frame();
    app_->modal.reset();
    ServerState state = server(c.own, c.mine);
    const PublicKey key = c.member == 0 ? self_ : key_of(c.member);
    if (c.member != 0 && c.member != 0xA0) state.policy.policy.members[key].roles = c.theirs;
    // Built after the roles are assigned, since the form copies them here.
    Modal modal = member_modal(state, key);
    const DialogOutcome outcome = run(modal, state);
    ASSERT_TRUE(outcome) << c.what;
    EXPECT_FALSE(outcome->close) << c.what;
    for (const char* entry : c.present) EXPECT_TRUE(ui_.has(entry)) << c.what << ": " << entry;
    for (const char* entry : c.absent) EXPECT_FALSE(ui_.has(entry)) << c.what << ": " << entry;
    if (c.member == 0 || c.member == 0xA0) {  // never moderation on oneself or the owner
      for (const char* row : kModeration) EXPECT_FALSE(ui_.has(row)) << c.what << ": " << row;
    }
  }
}

TEST_F(MemberPageTest, ModerationRowsConfirmTheirChangeFixedWhenOpened) {
  ServerState state = server(true);
  const PublicKey bea = key_of(0xB0);
  // The expected end time is absolute, so the comparison below is exact only while the test clock
  // stands still: ten minutes is `now` + 600'000 ms.
  const std::int64_t now = clock_.now_ms();
  struct Case {
    std::int64_t timeout_until;
    const char* row;
    std::string message;
    PolicyAction change;
  };
  // A timeout ending 60'000 ms from now turns the first row into "End timeout", whose change
  // carries 0 as the end time. Kick and ban share RemoveMember and differ only in its flag.
  const Case cases[] = {
      {0, "Time out for 10 minutes", "Pause posting and speaking for Bea for 10 minutes?",
       PolicyAction{PolicyAction::TimeOut{bea, now + 600'000}}},
      {now + 60'000, "End timeout", "End the timeout for Bea?",
       PolicyAction{PolicyAction::TimeOut{bea, 0}}},
      {0, "Kick member", "Remove Bea from the server? They can return with a new invite.",
       PolicyAction{PolicyAction::RemoveMember{bea, false}}},
      {0, "Ban device", "Remove Bea and block this device ID from joining again?",
       PolicyAction{PolicyAction::RemoveMember{bea, true}}},
  };
  for (const Case& c : cases) {
    next_frame();
    // A confirmation left by the previous case would hide a row that opened none.
    app_->modal.reset();
    // `state` is shared by all cases, so the running timeout of the second must be overwritten
    // before the third.
    state.policy.policy.members[bea].timeout_until = c.timeout_until;
    Modal modal = member_modal(state, bea);
    ui_.press = {c.row};
    ASSERT_TRUE(run(modal, state)) << c.row;
    ASSERT_NE(confirmed_change(), nullptr) << c.row;
    EXPECT_EQ(confirm()->message, c.message);
    EXPECT_EQ(*confirmed_change(), c.change) << c.row;
  }
  // Pressing a row only opens the confirmation; nothing reaches the sink from the page itself.
  EXPECT_TRUE(sink_.sent.empty());
}

TEST_F(MemberPageTest, SaveRolesSendsTheEditedSetAndARefusalKeepsIt) {
  const ServerState state = server(true);
  const PublicKey bea = key_of(0xB0);
  Modal modal = member_modal(state, bea);
  // Bea starts with no roles, and switches not scripted here keep their value, so the edited set
  // is exactly {10, 40}.
  ui_.toggles["Helpers"] = true;
  ui_.toggles["Stewards"] = true;
  ui_.press = {"Save roles"};
  // The sink records an action before refusing it, which is why one entry is expected in `sent`
  // despite the error.
  sink_.refusal = "Connect to the owner to make this change";
  const DialogOutcome outcome = run(modal, state);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "Connect to the owner to make this change");
  const std::set<std::uint64_t> edited{kHelpers, kStewards};
  ASSERT_EQ(sink_.sent.size(), 1u);
  EXPECT_EQ(sink_.sent[0], (PolicyAction{PolicyAction::SetMemberRoles{bea, edited}}));
  // The edited set survives in the modal's form, so the same choice can be submitted again.
  EXPECT_EQ(std::get<MemberProfileForm>(modal.value).roles, edited);
}

TEST_F(MemberPageTest, TheVolumeSliderStoresTheMembersGain) {
  ServerState state = server(false);
  // Stored keys must be curve points.
  const PublicKey bea = SigningKey::from_seed(Bytes32{9}).public_key();
  // Gives the new key Bea's record, without which member_modal() would throw.
  state.policy.policy.members[bea] = state.policy.policy.members.at(key_of(0xB0));
  Modal modal = member_modal(state, bea);
  ASSERT_TRUE(run(modal, state));
  EXPECT_EQ(ui_.sliders["Voice volume"], 1.0f);  // never touched

  next_frame();
  // Must differ from the 1.0 shown, because ScriptedUi::slider reports a change only when the
  // value moves.
  ui_.slide = 0.0f;
  ASSERT_TRUE(run(modal, state));
  // The gain has to arrive in two places: the node's stored settings, read here, and the client's
  // live audio state, checked last.
  const auto stored = with_node([&](Node& node) {
    return node.store().get_setting<AudioSettings>(setting_key::kAudio);
  });
  ASSERT_TRUE(stored) << stored.error().message;
  // The outer result tells whether the read worked, the inner optional whether the setting was
  // stored at all.
  ASSERT_TRUE(*stored);
  EXPECT_EQ((*stored)->member_volumes.at(bea), 0.0f);
  EXPECT_EQ(app_->client().with_state([&](ClientState& s) { return s.audio.member_volumes.at(bea); }),
            0.0f);
}

TEST_F(MemberPageTest, CopyPutsTheFullIdOnTheClipboard) {
  const ServerState state = server(false);
  Modal modal = member_modal(state, key_of(0xB0));
  // The row shows just the first five bytes of the key as hex, and the press must match its label
  // exactly, spaces included.
  ui_.press = {"Copy device ID   \u00B7   b0b0b0b0b0"};
  ASSERT_TRUE(run(modal, state));
  std::string full;
  // 32 key bytes at two hex digits each give 64 characters.
  for (int i = 0; i < 32; ++i) full += "b0";
  EXPECT_EQ(ui_.copied, full);
  ASSERT_TRUE(app_->notice);
  EXPECT_EQ(app_->notice->text, "Public device ID copied");
}

TEST_F(MemberPageTest, EditYourProfileOpensYourProfile) {
  const ServerState state = server(false);
  Modal modal = member_modal(state, self_);
  ui_.press = {"Edit your profile"};
  const DialogOutcome outcome = run(modal, state);
  ASSERT_TRUE(outcome);
  // The page puts the next dialog into the App's modal itself and does not ask to be closed.
  EXPECT_FALSE(outcome->close);
  ASSERT_TRUE(app_->modal);
  EXPECT_EQ(app_->modal->kind, ModalKind::YourProfile);
}

TEST_F(MemberPageTest, AMemberWhoLeftClosesThePage) {
  ServerState state = server(true);
  Modal modal = member_modal(state, key_of(0xB0));
  // Erased only after the modal is built, as happens when a member leaves while their profile is
  // open; the page must cope with a key it can no longer find.
  state.policy.policy.members.erase(key_of(0xB0));
  const DialogOutcome outcome = run(modal, state);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->close);
}

}  // namespace
}  // namespace qv::test
