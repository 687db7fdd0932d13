/*
 * Exercises the rules for changing a server: who may perform which action, what a change leaves
 * behind and how actions are encoded. A fixture signs a small server with members of graded
 * rights; act() applies one action to it and refusal() reduces the outcome to its message. Further
 * tests cover creating a server, admitting members and the byte form of actions and owner
 * requests. Clock and randomness are fixed, so the results do not depend on when the tests run.
 */
#include "model/policy_actions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "crypto/random.h"
#include "model/admission.h"
#include "support/hex.h"
#include "support/keys.h"
#include "support/manual_clock.h"
#include "support/seeded_random.h"

namespace qv {
namespace {

using test::hex;

Bytes32 filled(std::uint8_t value) {
  Bytes32 out;
  out.fill(value);
  return out;
}

// Derives a real public key from a repeated byte, so that the same n gives the same member in each
// run.
PublicKey device(std::uint8_t n) { return SigningKey::from_seed(filled(n)).public_key(); }

constexpr std::int64_t kNow = 1'700'000'000'000;
// Milliseconds, like kNow. The LL suffix keeps the multiplication in 64 bits; 28 of these days are
// 2'419'200'000 and would overflow a 32-bit int.
constexpr std::int64_t kDay = 24LL * 60 * 60 * 1000;

// Roles.
constexpr std::uint64_t kModerator = 1;
constexpr std::uint64_t kAdminRole = 2;
constexpr std::uint64_t kManagers = 4;   // Everyone's bits and Manage roles
constexpr std::uint64_t kKeepers = 5;    // Manage channels
constexpr std::uint64_t kWardens = 6;    // Manage roles and Manage channels
constexpr std::uint64_t kSpeakers = 10;  // no bits; allowed to send in announcements
constexpr std::uint64_t kVoices = 11;    // no bits; denied sending in announcements
constexpr std::uint64_t kNobody = 12;    // no bits, held by no one
constexpr std::uint64_t kMuted = 13;     // no bits, held by no one; denied sending in announcements
constexpr std::uint64_t kFans = 14;      // no bits
constexpr std::uint64_t kHelpers = 15;   // no bits; sees staff

// Channels.
constexpr std::uint64_t kGeneral = 100;
constexpr std::uint64_t kAnnouncements = 110;  // Wardens may not send here
constexpr std::uint64_t kStaff = 120;          // hidden: Moderators and Helpers
constexpr std::uint64_t kRandom = 130;         // lists Plain among its members
constexpr std::uint64_t kLounge = 140;         // voice

Channel make_channel(std::uint64_t id, ChannelKind kind, std::string name, std::uint16_t position) {
  Channel c;
  c.id = id;
  c.kind = kind;
  c.name = std::move(name);
  c.position = position;
  return c;
}

// Goes by the id: an unused one adds a role, an existing one replaces that role, so
// put_role(kModerator, 0) asks to strip the Moderator role of its bits.
PolicyAction put_role(std::uint64_t id, Permissions bits) {
  return {PolicyAction::PutRole{Role{id, "Role " + std::to_string(id), 3, bits}}};
}

// Holds the signed server in current along with the keys, clock and randomness used to change it.
// An action never alters current by itself; a test that needs a follow-up state assigns it.
class PolicyActionsTest : public testing::Test {
 protected:
  // The members declared at the bottom are initialised before this body runs, so the owner key and
  // the random source are ready for signing here.
  PolicyActionsTest() {
    Policy p;
    p.server_id = 5;
    p.owner = owner.public_key();
    p.revision = 1;
    p.name = "Weekend crew";
    const auto role = [&](std::uint64_t id, const char* name, Permissions bits) {
      p.roles[id] = Role{id, name, 0, bits};
    };
    // 0x3FF is the low ten bits. Since Everyone applies to all members, the other roles only need
    // to state what they add.
    role(kEveryoneRole, "Everyone", 0x3FF);
    // 0x3C00 is bits 10 to 13. They let a moderator kick and time out members, but banning needs a
    // further permission, which the refusal table relies on.
    role(kModerator, "Moderator", 0x3C00);
    role(kAdminRole, "Admin", ADMINISTRATOR);
    role(kManagers, "Managers", 0x3FF | MANAGE_ROLES);
    role(kKeepers, "Keepers", MANAGE_CHANNELS);
    role(kWardens, "Wardens", MANAGE_ROLES | MANAGE_CHANNELS);
    for (const std::uint64_t id : {kSpeakers, kVoices, kNobody, kMuted, kFans, kHelpers}) {
      role(id, "Plain role", 0);
    }
    const auto member = [&](const PublicKey& key, const char* name, std::set<std::uint64_t> roles) {
      p.members[key] = Member{Profile{name, 0, ""}, std::move(roles), 0, kNow - kDay, {}};
    };
    member(owner.public_key(), "Olive", {});
    member(admin, "Ada", {kAdminRole});
    member(mod, "Mo", {kModerator});
    member(manager, "Manny", {kManagers});
    member(keeper, "Kip", {kKeepers});
    member(warden, "Wren", {kWardens});
    member(plain, "Plain", {kVoices, kFans});
    member(napper, "Nap", {});
    // Leaves Nap with one more minute of time-out at kNow, so this member is restricted in every
    // test that does not move the clock.
    p.members[napper].timeout_until = kNow + 60'000;

    Channel announcements = make_channel(kAnnouncements, ChannelKind::Text, "announcements", 1);
    // Everyone may send by default, and this override takes that away from Wren, who holds
    // Wardens. The other entries give that test roles to grant, change or lift: Speakers may send,
    // Voices and Muted may not.
    announcements.overrides = {{kWardens, {0, SEND_MESSAGES}},
                               {kSpeakers, {SEND_MESSAGES, 0}},
                               {kVoices, {0, SEND_MESSAGES}},
                               {kMuted, {0, SEND_MESSAGES}}};
    Channel staff = make_channel(kStaff, ChannelKind::Text, "staff", 2);
    // Neither Kip nor Wren holds a role listed here, so both manage channels without seeing this
    // one.
    staff.hidden = true;
    staff.roles = {kModerator, kHelpers};
    Channel random_channel = make_channel(kRandom, ChannelKind::Text, "random", 3);
    // The channel is not hidden, so the entry opens nothing for Plain. It is there to show that
    // leaving and being removed also clear a member from channel lists.
    random_channel.members = {plain};

    // Takes p by move, so p must be complete at this point; later edits would not reach the signed
    // server.
    auto sp = SignedPolicy::finalize(
        owner, std::move(p),
        {make_channel(kGeneral, ChannelKind::Text, "general", 0), announcements, staff,
         random_channel, make_channel(kLounge, ChannelKind::Voice, "Lounge", 4)},
        nullptr, std::nullopt, random);
    EXPECT_TRUE(sp) << sp.error().message;
    current = std::move(*sp);
  }

