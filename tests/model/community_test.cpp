/*
 * Pins the byte layout of channels and policies and the values that new ones start with. Sample
 * records are paired with bytes written by hand, and the tests encode them, decode them, then
 * damage the bytes at known offsets to see which error the reader gives. Those offsets are sums of
 * field sizes, so changing a sample record can move them. The creation tests predict ids from a
 * second random source with the same seed and take the time from a manual clock.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "crypto/random.h"
#include "model/community.h"
#include "model/now.h"
#include "model/signed_bytes.h"
#include "platform/clock.h"
#include "support/hex.h"
#include "support/keys.h"
#include "support/manual_clock.h"
#include "support/seeded_random.h"

namespace qv {
namespace {

using test::hex;
using test::key_from_hex;

// Valid curve points (the base point and a low one, which sorts first), and 32 bytes that are
// no point at all.
const PublicKey kBase = key_from_hex(test::kBasePointHex);
const PublicKey kLow = key_from_hex(test::kLowPointHex);
const Bytes kNoPoint = hex(test::kNoPointHex);

// The parts are views. Temporaries such as hex(...) live until the end of the full expression
// holding the call, and the bytes are copied before then.
Bytes join(std::initializer_list<ByteSpan> parts) {
  Bytes out;
  for (ByteSpan p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A channel with every field set, and its bytes written out by hand.
Channel sample_channel() {
  Channel c;
  c.id = 300;
  c.kind = ChannelKind::Voice;
  c.name = "Lobby";
  c.position = 2;
  c.hidden = true;
  // Roles and overrides are set with 5 first, yet the bytes list role 1 before 5 and override 0
  // before 5: the record is written in key order.
  c.roles = {5, 1};
  c.overrides[5] = {MODERATE, 0};
  c.overrides[0] = {SEND_MESSAGES, REACT_TO_MESSAGES};
  return c;
}
const char* const kChannelHex = "AC 02 01 05 4C6F62627900 02 01 02 01 05 00 02 0002 04 05 8010 00";
// Offsets into the bytes above: the id 300 fills 0 and 1, the kind is at 2, the name's length and
// five letters take 3 to 8, and a 00 stands at 9 before the position. A longer id or name in the
// sample would shift what follows it.
constexpr std::size_t kKindAt = 2;
constexpr std::size_t kPositionAt = 10;
constexpr std::size_t kHiddenAt = 11;

Policy sample_policy() {
  Policy p;
  p.server_id = 7;
  p.owner = kBase;
  p.revision = 1;
  p.name = "Crew";
  p.colour = 3;
  p.roles[0] = Role{0, "All", 0, 0x3FF};
  Member m;
  m.profile = Profile{"Ash", 10, ""};
  m.roles = {2};
  m.timeout_until = -1;
  m.joined_at = 1000;
  m.grant_digest.fill(0xAB);
  p.members[kBase] = m;
  p.bans[kLow] = "Bo";
  return p;
}
// Signed times are zigzag varints: -1 becomes 1, and 1000 becomes 2000, written D0 0F because 15
// times 128 plus 80 is 2000. The role's FF 07 is a plain varint, 7 times 128 plus 127, or 0x3FF.
Bytes sample_policy_bytes() {
  return join({hex("07"), kBase.bytes, hex("01 0443726577 03"),
               hex("01 00 00 03416C6C 00 FF07"),
               hex("01"), kBase.bytes, hex("03417368 0A 00 01 02 01 D00F ABABABABABABABABABABABABABABABAB"),
               hex("01"), kLow.bytes, hex("02426F"), hex("00")});
}

TEST(Channel, RecordLayoutAndRoundTrip) {
  const Channel c = sample_channel();
  EXPECT_EQ(to_bytes(c), hex(kChannelHex));
  EXPECT_EQ(*from_bytes<Channel>(hex(kChannelHex)), c);

  Channel with_members = c;
  // Spaces at both ends and a U+202E direction mark must come back untouched: the layout neither
  // trims nor filters text.
  with_members.topic = " spaced \xE2\x80\xAE topic ";
  with_members.members = {kBase, kLow};
  const auto back = from_bytes<Channel>(to_bytes(with_members));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, with_members);
  EXPECT_NE(*back, c);
}

TEST(Channel, RefusedBytes) {
  struct Case {
    const char* what;
    Bytes bytes;
    DecodeErrorKind kind;
  };
  const Bytes good = hex(kChannelHex);
  const auto patched = [&](std::size_t at, std::uint8_t value) {
    Bytes b = good;
    b[at] = value;
    return b;
  };
  // Replaces drop bytes with a run of another length, needed because a larger varint makes the
  // record longer.
  const auto spliced = [&](std::size_t at, std::size_t drop, const Bytes& insert) {
    Bytes b(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(at));
    b.insert(b.end(), insert.begin(), insert.end());
    b.insert(b.end(), good.begin() + static_cast<std::ptrdiff_t>(at + drop), good.end());
    return b;
  };
  // Overrides start after the empty member set; the Everyone override's allow comes first.
  const std::size_t allow_at = good.size() - 6;
  // The record ends in 02 04 05 80 10 00, so six from the end is the allow value of override 0.
  // The assert stops the test if the layout moves, before a splice hits another field.
  ASSERT_EQ(good[allow_at], 0x02);
  Bytes bad_member = good;
  bad_member[kHiddenAt + 4] = 0x01;  // one member follows...
  bad_member.insert(bad_member.begin() + static_cast<std::ptrdiff_t>(kHiddenAt + 5), kNoPoint.begin(),
                    kNoPoint.end());  // ...and it is no point
  // 80 80 04 is 4 times 2^14, or 65,536, one above 16 bits, and 80 80 80 80 10 is 2^32. An unknown
  // kind and a bad key both end as Custom, while bools and varints have error kinds of their own.
  const Case cases[] = {
      {"kind 2", patched(kKindAt, 0x02), DecodeErrorKind::Custom},
      {"hidden byte 2", patched(kHiddenAt, 0x02), DecodeErrorKind::BadBool},
      {"position 65,536", spliced(kPositionAt, 1, hex("808004")), DecodeErrorKind::BadVarint},
      {"allow needing 33 bits", spliced(allow_at, 1, hex("8080808010")), DecodeErrorKind::BadVarint},
      {"member key off the curve", bad_member, DecodeErrorKind::Custom},
      {"cut short", Bytes(good.begin(), good.end() - 1), DecodeErrorKind::UnexpectedEnd},
  };
  for (const Case& c : cases) {
    const auto r = from_bytes<Channel>(c.bytes);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind, c.kind) << c.what;
  }
  // The largest values that do fit.
  const auto widest = from_bytes<Channel>(spliced(kPositionAt, 1, hex("FFFF03")));
  ASSERT_TRUE(widest);
  EXPECT_EQ(widest->position, 65535);
}

TEST(Channel, MakeGivesAVisibleChannelWithNoOverrides) {
  SeededRandom random(Bytes32{});
  SeededRandom same(Bytes32{});
  const std::string name = "general";
  const Channel c = Channel::make(ChannelKind::Text, name, 4, random);
  Channel expected;
  // The twin source has the same seed, so this draw matches the one inside make as long as make
  // draws nothing before the id. Fields not set here must equal a new Channel's defaults, since
  // whole records are compared.
  expected.id = random_id(same);
  expected.kind = ChannelKind::Text;
  expected.name = "general";
  expected.position = 4;
  EXPECT_EQ(c, expected);
  EXPECT_NE(c.id, 0u);
  EXPECT_NE(Channel::make(ChannelKind::Voice, "voice", 0, random).id, 0u);
}

TEST(Policy, RecordLayoutAndRoundTrip) {
  const Policy p = sample_policy();
  const Bytes bytes = sample_policy_bytes();
  EXPECT_EQ(to_bytes(p), bytes);
  EXPECT_EQ(bytes.back(), 0x00);  // no mailbox address
  EXPECT_EQ(*from_bytes<Policy>(bytes), p);

  Policy with_mailbox = p;
  with_mailbox.mailbox_url = "https://m.example";
  const Bytes mb = to_bytes(with_mailbox);
  // Everything before the final tag stays the same; the 00 gives way to 19 bytes: tag 01, length
  // 11 in hex, and 17 characters.
  EXPECT_EQ(Bytes(mb.begin(), mb.begin() + static_cast<std::ptrdiff_t>(bytes.size() - 1)),
            Bytes(bytes.begin(), bytes.end() - 1));
  EXPECT_EQ(Bytes(mb.end() - 19, mb.end()), join({hex("01 11"), as_bytes("https://m.example")}));
  EXPECT_EQ(*from_bytes<Policy>(mb), with_mailbox);
}

TEST(Policy, SignedBytesAreTheRecordUnderTheServerLabel) {
  const Policy p = sample_policy();
  // Both labels carry a length byte, 0C for 12 and 06 for 6; the record follows them without one.
  const Bytes expected = join({hex("0C"), as_bytes("Quorveline/1"), hex("06"), as_bytes("server"), to_bytes(p)});
  EXPECT_EQ(p.signed_bytes(), expected);
}

TEST(Policy, ReaderKeepsWhatTheLayoutAllowsAndOrdersIt) {
  // A role stored under a key other than its id decodes; validation refuses it later.
  Bytes b = sample_policy_bytes();
  // Server id 1, owner key 32, revision 1, name with its length 5, colour 1, role count 1: the
  // role's map key sits at 41, and its own id is the byte after it.
  const std::size_t role_key_at = 1 + 32 + 1 + 5 + 1 + 1;
  ASSERT_EQ(b[role_key_at], 0x00);
  b[role_key_at] = 0x05;
  const auto mismatched = from_bytes<Policy>(b);
  ASSERT_TRUE(mismatched);
  EXPECT_EQ(mismatched->roles.at(5).id, 0u);

  // Bans out of order and a repeated key: an ordered map holding the later value.
  const Bytes full = sample_policy_bytes();
  // Cuts the mailbox tag, the ban's 3 name bytes, its key and the ban count, so that another ban
  // list can be put in their place.
  const Bytes head(full.begin(), full.end() - 1 - 3 - 32 - 1);
  const Bytes unordered =
      join({head, hex("03"), kBase.bytes, hex("01 58"), kLow.bytes, hex("01 41"), kLow.bytes, hex("01 42"), hex("00")});
  const auto decoded = from_bytes<Policy>(unordered);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->bans, (std::map<PublicKey, std::string>{{kLow, "B"}, {kBase, "X"}}));
  // Three entries went in and two come out, kLow first, so encoding a decoded record need not give
  // back the bytes that were read.
  EXPECT_EQ(to_bytes(*decoded), join({head, hex("02"), kLow.bytes, hex("01 42"), kBase.bytes, hex("01 58"), hex("00")}));
}

TEST(Policy, KeysOffTheCurveFailTheWholeRecord) {
  const Bytes good = sample_policy_bytes();
  // The 10 is the whole role section, its count byte and 9 bytes of role, and the last 1 is the
  // member count, which puts the key at 51.
  const std::size_t member_key_at = 1 + 32 + 1 + 5 + 1 + 10 + 1;
  const std::size_t ban_key_at = good.size() - 1 - 3 - 32;
  for (const std::size_t at : {std::size_t{1}, member_key_at, ban_key_at}) {
    Bytes b = good;
    // Confirms that a known key stands at the offset, so the copy below replaces exactly one key
    // and the error can only come from that.
    ASSERT_TRUE(std::equal(b.begin() + static_cast<std::ptrdiff_t>(at),
                           b.begin() + static_cast<std::ptrdiff_t>(at + 32),
                           at == ban_key_at ? kLow.bytes.begin() : kBase.bytes.begin()));
    std::copy(kNoPoint.begin(), kNoPoint.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    const auto r = from_bytes<Policy>(b);
    ASSERT_FALSE(r) << at;
    EXPECT_EQ(r.error().kind, DecodeErrorKind::Custom) << at;
  }
}

TEST(Policy, NewBaseHasTheDefaultRolesAndTheOwnerAlone) {
  const PublicKey owner = kLow;
  const Profile profile{"Nova", 0, "hello"};
  SeededRandom random(Bytes32{});
  SeededRandom same(Bytes32{});
  ManualClock clock(1'700'000'000'123);

  const Policy p = Policy::new_base(owner, profile, "Weekend crew", 4, random, clock);

  EXPECT_EQ(p.server_id, random_id(same));
  EXPECT_EQ(p.owner, owner);
  EXPECT_EQ(p.revision, 1u);
  EXPECT_EQ(p.name, "Weekend crew");
  EXPECT_EQ(p.colour, 4);
  // Each map key repeats the role's id. The masks share no bits: 0x3FF fills bits 0 to 9, 0x3C00
  // bits 10 to 13, and 0x40000 is bit 18.
  const std::map<std::uint64_t, Role> roles = {
      {0, Role{0, "Everyone", 0, 0x3FF}},
      {1, Role{1, "Moderator", 1, 0x3C00}},
      {2, Role{2, "Admin", 2, 0x40000}},
  };
  EXPECT_EQ(p.roles, roles);
  // Only the profile and the join time are set, so the owner's other member fields must equal the
  // defaults.
  Member owner_member;
  owner_member.profile = profile;
  owner_member.joined_at = 1'700'000'000'123;
  EXPECT_EQ(p.members, (std::map<PublicKey, Member>{{owner, owner_member}}));
  EXPECT_TRUE(p.bans.empty());
  EXPECT_FALSE(p.mailbox_url);
  EXPECT_TRUE(p.validate()) << p.validate().error().message;
}

TEST(Now, ClockBefore1970ReadsZero) {
  // One day before the epoch: the reading is held at 0 instead of going negative, and the join
  // stamp follows it.
  ManualClock before(-86'400'000);
  EXPECT_EQ(now_ms(before), 0);
  EXPECT_EQ(stamp_with_now(Profile{"Nova", 0, ""}, before).joined_at, 0);
  ManualClock after(1'234);
  EXPECT_EQ(now_ms(after), 1'234);
  // The system clock of any machine running this.
  EXPECT_GT(now_ms(system_clock()), 1'600'000'000'000);
}

}  // namespace
}  // namespace qv
