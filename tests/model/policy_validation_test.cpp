/*
 * Checks that Policy::validate and Channel::validate accept values at a limit, refuse the ones
 * just past it, and report the expected message. Each table row starts from a valid base object,
 * applies one small change and passes the outcome to expect_result, where an empty expected string
 * means valid. Rows that break two rules at once pin the order of the checks, because the message
 * shows which rule was reached first. The helpers build keys, members, bans and roles from
 * separate number ranges, so filling one collection to its limit does not break another rule by
 * accident.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "model/community.h"
#include "model/mailbox_url.h"
#include "support/seeded_random.h"

namespace qv {
namespace {

// These texts are compared in full, so an edit to the wording or to the en dash here must match
// what validation returns. A message can cover more than its words suggest: revision 0 also yields
// this one, and channel id 0 yields kChannelName.
const std::string kServerName = "Choose a server name of 1–48 characters";
const std::string kMemberList = "Invalid member list";
const std::string kBanList = "Invalid ban list";
// kRoles is for the role collection as a whole, its size or a lost role 0, while kRole is for a
// single bad entry.
const std::string kRoles = "Invalid roles";
const std::string kRole = "Invalid role";
const std::string kMembership = "Invalid membership";
const std::string kChannelName = "Channel names need 1–40 characters";
const std::string kTopic = "Topics can be up to 160 characters";
const std::string kUnknown = "Unknown channel member or role";
const std::string kChannelPermissions = "Invalid channel permissions";

// The unit may be several bytes long, so a count of characters can differ from the byte length:
// 160 copies of a two-byte letter give 320 bytes.
std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// Distinct keys by number; validation never asks whether they are curve points.
PublicKey key(std::size_t n) {
  PublicKey k;
  k.bytes.fill(0x11);
  // The number is stored low byte first, so key(500), 0x1F4, starts with 0xF4, 0x01. Numbers from
  // 65536 up would repeat earlier keys.
  k.bytes[0] = static_cast<std::uint8_t>(n);
  k.bytes[1] = static_cast<std::uint8_t>(n >> 8);
  return k;
}
// Numbers 0 and 1 are taken by these two, which is why add_members counts from 2.
const PublicKey kOwner = key(0);
const PublicKey kMember = key(1);

// Must stay valid as it stands, since each case relies on its own change being the only reason for
// a failure.
Policy base_policy() {
  Policy p;
  p.server_id = 42;
  p.owner = kOwner;
  p.revision = 3;
  p.name = "Weekend crew";
  // The map key and the id inside the role have to agree; a mismatch is refused as kRole.
  p.roles[0] = Role{0, "Everyone", 0, 0x3FF};
  p.roles[1] = Role{1, "Moderator", 1, 0x3C00};
  p.members[kOwner].profile = Profile{"Nova", 0, ""};
  p.members[kMember].profile = Profile{"Milo", 1, "hi"};
  // A member may list only roles that exist, and never role 0, so this depends on role 1 above.
  p.members[kMember].roles = {1};
  return p;
}

// The total includes the owner and member already present: 128 adds keys 2 to 127. Avatar index 11
// is accepted while 12 is refused.
void add_members(Policy& p, std::size_t total) {
  for (std::size_t n = 2; p.members.size() < total; ++n) p.members[key(n)].profile = Profile{"Pip", 11, ""};
}
// Starting at 1000 keeps banned keys apart from member keys, as a banned member would fail with
// kMembership instead of testing the ban limit.
void add_bans(Policy& p, std::size_t total) {
  for (std::size_t n = 1000; p.bans.size() < total; ++n) p.bans[key(n)] = "Gone";
}
// Ids start at 10, leaving low ids such as 5 free for cases that add one role of their own.
void add_roles(Policy& p, std::size_t total) {
  for (std::uint64_t id = 10; p.roles.size() < total; ++id) p.roles[id] = Role{id, "Role", 0, 0};
}

void expect_result(const Status& s, const std::string& error, const char* what) {
  if (error.empty()) {
    EXPECT_TRUE(s) << what << ": " << s.error().message;
  } else {
    // ASSERT leaves only this helper, so error() is not read from a success and the caller's loop
    // goes on to its next case.
    ASSERT_FALSE(s) << what;
    EXPECT_EQ(s.error().message, error) << what;
  }
}

TEST(PolicyValidate, EachLimitAtItsBoundary) {
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // 5 scalars
  struct Case {
    const char* what;
    std::function<void(Policy&)> change;
    std::string error;  // empty: valid
  };
  // Lengths count Unicode scalar values, not bytes or UTF-16 units: 47 letters plus one four-byte
  // emoji make 48 and pass, while 44 plus the five-scalar family make 49 and fail. In the last
  // row, role 5 has both a wrong id and an empty name, yet the oversized list is reported first.
  const Case cases[] = {
      {"the base policy", [](Policy&) {}, ""},
      {"48-character name", [](Policy& p) { p.name = repeat("x", 48); }, ""},
      {"49-character name", [](Policy& p) { p.name = repeat("x", 49); }, kServerName},
      {"48 with a character outside the BMP", [](Policy& p) { p.name = repeat("x", 47) + "\xF0\x9F\x98\x80"; }, ""},
      {"an emoji of five scalar values counts five", [&](Policy& p) { p.name = repeat("x", 44) + family; }, kServerName},
      {"leading space", [](Policy& p) { p.name = " crew"; }, kServerName},
      {"right-to-left override", [](Policy& p) { p.name = "crew\xE2\x80\xAE" "x"; }, kServerName},
      {"revision 0", [](Policy& p) { p.revision = 0; }, kServerName},

      {"owner missing", [](Policy& p) { p.members.erase(kOwner); }, kMemberList},
      {"no members at all", [](Policy& p) { p.members.clear(); }, kMemberList},
      {"128 members", [](Policy& p) { add_members(p, 128); }, ""},
      {"129 members", [](Policy& p) { add_members(p, 129); }, kMemberList},

      {"512 bans", [](Policy& p) { add_bans(p, 512); }, ""},
      {"513 bans", [](Policy& p) { add_bans(p, 513); }, kBanList},
      {"ban with an empty name", [](Policy& p) { p.bans[key(500)] = ""; }, kBanList},
      {"ban with a 33-character name", [](Policy& p) { p.bans[key(500)] = repeat("b", 33); }, kBanList},

      {"48 roles", [](Policy& p) { add_roles(p, 48); }, ""},
      {"49 roles", [](Policy& p) { add_roles(p, 49); }, kRoles},
      {"no Everyone", [](Policy& p) { p.roles.erase(0); }, kRoles},
      {"role under another key", [](Policy& p) { p.roles[5] = Role{6, "Six", 0, 0}; }, kRole},
      {"role named with 33 characters", [](Policy& p) { p.roles[5] = Role{5, repeat("r", 33), 0, 0}; }, kRole},
      {"role with an empty name", [](Policy& p) { p.roles[5] = Role{5, "", 0, 0}; }, kRole},
      {"role bits 0x80000", [](Policy& p) { p.roles[5] = Role{5, "Five", 0, 0x80000}; }, kRole},
      {"role bits 0x7FFFF", [](Policy& p) { p.roles[5] = Role{5, "Five", 0, 0x7FFFF}; }, ""},
      {"colours are not bounded", [](Policy& p) { p.colour = 200; p.roles[1].colour = 9; }, ""},

      {"member holds Everyone", [](Policy& p) { p.members[kMember].roles.insert(0); }, kMembership},
      {"member holds an unknown role", [](Policy& p) { p.members[kMember].roles.insert(7); }, kMembership},
      {"member is banned", [](Policy& p) { p.bans[kMember] = "Milo"; }, kMembership},
      {"owner is banned", [](Policy& p) { p.bans[kOwner] = "Nova"; }, kMembership},
      {"member profile's avatar", [](Policy& p) { p.members[kMember].profile.avatar_index = 12; }, "Invalid profile"},
      {"member profile's name", [](Policy& p) { p.members[kMember].profile.display_name = ""; },
       "Choose a display name of 1–32 characters"},

      {"server name before members", [](Policy& p) { p.revision = 0; p.members.clear(); }, kServerName},
      {"bans before roles", [](Policy& p) { p.bans[key(500)] = ""; p.roles.clear(); }, kBanList},
      {"role list before each role", [](Policy& p) { add_roles(p, 49); p.roles[5] = Role{6, "", 0, 0}; }, kRoles},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps one change from leaking into the next.
    Policy p = base_policy();
    c.change(p);
    expect_result(p.validate(), c.error, c.what);
  }
}

TEST(PolicyValidate, MailboxAddressIsCheckedFirst) {
  const std::string url = "https://mailbox.example/";
  // The expected error is taken from the URL check itself, so this test holds even if its wording
  // changes.
  const Status check = check_mailbox_base_url(url);
  ASSERT_FALSE(check) << "a trailing slash should be refused";

  Policy p = base_policy();
  p.mailbox_url = url;
  // The revision and member list are broken too, so a mailbox check that ran later would surface a
  // different error.
  p.revision = 0;
  p.members.clear();
  const Status s = p.validate();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), check.error());
}

TEST(ChannelValidate, EachLimitAtItsBoundary) {
  struct Case {
    const char* what;
    std::function<void(Channel&)> change;
    std::string error;
  };
  // Topics are looser than names: outer spaces and the override character U+202E pass, but control
  // characters do not. That literal is split before "b" because b is a hex digit and would
  // otherwise extend the \xAE escape. Role 0 is allowed in a channel's role set, though a member
  // may not hold it.
  const Case cases[] = {
      {"the base channel", [](Channel&) {}, ""},
      {"id 0", [](Channel& c) { c.id = 0; }, kChannelName},
      {"40-character name", [](Channel& c) { c.name = repeat("c", 40); }, ""},
      {"41-character name", [](Channel& c) { c.name = repeat("c", 41); }, kChannelName},
      {"name ending in a space", [](Channel& c) { c.name = "general "; }, kChannelName},

      {"160-character topic", [](Channel& c) { c.topic = repeat("\xC3\xA9", 160); }, ""},
      {"161-character topic", [](Channel& c) { c.topic = repeat("t", 161); }, kTopic},
      {"topic with a tab", [](Channel& c) { c.topic = "a\tb"; }, kTopic},
      {"topic with U+0080", [](Channel& c) { c.topic = "a\xC2\x80"; }, kTopic},
      {"topic with spaces at the ends and a bidi mark", [](Channel& c) { c.topic = " a\xE2\x80\xAE" "b "; }, ""},

      {"listed member", [](Channel& c) { c.hidden = true; c.members = {kMember}; }, ""},
      {"listed key that is not a member", [](Channel& c) { c.hidden = true; c.members = {key(9)}; }, kUnknown},
      {"listed role that does not exist", [](Channel& c) { c.hidden = true; c.roles = {4}; }, kUnknown},
      {"Everyone in the role set", [](Channel& c) { c.hidden = true; c.roles = {0, 1}; }, ""},

      {"empty override", [](Channel& c) { c.overrides[1] = {}; }, ""},
      {"every channel bit", [](Channel& c) { c.overrides[0] = {0xFFF, 0}; }, ""},
      {"allow Invite members", [](Channel& c) { c.overrides[0] = {INVITE_MEMBERS, 0}; }, kChannelPermissions},
      {"deny Invite members", [](Channel& c) { c.overrides[1] = {0, INVITE_MEMBERS}; }, kChannelPermissions},
      {"allow and deny one bit", [](Channel& c) { c.overrides[1] = {SPEAK, SPEAK | GO_LIVE}; }, kChannelPermissions},
      {"override on an unknown role", [](Channel& c) { c.overrides[3] = {}; }, kChannelPermissions},

      {"name before topic", [](Channel& c) { c.name = ""; c.topic = "\n"; }, kChannelName},
      {"sets before overrides", [](Channel& c) { c.roles = {8}; c.overrides[8] = {}; }, kUnknown},
  };
  // Supplies the members and roles that channel entries are looked up in: key 1 and roles 0 and 1
  // resolve, while key 9 and roles 3, 4 and 8 do not.
  const Policy policy = base_policy();
  SeededRandom random(Bytes32{});
  for (const Case& c : cases) {
    Channel channel = Channel::make(ChannelKind::Text, "general", 0, random);
    c.change(channel);
    expect_result(channel.validate(policy), c.error, c.what);
  }
}

}  // namespace
}  // namespace qv