  // Runs the action on behalf of actor but signs with the owner's key, whoever the actor is. No
  // mailbox key is passed, which makes any action that needs one fail.
  Result<SignedPolicy> act(const PublicKey& actor, PolicyAction action) {
    return apply_action(current, owner, actor, std::move(action), std::nullopt, clock, random);
  }

  // Gives the error message, or "(accepted)" on success, so tables can hold both outcomes in one
  // string column.
  std::string refusal(const PublicKey& actor, PolicyAction action) {
    const auto result = act(actor, std::move(action));
    return result ? std::string("(accepted)") : result.error().message;
  }

  // Returns a copy to edit and submit. The id must exist, because channel_record gives a null
  // pointer for an unknown one.
  Channel channel(std::uint64_t id) const { return current.channel_record(id)->channel; }

  ManualClock clock{kNow};
  SeededRandom random{filled(0x99)};
  SigningKey owner = SigningKey::from_seed(filled(0x01));
  PublicKey admin = device(0x02);
  PublicKey mod = device(0x03);
  PublicKey manager = device(0x04);
  PublicKey keeper = device(0x05);
  PublicKey warden = device(0x06);
  PublicKey plain = device(0x07);
  PublicKey napper = device(0x08);
  PublicKey stranger = device(0x09);
  SignedPolicy current;
};

// One row for each reason an action is turned down, with its exact message. All rows start from
// the same server, since refusal() does not keep a result.
TEST_F(PolicyActionsTest, Refusals) {
  const PublicKey me = owner.public_key();
  // Lists neither roles nor members, so Kip, who is no administrator, could not see the channel
  // after creating it. That is what its row is refused for.
  Channel new_hidden = make_channel(500, ChannelKind::Text, "secret", 5);
  new_hidden.hidden = true;
  Channel general_as_voice = channel(kGeneral);
  general_as_voice.kind = ChannelKind::Voice;
  Channel staff_renamed = channel(kStaff);
  staff_renamed.name = "staff room";
  using A = PolicyAction;

  struct Case {
    const char* name;
    PublicKey actor;
    PolicyAction action;
    std::string expected;
  };
  // Several rows show which check comes first. Nap may not edit the server anyway, yet the answer
  // is about the time-out, not "Permission denied". A role is judged by its old bits as well as
  // its new ones: Manny cannot set Moderator to 0, because he lacks the bits it has now. An
  // administrator may not hand out the administrator role. The time-out row goes one millisecond
  // past 28 days, and the name row one letter past 48.
  const Case cases[] = {
      {"timed out", napper, {A::EditServer{"New", 1}}, "You cannot do that right now"},
      {"not a member", stranger, put_role(20, 0), "You cannot do that right now"},
      {"mailbox by an admin", admin, {A::SetMailbox{"https://mail.example.org"}},
       "Only the owner can configure storage"},
      {"mailbox cleared", me, {A::SetMailbox{std::nullopt}}, "Every server requires an encrypted mailbox"},
      {"mailbox address refused", me, {A::SetMailbox{"https://mail.example.org/"}},
       "Use the base URL without a trailing slash"},
      {"edit server", plain, {A::EditServer{"New", 1}}, "Permission denied"},
      {"put role", plain, put_role(20, 0), "Permission denied"},
      {"remove role", plain, {A::RemoveRole{kSpeakers}}, "Permission denied"},
      {"set roles", plain, {A::SetMemberRoles{napper, {}}}, "Permission denied"},
      {"put channel", plain, {A::PutChannel{channel(kGeneral)}}, "Permission denied"},
      {"remove channel", plain, {A::RemoveChannel{kRandom}}, "Permission denied"},
      {"time out", plain, {A::TimeOut{napper, kNow}}, "Permission denied"},
      {"kick", plain, {A::RemoveMember{napper, false}}, "Permission denied"},
      {"ban without Ban and unban", mod, {A::RemoveMember{plain, true}}, "Permission denied"},
      {"unban", plain, {A::Unban{stranger}}, "Permission denied"},
      {"role with a bit the actor lacks", manager, put_role(20, PIN_MESSAGES),
       "Cannot grant or change this role"},
      {"changing a role with bits the actor lacks", manager, put_role(kModerator, 0),
       "Cannot grant or change this role"},
      {"administrator role by an admin", admin, put_role(20, ADMINISTRATOR),
       "Cannot grant or change this role"},
      {"administrator Everyone", me, put_role(kEveryoneRole, 0x3FF | ADMINISTRATOR),
       "Everyone can't be an administrator"},
      {"remove Everyone", me, {A::RemoveRole{kEveryoneRole}}, "Cannot remove this role"},
      {"remove unknown role", me, {A::RemoveRole{99}}, "Cannot remove this role"},
      {"remove a role with bits the actor lacks", manager, {A::RemoveRole{kModerator}},
       "Cannot remove this role"},
      {"roles of the owner", me, {A::SetMemberRoles{me, {}}}, "Cannot assign these roles"},
      {"own roles", manager, {A::SetMemberRoles{manager, {}}}, "Cannot assign these roles"},
      {"roles of someone with more bits", manager, {A::SetMemberRoles{mod, {}}},
       "Cannot assign these roles"},
      {"roles of an admin", manager, {A::SetMemberRoles{admin, {}}}, "Cannot assign these roles"},
      {"unknown role", me, {A::SetMemberRoles{plain, {99}}}, "Cannot assign these roles"},
      {"role with bits the actor lacks", manager, {A::SetMemberRoles{plain, {kModerator}}},
       "Cannot assign these roles"},
      {"administrator role by an admin", admin, {A::SetMemberRoles{plain, {kAdminRole}}},
       "Cannot assign these roles"},
      {"roles of a stranger", me, {A::SetMemberRoles{stranger, {kSpeakers}}}, "Unknown member"},
      {"Everyone as a member's role", me, {A::SetMemberRoles{plain, {kEveryoneRole}}},
       "Invalid membership"},
      {"channel the actor cannot see", keeper, {A::PutChannel{staff_renamed}}, "Cannot modify this channel"},
      {"channel kind changed", me, {A::PutChannel{general_as_voice}}, "Cannot modify this channel"},
      {"new channel hidden from the actor", keeper, {A::PutChannel{new_hidden}},
       "You need access to the new channel"},
      {"remove a channel the actor cannot see", keeper, {A::RemoveChannel{kStaff}}, "Unknown channel"},
      {"remove an unknown channel", me, {A::RemoveChannel{999}}, "Unknown channel"},
      {"time out the owner", mod, {A::TimeOut{me, kNow + 1}}, "Cannot time out this member"},
      {"owner times out itself", me, {A::TimeOut{me, kNow + 1}}, "Cannot time out this member"},
      {"time out oneself", mod, {A::TimeOut{mod, kNow + 1}}, "Cannot time out this member"},
      {"time out an admin", mod, {A::TimeOut{admin, kNow + 1}}, "Cannot time out this member"},
      {"longer than 28 days", me, {A::TimeOut{plain, kNow + 28 * kDay + 1}}, "Cannot time out this member"},
      {"time out a stranger", me, {A::TimeOut{stranger, kNow + 1}}, "Unknown member"},
      {"kick the owner", mod, {A::RemoveMember{me, false}}, "Cannot remove this member"},
      {"owner removes itself", me, {A::RemoveMember{me, true}}, "Cannot remove this member"},
      {"ban a stranger", me, {A::RemoveMember{stranger, true}}, "Unknown member"},
      {"owner leaves", me, {A::Leave{}}, "The owner cannot leave the server"},
      {"server name too long", me, {A::EditServer{std::string(49, 'x'), 1}},
       "Choose a server name of 1–48 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal(c.actor, c.action), c.expected);
  }
}

// Actors who are neither owner nor administrator are held to their own rights in each channel, not
// only to their server permissions. Without this, Wren could use role or channel changes to give
// others the Send right denied to Wardens.
TEST_F(PolicyActionsTest, RestrictedActorsCannotHandOutChannelRightsTheyLack) {
  // Wardens manage roles and channels but may not send in announcements.
  const auto announcements_with = [&](auto change) {
    Channel c = channel(kAnnouncements);
    change(c.overrides);
    return PolicyAction{PolicyAction::PutChannel{c}};
  };
  using Overrides = std::map<std::uint64_t, ChannelOverride>;
  Channel new_channel = make_channel(600, ChannelKind::Text, "new", 6);
  // A new channel has no earlier state to compare with, so the allowed bits are measured against
  // what Wren's roles give.
  new_channel.overrides[kEveryoneRole] = ChannelOverride{MODERATE, 0};
  Channel retitled = channel(kAnnouncements);
  // Changes the topic and keeps the overrides, to show that the checks look at the rights granted
  // and not at the mere fact of an edit.
  retitled.topic = "News only";

  struct Case {
    const char* name;
    PolicyAction action;
    std::string expected;
  };
  // In the first row Plain holds Voices, which denies Send, and would gain Speakers, which allows
  // it. An allow wins among roles, so Plain could send and Wren cannot. Changes that raise an
  // actual member's rights get the channel access message; where nobody holds the role, as with
  // Nobody and Muted, the override itself is checked and gets its own message. Removing Helpers is
  // refused because it would alter the staff channel's role list.
  const Case cases[] = {
      {"a role that lets another member send",
       {PolicyAction::SetMemberRoles{plain, {kVoices, kFans, kSpeakers}}},
       "You can only grant channel access you already have"},
      {"an allow for a role nobody holds",
       announcements_with([](Overrides& o) { o[kNobody] = {SEND_MESSAGES, 0}; }),
       "You can only allow permissions you already have here"},
      {"lifting a deny of a role nobody holds", announcements_with([](Overrides& o) { o.erase(kMuted); }),
       "You cannot lift a restriction you are subject to"},
      {"an allow for a role a member holds",
       announcements_with([](Overrides& o) { o[kFans] = {SEND_MESSAGES, 0}; }),
       "You can only grant channel access you already have"},
      {"lifting a deny of a role a member holds",
       announcements_with([](Overrides& o) { o.erase(kVoices); }),
       "You can only grant channel access you already have"},
      {"a change to a channel the actor cannot see", {PolicyAction::RemoveRole{kHelpers}},
       "Cannot edit a hidden channel"},
      {"a new channel allowing more than the actor's roles", {PolicyAction::PutChannel{new_channel}},
       "You can only allow permissions you already have here"},
      {"a change that grants nothing", {PolicyAction::PutChannel{retitled}}, "(accepted)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal(warden, c.action), c.expected);
  }

  // Administrators and the owner are not restricted; an administrator is still refused the
  // administrator role itself (see Refusals).
  for (const PublicKey& unrestricted : {admin, owner.public_key()}) {
    // Indexes 0 and 5 are the Speakers grant and the removal of Helpers. They go by position, so a
    // row inserted above them has to be matched here.
    EXPECT_EQ(refusal(unrestricted, cases[0].action), "(accepted)");
    EXPECT_EQ(refusal(unrestricted, cases[5].action), "(accepted)");
  }
}

// Counterpart to the refusal table, where the manager is turned down for this same role because he
// lacks PIN_MESSAGES.
TEST_F(PolicyActionsTest, OwnerMayGrantWhatAManagerMayNot) {
  const auto result = act(owner.public_key(), put_role(20, PIN_MESSAGES));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->policy.roles.at(20).permissions, PIN_MESSAGES);
  // Each applied action makes exactly one new revision.
  EXPECT_EQ(result->policy.revision, current.policy.revision + 1);
}

// Covers both ends of the range: 28 days to the millisecond is still accepted, and any end before
// 1970 is accepted but stored as 0.
TEST_F(PolicyActionsTest, TimeOutBoundsAndStoredEnd) {
  struct Case {
    std::int64_t until;
    std::int64_t stored;
  };
  const Case cases[] = {
      {kNow + 28 * kDay, kNow + 28 * kDay},  // the longest time-out
      {kNow + 1, kNow + 1},
      {0, 0},  // lifts a running time-out
      // Before 1970: stored as 0, since the sender tree takes the end as an unsigned number.
      {-1, 0},
      {INT64_MIN, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.until);
    const auto result = act(mod, {PolicyAction::TimeOut{plain, c.until}});
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->policy.members.at(plain).timeout_until, c.stored);
  }
  // Plain had no time-out running, so the row with 0 above changes nothing there. Nap has one, and
  // this shows it ending early.
  const auto lifted = act(owner.public_key(), {PolicyAction::TimeOut{napper, 0}});
  ASSERT_TRUE(lifted);
  EXPECT_EQ(lifted->policy.members.at(napper).timeout_until, 0);
}

// Leaving skips the check that stops timed-out actors and non-members from doing anything else.
TEST_F(PolicyActionsTest, LeavingIsOpenToTimedOutMembersAndStrangers) {
  const auto napped = act(napper, {PolicyAction::Leave{}});
  ASSERT_TRUE(napped) << napped.error().message;
  EXPECT_EQ(napped->policy.members.count(napper), 0u);

  const auto left = act(plain, {PolicyAction::Leave{}});
  ASSERT_TRUE(left) << left.error().message;
  EXPECT_EQ(left->policy.members.count(plain), 0u);
  // The member's own entry in the channel list has to go too, or the key would remain in the
  // channel after leaving.
  EXPECT_TRUE(left->channel_record(kRandom)->channel.members.empty());

  const auto nobody = act(stranger, {PolicyAction::Leave{}});
  ASSERT_TRUE(nobody) << nobody.error().message;
  // A stranger's departure is accepted without an error: the revision goes up by one and the
  // member count stays the same.
  EXPECT_EQ(nobody->policy.revision, current.policy.revision + 1);
  EXPECT_EQ(nobody->policy.members.size(), current.policy.members.size());
}

TEST_F(PolicyActionsTest, RemovalsAndBans) {
  const auto banned = act(owner.public_key(), {PolicyAction::RemoveMember{plain, true}});
  ASSERT_TRUE(banned) << banned.error().message;
  EXPECT_EQ(banned->policy.members.count(plain), 0u);
  // The ban keeps the display name beside the key, since the member record that held it is gone.
  EXPECT_EQ(banned->policy.bans.at(plain), "Plain");
  EXPECT_TRUE(banned->channel_record(kRandom)->channel.members.empty());

  // Starts from current again, where Plain is still a member; the ban above was not stored. The
  // kick leaves no entry in bans, so it does not block a return.
  const auto kicked = act(mod, {PolicyAction::RemoveMember{plain, false}});
  ASSERT_TRUE(kicked) << kicked.error().message;
  EXPECT_EQ(kicked->policy.members.count(plain), 0u);
  EXPECT_TRUE(kicked->policy.bans.empty());

  // Unbanning a key that is not banned is no error and still makes a revision.
  const auto unbanned = act(owner.public_key(), {PolicyAction::Unban{stranger}});
  ASSERT_TRUE(unbanned) << unbanned.error().message;
  EXPECT_EQ(unbanned->policy.revision, current.policy.revision + 1);
  EXPECT_TRUE(unbanned->policy.bans.empty());

  // Makes the banned state the starting point, so the next unban has an entry to remove.
  current = *banned;
  const auto pardoned = act(owner.public_key(), {PolicyAction::Unban{plain}});
  ASSERT_TRUE(pardoned);
  EXPECT_TRUE(pardoned->policy.bans.empty());
}

// A role id is used in three places besides the role table: members' role sets, channel overrides
// and the role lists of hidden channels. Removal has to clear them all, or an id without a role
// would stay behind.
TEST_F(PolicyActionsTest, RemovingARoleRemovesItEverywhere) {
  const auto result = act(owner.public_key(), {PolicyAction::RemoveRole{kVoices}});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->policy.roles.count(kVoices), 0u);
  EXPECT_EQ(result->policy.members.at(plain).roles, (std::set<std::uint64_t>{kFans}));
  EXPECT_EQ(result->channel_record(kAnnouncements)->channel.overrides.count(kVoices), 0u);

