/*
 * Tests how a member's rights are worked out, both inside a channel and for the server as a whole.
 * One sample policy holds a member for each interesting situation, and the tables ask for
 * permission bits against different channels and times. Channel checks combine roles, overrides,
 * hidden channels and time-outs; server checks use the roles alone. Time comes from a ManualClock,
 * so the end of a time-out can be hit to the millisecond.
 */
#include <gtest/gtest.h>

#include <string>

#include "model/community.h"
#include "model/permissions.h"
#include "platform/clock.h"
#include "support/manual_clock.h"

namespace qv {
namespace {

// The bytes just tell the members apart. Nothing here signs or verifies, so they need not form a
// usable key.
PublicKey key(std::uint8_t tag) {
  PublicKey k;
  k.bytes.fill(tag);
  return k;
}

const PublicKey kOwner = key(0x01);
const PublicKey kPlain = key(0x02);    // no roles: Everyone only
const PublicKey kHelper = key(0x03);   // Helpers
const PublicKey kBoth = key(0x04);     // Helpers and Quiet
const PublicKey kQuiet = key(0x05);    // Quiet
const PublicKey kAdmin = key(0x06);    // Admin
const PublicKey kGhost = key(0x07);    // a role id that names no role
const PublicKey kListed = key(0x08);   // listed by key in the hidden channel
const PublicKey kTimedOut = key(0x09); // Helpers, timed out until kTimeoutEnd
const PublicKey kStranger = key(0x0A); // not a member

constexpr std::uint64_t kAdminRole = 2;
constexpr std::uint64_t kHelpers = 3;
constexpr std::uint64_t kQuietRole = 4;
// The end itself is outside the time-out: at 4999 the member is still restricted, at 5000 no
// longer.
constexpr std::int64_t kTimeoutEnd = 5000;
constexpr Permissions kEveryoneBits = VIEW_CHANNELS | SEND_MESSAGES | JOIN_VOICE | WATCH_STREAMS;

// A timeout_until of 0 means no time-out, as every clock value in these tests is at or after it.
Member member(std::set<std::uint64_t> roles, std::int64_t timeout_until = 0) {
  Member m;
  m.roles = std::move(roles);
  m.timeout_until = timeout_until;
  return m;
}

// Everyone applies to members without being listed in their role sets, which is why kPlain has an
// empty set and still holds kEveryoneBits. kGhost's role 99 is left undefined on purpose, and
// kStranger is left out of the members.
Policy make_policy() {
  Policy p;
  p.server_id = 1;
  p.owner = kOwner;
  p.revision = 1;
  p.name = "Weekend crew";
  p.roles[kEveryoneRole] = Role{kEveryoneRole, "Everyone", 0, kEveryoneBits};
  p.roles[kAdminRole] = Role{kAdminRole, "Admin", 2, ADMINISTRATOR};
  p.roles[kHelpers] = Role{kHelpers, "Helpers", 3, REACT_TO_MESSAGES | PIN_MESSAGES};
  p.roles[kQuietRole] = Role{kQuietRole, "Quiet", 4, 0};
  p.members[kOwner] = member({});
  p.members[kPlain] = member({});
  p.members[kHelper] = member({kHelpers});
  p.members[kBoth] = member({kHelpers, kQuietRole});
  p.members[kQuiet] = member({kQuietRole});
  p.members[kAdmin] = member({kAdminRole});
  p.members[kGhost] = member({99});
  p.members[kListed] = member({});
  p.members[kTimedOut] = member({kHelpers}, kTimeoutEnd);
  return p;
}

// Overrides are keyed by role id and hold the allowed bits first, the denied bits second. Swapping
// the two reverses the meaning of a test channel without any compile error.
Channel channel(std::map<std::uint64_t, ChannelOverride> overrides = {}) {
  Channel c;
  c.id = 10;
  c.name = "general";
  c.overrides = std::move(overrides);
  return c;
}

Channel hidden_channel(std::set<std::uint64_t> roles, std::set<PublicKey> members) {
  Channel c = channel();
  c.hidden = true;
  c.roles = std::move(roles);
  c.members = std::move(members);
  return c;
}

// Ties the order of the label table to the bit values: the label at index i belongs to bit i, so
// an entry cannot be moved or inserted without changing what stored permissions mean.
TEST(Permissions, LabelTable) {
  ASSERT_EQ(PERMISSION_LABELS.size(), 19u);
  Permissions all = 0;
  for (std::size_t i = 0; i < PERMISSION_LABELS.size(); ++i) {
    EXPECT_EQ(PERMISSION_LABELS[i].bit, std::uint64_t{1} << i);
    all |= static_cast<Permissions>(PERMISSION_LABELS[i].bit);
    // After index 11 the first twelve bits are gathered, and they must be exactly those a channel
    // can deal with. Bits 12 to 18 concern the server.
    if (i == 11) {
      EXPECT_EQ(all, CHANNEL_PERMISSIONS);
    }
  }
  EXPECT_EQ(all, ALL_PERMISSIONS);
  EXPECT_EQ(PERMISSION_LABELS[0].label, "View channels");
  EXPECT_EQ(PERMISSION_LABELS[11].label, "Moderate messages and events");
  // The escapes are the UTF-8 bytes of the middle dot. The space after \xB7 matters, because a
  // letter from a to f directly behind it would be read as part of the escape.
  EXPECT_EQ(PERMISSION_LABELS[18].label, "Administrator \xC2\xB7 all permissions");
  // 0x81 is bit 0, View, together with bit 7: what a timed-out member may keep.
  EXPECT_EQ(TIMEOUT_PERMISSIONS, 0x81u);
}

TEST(Permissions, ChannelChecks) {
  const Policy policy = make_policy();
  // The variants are copies, so the rows that use the plain policy are not affected by these
  // changes.
  Policy owner_timed_out = policy;
  owner_timed_out.members[kOwner].timeout_until = kTimeoutEnd;
  Policy everyone_admin = policy;
  everyone_admin.roles[kEveryoneRole].permissions |= ADMINISTRATOR;

  const Channel open = channel();
  // Helpers get in by role and kListed by key; every other plain member stays outside.
  const Channel hidden = hidden_channel({kHelpers}, {kListed});
  const Channel hidden_for_everyone = hidden_channel({kEveryoneRole}, {});
  // Everyone loses View but gains SHARE_FILES, and Helpers gain REACT_TO_MESSAGES. Both gains come
  // to nothing, since a member without View ends up with no bits in the channel.
  const Channel no_view = channel({{kEveryoneRole, {SHARE_FILES, VIEW_CHANNELS}}, {kHelpers, {REACT_TO_MESSAGES, 0}}});
  // Everyone's override is applied before those of the member's own roles. For kHelper, Send is
  // first taken away and then given back; kPlain has no role to restore it.
  const Channel everyone_denies_send = channel({{kEveryoneRole, {0, SEND_MESSAGES}}, {kHelpers, {SEND_MESSAGES, 0}}});
  const Channel everyone_allows_files = channel({{kEveryoneRole, {SHARE_FILES, 0}}, {kQuietRole, {0, SHARE_FILES}}});
  // Among a member's own roles an allow beats a deny, whatever the role ids. kBoth holds both
  // roles and may send, while kQuiet has the deny alone and may not.
  const Channel allow_and_deny = channel({{kHelpers, {SEND_MESSAGES, 0}}, {kQuietRole, {0, SEND_MESSAGES}}});

  // Policy, key and channel are references, so the objects named in the table have to outlive it.
  // The locals above and the constants at the top do.
  struct Case {
    const char* what;
    const Policy& policy;
    const PublicKey& key;
    const Channel& channel;
    Permissions requested;
    std::int64_t now;
    bool granted;
  };
  // A request is granted only if all its bits are held, so View with Send fails for a timed-out
  // member though View alone passes. Asking for no bits succeeds for everyone, even a stranger.
  // 0x80000 is bit 19, the first one past the table, and is refused even to the owner. A time-out
  // masks the result at the very end, so it binds the owner too and cannot add View where it was
  // missing.
  const Case cases[] = {
      {"no bits: member", policy, kPlain, open, 0, 0, true},
      {"no bits: stranger in a hidden channel", policy, kStranger, hidden, 0, 0, true},
      {"no bits: timed-out member", policy, kTimedOut, open, 0, 0, true},

      {"owner: everything in a hidden channel", policy, kOwner, hidden, ALL_PERMISSIONS, 0, true},
      {"owner: everything where overrides remove View", policy, kOwner, no_view, ALL_PERMISSIONS, 0, true},
      {"owner: no bit beyond the table", policy, kOwner, open, 0x80000, 0, false},
      {"owner: own time-out binds", owner_timed_out, kOwner, open, SEND_MESSAGES, 0, false},
      {"owner: own time-out leaves View", owner_timed_out, kOwner, open, VIEW_CHANNELS, 0, true},

      {"admin role: everything in an unlisted hidden channel", policy, kAdmin, hidden, ALL_PERMISSIONS, 0, true},
      {"admin role: everything where View is denied", policy, kAdmin, no_view, ALL_PERMISSIONS, 0, true},
      {"admin role: no bit beyond the table", policy, kAdmin, open, ALL_PERMISSIONS | 0x80000, 0, false},
      {"admin through Everyone", everyone_admin, kPlain, hidden, ALL_PERMISSIONS, 0, true},

      {"Everyone's bits count", policy, kPlain, open, kEveryoneBits, 0, true},
      {"no bit Everyone lacks", policy, kPlain, open, REACT_TO_MESSAGES, 0, false},
      {"own role adds to Everyone", policy, kHelper, open, SEND_MESSAGES | REACT_TO_MESSAGES, 0, true},
      {"unknown role id is ignored", policy, kGhost, open, SEND_MESSAGES, 0, true},
      {"unknown role id adds nothing", policy, kGhost, open, REACT_TO_MESSAGES, 0, false},
      {"stranger gets nothing", policy, kStranger, open, VIEW_CHANNELS, 0, false},

      {"hidden: unlisted member", policy, kPlain, hidden, VIEW_CHANNELS, 0, false},
      {"hidden: listed by key", policy, kListed, hidden, VIEW_CHANNELS | SEND_MESSAGES, 0, true},
      {"hidden: listed role", policy, kHelper, hidden, VIEW_CHANNELS | PIN_MESSAGES, 0, true},
      {"hidden: Everyone in the role set admits nobody", policy, kPlain, hidden_for_everyone, VIEW_CHANNELS, 0, false},
      {"hidden: nor members with other roles", policy, kHelper, hidden_for_everyone, VIEW_CHANNELS, 0, false},

      {"Everyone deny removes the bit", policy, kPlain, everyone_denies_send, SEND_MESSAGES, 0, false},
      {"role allow restores Everyone's deny", policy, kHelper, everyone_denies_send, SEND_MESSAGES, 0, true},
      {"Everyone allow adds a bit", policy, kPlain, everyone_allows_files, SHARE_FILES, 0, true},
      {"role deny removes Everyone's allow", policy, kQuiet, everyone_allows_files, SHARE_FILES, 0, false},
      {"override on a role not held changes nothing", policy, kPlain, allow_and_deny, SEND_MESSAGES, 0, true},
      {"one role allows, another denies: allowed", policy, kBoth, allow_and_deny, SEND_MESSAGES, 0, true},
      {"deny alone removes", policy, kQuiet, allow_and_deny, SEND_MESSAGES, 0, false},
      {"without View nothing is left", policy, kPlain, no_view, SHARE_FILES, 0, false},
      {"without View even a role allow is void", policy, kHelper, no_view, REACT_TO_MESSAGES, 0, false},

      {"timed out: View", policy, kTimedOut, open, VIEW_CHANNELS, 0, true},
      {"timed out: View and Watch", policy, kTimedOut, open, TIMEOUT_PERMISSIONS, kTimeoutEnd - 1, true},
      {"timed out: Send", policy, kTimedOut, open, SEND_MESSAGES, kTimeoutEnd - 1, false},
      {"timed out: View with Send", policy, kTimedOut, open, VIEW_CHANNELS | SEND_MESSAGES, kTimeoutEnd - 1, false},
      {"timed out: a role bit too", policy, kTimedOut, open, REACT_TO_MESSAGES, kTimeoutEnd - 1, false},
      {"time-out over at its end", policy, kTimedOut, open, SEND_MESSAGES | REACT_TO_MESSAGES, kTimeoutEnd, true},
      {"time-out keeps only bits held", policy, kTimedOut, no_view, VIEW_CHANNELS, 0, false},
  };
  for (const Case& c : cases) {
    ManualClock clock(c.now);
    EXPECT_EQ(c.policy.can(c.key, c.channel, c.requested, clock), c.granted) << c.what;
  }
}

TEST(Permissions, ServerChecksIgnoreChannelsAndTimeOuts) {
  const Policy policy = make_policy();
  EXPECT_EQ(server_permissions(policy, kPlain), kEveryoneBits);
  EXPECT_EQ(server_permissions(policy, kAdmin), ALL_PERMISSIONS);
  // The Everyone role covers members only, so a stranger gets none of its bits.
  EXPECT_EQ(server_permissions(policy, kStranger), 0u);

  struct Case {
    const PublicKey& key;
    Permissions requested;
    bool granted;
  };
  const Case cases[] = {
      {kOwner, ALL_PERMISSIONS, true},     {kOwner, 0x80000, false},
      {kStranger, 0, true},                {kStranger, VIEW_CHANNELS, false},
      {kAdmin, MANAGE_SERVER, true},       {kHelper, MANAGE_SERVER, false},
      {kHelper, PIN_MESSAGES | SEND_MESSAGES, true},
      {kTimedOut, REACT_TO_MESSAGES, true},  // time-outs only bind channel actions
      {kGhost, REACT_TO_MESSAGES, false},
  };
  for (const Case& c : cases) {
    // Without the cast the first key byte would be printed as a character instead of a number.
    EXPECT_EQ(policy.has_server_permission(c.key, c.requested), c.granted)
        << int(c.key.bytes[0]) << " " << std::hex << c.requested;
  }
}

}  // namespace
}  // namespace qv