  const auto helpers = act(owner.public_key(), {PolicyAction::RemoveRole{kHelpers}});
  ASSERT_TRUE(helpers) << helpers.error().message;
  EXPECT_EQ(helpers->channel_record(kStaff)->channel.roles, (std::set<std::uint64_t>{kModerator}));
}

TEST_F(PolicyActionsTest, ChannelsArePutInPlaceOrAddedAndRemoved) {
  Channel general = channel(kGeneral);
  general.topic = "Say hello";
  const auto replaced = act(keeper, {PolicyAction::PutChannel{general}});
  ASSERT_TRUE(replaced) << replaced.error().message;
  EXPECT_EQ(replaced->channels.size(), current.channels.size());
  // A channel with a known id is replaced where it stands, so general is still first; a new one
  // goes to the end of the list.
  EXPECT_EQ(replaced->channels[0].channel, general);

  const auto added = act(keeper, {PolicyAction::PutChannel{make_channel(700, ChannelKind::Voice, "Stage", 9)}});
  ASSERT_TRUE(added) << added.error().message;
  EXPECT_EQ(added->channels.back().channel.id, 700u);

  const auto removed = act(keeper, {PolicyAction::RemoveChannel{kRandom}});
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_EQ(removed->channel_record(kRandom), nullptr);

  // The last text channel cannot go.
  SignedPolicy only_general = current;
  // Drops every text channel except general. The voice channel stays, which shows that it does not
  // count towards the one text channel a server must keep.
  std::erase_if(only_general.channels, [](const ChannelRecord& r) {
    return r.channel.kind == ChannelKind::Text && r.channel.id != kGeneral;
  });
  current = only_general;
  EXPECT_EQ(refusal(owner.public_key(), {PolicyAction::RemoveChannel{kGeneral}}),
            "Keep at least one text channel");
}

TEST_F(PolicyActionsTest, MailboxAddressIsSetByTheOwnerWithItsKey) {
  const Bytes32 mailbox = filled(0x42);
  // Calls apply_action directly because act() has no way to pass the private mailbox key.
  const auto result = apply_action(current, owner, owner.public_key(),
                                   {PolicyAction::SetMailbox{"https://mail.example.org"}},
                                   std::span<const std::uint8_t, 32>(mailbox), clock, random);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->policy.mailbox_url, "https://mail.example.org");
  // With a mailbox set, the text channel gets a credential and the voice channel gets none.
  EXPECT_TRUE(result->channel_record(kGeneral)->credential);
  EXPECT_FALSE(result->channel_record(kLounge)->credential);

  // Same action and actor, but without the key, so it is the key alone that makes the difference.
  EXPECT_EQ(refusal(owner.public_key(), {PolicyAction::SetMailbox{"https://mail.example.org"}}),
            "Missing private mailbox key");
}

// Nobody may act on themselves or on the owner. Otherwise the actor must hold every bit the target
// holds: equal rights are enough, as for Plain and Nap, and a stranger holds none. Mo may act on
// Plain because his bits are Everyone's 0x3FF plus 0x3C00, whereas Manny lacks the latter and may
// not act on Mo.
TEST_F(PolicyActionsTest, MayActOn) {
  const PublicKey me = owner.public_key();
  const auto held = [&](const PublicKey& k) { return server_permissions(current.policy, k); };
  struct Case {
    PublicKey actor;
    PublicKey target;
    bool expected;
  };
  const Case cases[] = {
      {me, me, false},           {me, admin, true},        {me, stranger, true},
      {admin, me, false},        {admin, admin, false},    {admin, mod, true},
      {mod, admin, false},       {mod, plain, true},       {manager, mod, false},
      {manager, plain, true},    {manager, stranger, true}, {plain, napper, true},
  };
  for (const Case& c : cases) {
    // Six hex digits are three key bytes, enough to tell the devices apart in a failure message.
    EXPECT_EQ(may_act_on(current.policy, c.actor, held(c.actor), c.target), c.expected)
        << to_hex(c.actor.bytes).substr(0, 6) << " on " << to_hex(c.target.bytes).substr(0, 6);
  }
}

// ---- Admission and new servers ----

TEST_F(PolicyActionsTest, CreateDefaultMakesAServerThatVerifies) {
  // Builds a server from nothing, independent of the fixture's current; only the owner key, clock
  // and random source are shared.
  const auto sp = create_default(owner, Profile{"Olive", 3, ""}, "Weekend crew", 4, clock, random);
  ASSERT_TRUE(sp) << sp.error().message;
  const Policy& p = sp->policy;
  EXPECT_EQ(p.revision, 1u);
  EXPECT_EQ(p.owner, owner.public_key());
  EXPECT_EQ(p.colour, 4);
  EXPECT_FALSE(p.mailbox_url);
  ASSERT_EQ(p.roles.size(), 3u);
  EXPECT_EQ(p.roles.at(0).permissions, 0x3FFu);
  EXPECT_EQ(p.roles.at(1).permissions, 0x3C00u);
  // 0x40000 is bit 18, the administrator permission. The three default roles thus match Everyone,
  // Moderator and Admin in the fixture.
  EXPECT_EQ(p.roles.at(2).permissions, 0x40000u);
  ASSERT_EQ(p.members.size(), 1u);
  EXPECT_EQ(p.members.at(owner.public_key()).joined_at, kNow);

  struct Expected {
    const char* name;
    ChannelKind kind;
    const char* topic;
  };
  const Expected expected[] = {
      {"general", ChannelKind::Text, "A place for everyone"}, {"gaming", ChannelKind::Text, ""},
      {"music", ChannelKind::Text, ""},  {"random", ChannelKind::Text, ""},
      {"Lounge", ChannelKind::Voice, ""}, {"Game room", ChannelKind::Voice, ""},
  };
  ASSERT_EQ(sp->channels.size(), 6u);
  // Channel ids are not predicted, only required to differ: with six channels the set must end up
  // with six entries.
  std::set<std::uint64_t> ids;
  for (std::size_t i = 0; i < 6; ++i) {
    const Channel& c = sp->channels[i].channel;
    EXPECT_EQ(c.name, expected[i].name);
    EXPECT_EQ(c.kind, expected[i].kind);
    EXPECT_EQ(c.topic, expected[i].topic);
    // Positions follow the order of creation and count across both kinds, so the first voice
    // channel has position 4.
    EXPECT_EQ(c.position, i);
    EXPECT_FALSE(c.hidden);
    // No mailbox is set yet, so not even the text channels have a credential.
    EXPECT_FALSE(sp->channels[i].credential);
    ids.insert(c.id);
  }
  EXPECT_EQ(ids.size(), 6u);

  EXPECT_TRUE(sp->verify(owner.public_key(), p.server_id, owner.public_key()));
  EXPECT_TRUE(grant_inventory_digest(*sp, owner.public_key()));
}

TEST_F(PolicyActionsTest, AdmitAddsAMemberWhoseCopyVerifies) {
  // Moves the clock by 5 ms so that joined_at can be told apart from kNow and must come from the
  // clock at the time of admission.
  clock.set_now_ms(kNow + 5);
  const auto sp = admit(current, owner, stranger, Profile{"Newcomer", 2, "hi"}, std::nullopt, clock, random);
  ASSERT_TRUE(sp) << sp.error().message;
  EXPECT_EQ(sp->policy.revision, current.policy.revision + 1);
  const Member& m = sp->policy.members.at(stranger);
  EXPECT_EQ(m.profile.display_name, "Newcomer");
  EXPECT_TRUE(m.roles.empty());
  EXPECT_EQ(m.timeout_until, 0);
  EXPECT_EQ(m.joined_at, kNow + 5);
  // The owner's result still has every channel; what the newcomer may not see is taken out in the
  // next step.
  EXPECT_EQ(sp->channels.size(), current.channels.size());

  // Reduces the signed server to what one member may have. The copy must still verify under the
  // owner's key even though the hidden staff channel is missing, since a newcomer has nothing else
  // to check it against.
  const SignedPolicy copy = channel_grants_for(*sp, stranger);
  EXPECT_TRUE(copy.verify(owner.public_key(), current.policy.server_id, stranger));
  EXPECT_TRUE(grant_inventory_digest(copy, stranger));
  EXPECT_EQ(copy.channel_record(kStaff), nullptr);
}

TEST_F(PolicyActionsTest, AdmitRefusals) {
  SignedPolicy banned_member = current;
  // Plain is now both a member and banned, a mix the actions do not produce. The expected message
  // shows that the ban is looked at before membership.
  banned_member.policy.bans[plain] = "Plain";
  const auto refuse = [&](const SignedPolicy& from, const PublicKey& key) {
    const auto r = admit(from, owner, key, Profile{"Newcomer", 0, ""}, std::nullopt, clock, random);
    return r ? std::string("(accepted)") : r.error().message;
  };
  EXPECT_EQ(refuse(banned_member, plain), "You are banned from this server");
  EXPECT_EQ(refuse(current, plain), "Already a member");

  SignedPolicy full = current;
  PublicKey last_in;
  // The fixture has eight members, so the loop adds 120 to reach 128. The first seed byte changes
  // each round to give distinct keys, and the condition watches the member count, so a repeated
  // key would not be counted.
  for (int i = 0; full.policy.members.size() < 128; ++i) {
    Bytes32 seed = filled(0x80);
    seed[0] = static_cast<std::uint8_t>(i);
    last_in = SigningKey::from_seed(seed).public_key();
    full.policy.members[last_in] = Member{Profile{"Crowd", 0, ""}, {}, 0, 0, {}};
  }
  EXPECT_EQ(refuse(full, stranger), "Server is full");
  // With 127 members the stranger becomes the 128th and is let in, so the limit itself is a
  // permitted size.
  full.policy.members.erase(last_in);
  EXPECT_EQ(refuse(full, stranger), "(accepted)");
}

// ---- Encoding ----

TEST(PolicyActionCodec, EveryVariantRoundTrips) {
  // Has to be a valid curve point, because the decoder refuses a key that is not one and the round
  // trip would fail.
  const PublicKey key = test::key_from_hex(test::kBasePointHex);
  Channel channel;
  channel.id = 9;
  channel.name = "x";
  channel.members = {key};
  using A = PolicyAction;
  const PolicyAction actions[] = {
      {A::SetMailbox{std::nullopt}},
      {A::SetMailbox{"https://m.example"}},
      {A::EditServer{"Crew", 0xFF}},
      {A::PutRole{Role{7, "Seven", 2, 0x7FFFF}}},
      {A::RemoveRole{300}},
      {A::SetMemberRoles{key, {1, 2, 300}}},
      {A::PutChannel{channel}},
      {A::RemoveChannel{UINT64_MAX}},
      {A::TimeOut{key, -5}},
      {A::RemoveMember{key, true}},
      {A::Unban{key}},
      {A::Leave{}},
  };
  for (const PolicyAction& a : actions) {
    SCOPED_TRACE(a.value.index());
    const Bytes bytes = to_bytes(a);
    // The first byte on the wire is the variant's index, so reordering the alternatives of
    // PolicyAction would change the meaning of encoded actions. One byte is enough while the index
    // stays below 128.
    EXPECT_EQ(static_cast<std::size_t>(bytes[0]), a.value.index());
    EXPECT_EQ(from_bytes<PolicyAction>(bytes), a);
    // Wraps the same action in an owner request, which checks that the nesting adds nothing that
    // upsets the inner decoding.
    const OwnerRequest request{OwnerRequest::Action{a}};
    EXPECT_EQ(from_bytes<OwnerRequest>(to_bytes(request)), request);
  }
  // The tagged id form of the two removals.
  EXPECT_EQ(to_bytes(PolicyAction{A::RemoveRole{42}}), hex("03 2A"));
  // 300 takes two bytes, AC 02, after the index 06; the id is written as a plain unsigned number.
  EXPECT_EQ(to_bytes(PolicyAction{A::RemoveChannel{300}}), hex("06 AC 02"));
  EXPECT_EQ(to_bytes(PolicyAction{A::Leave{}}), hex("0A"));
  // The invite's numbers are 100 as 64 and 168 as A8 01, because 168 needs an eighth bit.
  EXPECT_EQ(to_bytes(OwnerRequest{OwnerRequest::Invite{100, 168}}), hex("01 64 A8 01"));
}

TEST(PolicyActionCodec, Decoding) {
  const std::string key(test::kBasePointHex);
  const std::string no_point(test::kNoPointHex);
  struct Case {
    std::string bytes;
    std::optional<DecodeErrorKind> error;
  };
  // The first byte picks the variant and the rest breaks one field: an option or bool byte of 02,
  // a key that is no curve point, a name byte FF that is not UTF-8, or a missing end time. The
  // last two rows must pass: 8A 00 is 10 spelled in two bytes, so the number decoder does not
  // insist on the shortest form.
  const Case actions[] = {
      {"0B", DecodeErrorKind::Custom},               // no variant 11
      {"00 02", DecodeErrorKind::BadOption},
      {"08" + key + "02", DecodeErrorKind::BadBool},
      {"09" + no_point, DecodeErrorKind::Custom},
      {"04" + no_point + "00", DecodeErrorKind::Custom},
      {"01 01 FF 00", DecodeErrorKind::BadUtf8},
      {"07" + key, DecodeErrorKind::UnexpectedEnd},
      {"", DecodeErrorKind::UnexpectedEnd},
      {"01 00 C8", std::nullopt},  // any colour byte
      {"8A 00", std::nullopt},     // a longer form of index 10
  };
  for (const Case& c : actions) {
    SCOPED_TRACE(c.bytes);
    const auto decoded = from_bytes<PolicyAction>(hex(c.bytes));
    if (c.error) {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error().kind, *c.error);
    } else {
      EXPECT_TRUE(decoded);
    }
  }

  // A repeated role id collapses.
  const auto roles = from_bytes<PolicyAction>(hex("04" + key + "03 05 02 05"));
  ASSERT_TRUE(roles);
  EXPECT_EQ(std::get<PolicyAction::SetMemberRoles>(roles->value).roles, (std::set<std::uint64_t>{2, 5}));
  EXPECT_EQ(std::get<PolicyAction::EditServer>(from_bytes<PolicyAction>(hex("01 00 C8"))->value).colour, 0xC8);

  EXPECT_EQ(from_bytes<OwnerRequest>(hex("02")).error().kind, DecodeErrorKind::Custom);
  // The invite's second number is limited to 16 bits, and FF FF 04 is 81919. The next check shows
  // that FF FF 03, 65535, is still accepted for the first number.
  EXPECT_EQ(from_bytes<OwnerRequest>(hex("01 01 FF FF 04")).error().kind, DecodeErrorKind::BadVarint);
  EXPECT_EQ(from_bytes<OwnerRequest>(hex("01 FF FF 03 01")),
            (OwnerRequest{OwnerRequest::Invite{65535, 1}}));
  // 00 announces an action and 0B is no known variant; the inner error comes out of the request
  // unchanged.
  EXPECT_EQ(from_bytes<OwnerRequest>(hex("00 0B")).error().kind, DecodeErrorKind::Custom);
}

}  // namespace
}  // namespace qv
