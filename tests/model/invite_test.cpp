/*
 * Checks how invites are written as join links and how parse_invite reads or refuses them. A
 * sample invite is varied field by field and encoded with correct check bytes, so that a refusal
 * comes from the field in question; link_over does the same for payloads the encoder cannot
 * produce. Parsing runs against a manual clock, which makes the expiry limits exact to the
 * millisecond. The last tests try single-character changes and every shorter cut of one code, then
 * a clock set before 1970.
 */
#include "model/invite.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "crypto/ed25519.h"
#include "crypto/hash.h"
#include "crypto/random.h"
#include "encoding/base64url.h"
#include "model/join_link.h"
#include "support/hex.h"
#include "support/manual_clock.h"
#include "support/seeded_random.h"

namespace qv {
namespace {

using test::hex;

constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr std::int64_t kHourMs = 3'600'000;
// The longest time ahead that parse_invite accepts, 691,200,000 ms. An invite ending exactly this
// far from now passes, and one ending a millisecond later is refused.
constexpr std::int64_t kEightDaysMs = 8 * 24 * kHourMs;

SocketAddress loopback(std::uint16_t port) { return SocketAddress::v4({127, 0, 0, 1}, port); }

Invite sample_invite() {
  // The fixed seed gives the same invite on every call. The fields draw from one generator in
  // turn, so reordering the draws changes their values.
  SeededRandom random(Bytes32{7});
  Invite invite;
  invite.server_id = random_id(random);
  invite.owner = SigningKey::generate(random).public_key();
  invite.addresses = {loopback(47001), loopback(47002)};
  random.fill(invite.token);
  invite.expires = kNow + 24 * kHourMs;
  random.fill(invite.rendezvous_key);
  return invite;
}

Bytes concat(std::initializer_list<ByteSpan> parts) {
  Bytes out;
  for (ByteSpan part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// An app link over any payload, with correct check bytes, for payloads encode_invite cannot
// make.
std::string link_over(const Bytes& payload) {
  // The check bytes are the start of the payload's hash. They go behind the payload and are
  // encoded with it, so they need no separator in the link.
  const Bytes32 hash = blake3_hash(payload);
  return "quorveline://join/" +
         base64url_encode(concat({payload, ByteSpan(hash).first(kInviteCheckBytes)}));
}

Bytes legacy_bytes(const Invite& invite) {
  Bytes bytes = to_bytes(invite);
  // Cutting the end off works because the rendezvous key is the last field and has no length in
  // front. A field added after it would make this remove the wrong bytes.
  bytes.resize(bytes.size() - sizeof invite.rendezvous_key);
  return bytes;
}

std::string code_of(const Invite& invite) {
  return encode_invite(invite).substr(kAppJoinPrefix.size());
}

class InviteParse : public ::testing::Test {
 protected:
  Result<Invite> parse(std::string_view text) { return parse_invite(text, clock_); }

  ManualClock clock_{kNow};
};

TEST(Invite, LayoutAndCode) {
  Invite invite = sample_invite();
  invite.server_id = 300;
  invite.addresses = {loopback(443)};
  invite.expires = 64;
  const Bytes expected =
      concat({hex("AC02"), invite.owner.bytes, hex("01 00 7F000001 BB03"), invite.token,
              hex("8001"), invite.rendezvous_key});
  EXPECT_EQ(to_bytes(invite), expected);
  EXPECT_EQ(encode_invite(invite), link_over(expected));

  // The older form is the same without the rendezvous key; its reader leaves the key unread.
  auto legacy = read_legacy_invite(expected);
  ASSERT_TRUE(legacy);
  // The 32 unread bytes are the rendezvous key, handed back as the rest and not reported as an
  // error.
  EXPECT_EQ(legacy->rest.size(), 32u);
  Invite without_key = invite;
  without_key.rendezvous_key = {};
  EXPECT_EQ(legacy->value, without_key);
}

TEST_F(InviteParse, RoundTripsThroughEveryLinkForm) {
  const Invite invite = sample_invite();
  const std::string code = code_of(invite);
  const std::string web = web_join_link(invite);
  EXPECT_EQ(web, std::string(kWebAppAddress) + "/app/#join/" + code);

  // The web form is accepted on a local http address with a port as well, and leading zeros in the
  // port do no harm: 00443 reads as 443. All four must strip to the same code.
  const std::string links[] = {
      encode_invite(invite),
      web,
      "http://127.0.0.1:8080/app/#join/" + code,
      "http://127.0.0.1:00443/app/#join/" + code,
  };
  for (const std::string& link : links) {
    EXPECT_TRUE(is_join_link(link)) << link;
    EXPECT_EQ(strip_join_prefix(link), code) << link;
    auto parsed = parse(link);
    ASSERT_TRUE(parsed) << link << ": " << parsed.error().message;
    EXPECT_EQ(*parsed, invite) << link;
  }

  // Pasted with white space around it, Unicode's included.
  auto padded = parse(" \t\r\n" + web + "\n\u00A0\u2028\u3000 ");
  ASSERT_TRUE(padded) << padded.error().message;
  EXPECT_EQ(*padded, invite);
}

TEST_F(InviteParse, Accepted) {
  struct Case {
    const char* what;
    Invite invite;
  };
  std::vector<Case> cases;
  const Invite base = sample_invite();

  Invite no_addresses = base;  // reachable through its rendezvous key
  no_addresses.addresses.clear();
  cases.push_back({"no address, rendezvous key", no_addresses});

  Invite twelve = base;
  twelve.addresses.clear();
  // Twelve is the most that passes; the refusals below try 13.
  for (std::uint16_t port = 1; port <= 12; ++port) twelve.addresses.push_back(loopback(port));
  cases.push_back({"12 addresses", twelve});

  Invite last_moment = base;
  last_moment.expires = kNow + kEightDaysMs;
  cases.push_back({"ends exactly 8 days from now", last_moment});

  Invite soon = base;
  soon.expires = kNow + 1;
  cases.push_back({"ends in a millisecond", soon});

  Invite extremes = base;
  // All 64 bits set takes the longest varint, ten bytes of up to seven bits each.
  extremes.server_id = ~std::uint64_t{0};
  cases.push_back({"largest server id", extremes});

  for (const Case& c : cases) {
    auto parsed = parse(encode_invite(c.invite));
    ASSERT_TRUE(parsed) << c.what << ": " << parsed.error().message;
    EXPECT_EQ(*parsed, c.invite) << c.what;
  }
}

TEST_F(InviteParse, LegacyFormHasZeroRendezvousKey) {
  const Invite invite = sample_invite();
  // The check bytes are computed over the shortened payload, so the older form gets past them and
  // is judged by its content.
  auto parsed = parse(link_over(legacy_bytes(invite)));
  ASSERT_TRUE(parsed) << parsed.error().message;
  Invite expected = invite;
  expected.rendezvous_key = {};
  EXPECT_EQ(*parsed, expected);
  // Written again it is a current invite with a zero key, and reads back the same.
  EXPECT_EQ(parse(encode_invite(*parsed)), parsed);
}

TEST_F(InviteParse, Refusals) {
  struct Case {
    const char* what;
    std::string text;
    std::string message;
  };
  const Invite base = sample_invite();
  const std::string code = code_of(base);
  const std::string app = "quorveline://join/";
  // Changes a copy of the base invite and encodes it afresh. The check bytes therefore match the
  // changed record, and the refusal must come from the rule that the change breaks.
  const auto with = [&](auto change) {
    Invite invite = base;
    change(invite);
    return encode_invite(invite);
  };

  std::string spaced = code;
  spaced.insert(code.size() / 2, " ");
  const Bytes record = to_bytes(base);
  // The owner key follows the server id; this one has no point on the curve.
  const std::size_t key_at = to_bytes(base.server_id).size();
  // Swaps in 32 other key bytes and keeps the rest of the record, so the length and the later
  // fields still read correctly.
  const Bytes not_a_point =
      concat({ByteSpan(record).first(key_at),
              hex("0200000000000000000000000000000000000000000000000000000000000000"),
              ByteSpan(record).subspan(key_at + 32)});
  Invite legacy_no_address = base;
  legacy_no_address.addresses.clear();
  Bytes trailing = record;
  trailing.push_back(0);

  // The messages also fix the order of the checks. 1201 characters are too long even when they are
  // all "=", so length comes before alphabet, while 1200 are decoded and then fail the check
  // bytes. Seven characters decode to 5 bytes and ten to 7, which is why two rows with spare bits
  // set get different messages. An expiry of INT64_MIN must count as expired, although subtracting
  // the current time from it would overflow.
  const Case cases[] = {
      {"empty", "", "Paste a Quorveline invite link"},
      {"white space only", " \n ", "Paste a Quorveline invite link"},
      {"bare code", code, "Paste a Quorveline invite link"},
      {"capitals", "QUORVELINE://JOIN/" + code, "Paste a Quorveline invite link"},
      {"port 0", "http://127.0.0.1:0/app/#join/" + code, "Paste a Quorveline invite link"},
      {"empty port", "http://127.0.0.1:/app/#join/" + code, "Paste a Quorveline invite link"},
      {"port 65536", "http://127.0.0.1:65536/app/#join/" + code, "Paste a Quorveline invite link"},

      {"1201 characters", app + std::string(1201, 'A'), "Invite is too long"},
      {"1201 characters of anything", app + std::string(1201, '='), "Invite is too long"},

      {"space inside", app + spaced, "Invalid invite code"},
      {"padding", app + code + "=", "Invalid invite code"},
      {"padded group", app + "AAAAAAAAAA==", "Invalid invite code"},
      {"standard alphabet +", app + "AAAA+AAA", "Invalid invite code"},
      {"standard alphabet /", app + "AAAA/AAA", "Invalid invite code"},
      {"1 character", app + "A", "Invalid invite code"},
      {"5 characters", app + "AAAAA", "Invalid invite code"},
      {"spare bits set, 5 bytes", app + "AAAAAAB", "Incomplete invite"},
      {"spare bits set, 8 bytes", app + "AAAAAAAAAAB", "Incomplete invite. Copy the entire code"},
      {"spare bits set, 7 bytes", app + "AAAAAAAAAB", "Incomplete invite. Copy the entire code"},
      // An overlong encoding of a space is no white space, so it stays on the code.
      {"overlong space after", encode_invite(base) + "\xC0\xA0", "Invalid invite code"},

      {"no code", app, "Incomplete invite"},
      {"2 characters", app + "AA", "Incomplete invite"},
      {"3 characters", app + "AAA", "Incomplete invite"},
      {"4 characters", app + "AAAA", "Incomplete invite"},
      {"6 characters", app + "AAAAAA", "Incomplete invite"},
      {"7 characters", app + "AAAAAAA", "Incomplete invite"},

      // Decoded, then refused by the check bytes.
      {"1200 characters", app + std::string(1200, 'A'), "Incomplete invite. Copy the entire code"},
      {"cut short", app + code.substr(0, code.size() - 8), "Incomplete invite. Copy the entire code"},

      {"payload cut short", link_over(Bytes(record.begin(), record.begin() + 20)),
       "Hit the end of buffer, expected more data"},
      {"owner key is no point", link_over(not_a_point),
       std::string(DecodeError{DecodeErrorKind::Custom}.text())},
      {"legacy without address", link_over(legacy_bytes(legacy_no_address)), "Invalid invite"},
      {"a byte after the record", link_over(trailing), "Invalid invite"},

      {"13 addresses",
       with([](Invite& i) {
         i.addresses.clear();
         for (std::uint16_t port = 1; port <= 13; ++port) i.addresses.push_back(loopback(port));
       }),
       "No usable address"},
      {"port 0 address", with([](Invite& i) { i.addresses.push_back(loopback(0)); }),
       "No usable address"},
      {"multicast address",
       with([](Invite& i) { i.addresses = {SocketAddress::v4({239, 1, 2, 3}, 9)}; }),
       "No usable address"},
      {"unspecified address",
       with([](Invite& i) { i.addresses = {SocketAddress::v6({}, 9)}; }), "No usable address"},

      {"no address, no rendezvous key", with([](Invite& i) {
         // With both removed there is no way left to reach the server; the accepted cases show
         // that the rendezvous key alone is enough.
         i.addresses.clear();
         i.rendezvous_key = {};
       }),
       "Missing contact address"},

      {"ends now", with([](Invite& i) { i.expires = kNow; }),
       "This invite expired. Ask for a new one"},
      {"ended long ago", with([](Invite& i) { i.expires = INT64_MIN; }),
       "This invite expired. Ask for a new one"},
      {"ends past 8 days", with([](Invite& i) { i.expires = kNow + kEightDaysMs + 1; }),
       "The invite expiration is invalid. Check your clock"},
      {"ends at the end of time", with([](Invite& i) { i.expires = INT64_MAX; }),
       "The invite expiration is invalid. Check your clock"},
  };
  for (const Case& c : cases) {
    auto parsed = parse(c.text);
    ASSERT_FALSE(parsed) << c.what;
    EXPECT_EQ(parsed.error().message, c.message) << c.what;
  }
}

// One mistyped character anywhere is refused as a changed code: before the last by the check
// bytes, in the last one by those or by its spare bits.
TEST_F(InviteParse, EveryChangedCharacterIsRefused) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const std::string link = encode_invite(sample_invite());
  // Starts behind the prefix, since a change there would make the text no join link at all.
  // Replacements come from the code's own alphabet, so the alphabet check cannot be what refuses
  // them.
  for (std::size_t pos = kAppJoinPrefix.size(); pos < link.size(); ++pos) {
    for (const char replacement : kAlphabet) {
      if (replacement == link[pos]) continue;
      std::string changed = link;
      changed[pos] = replacement;
      auto parsed = parse(changed);
      ASSERT_FALSE(parsed) << changed;
      ASSERT_EQ(parsed.error().message, "Incomplete invite. Copy the entire code") << changed;
    }
  }
}

// However much of the end is lost, the code is refused as cut short, wherever the cut falls
// inside a group; only a length base64url never has is no code at all.
TEST_F(InviteParse, EveryCutIsRefused) {
  const std::string code = code_of(sample_invite());
  for (std::size_t keep = 0; keep < code.size(); ++keep) {
    auto parsed = parse(std::string(kAppJoinPrefix) + code.substr(0, keep));
    ASSERT_FALSE(parsed) << keep;
    const std::string& message = parsed.error().message;
    // Counts the whole bytes in the kept characters: a full group of four gives 3, and a rest of
    // two or three gives 1 or 2. Keeping 7 gives 3 + 2 = 5 bytes and the short message; keeping 8
    // gives 6 and the longer one. A rest of one holds only six bits, less than a byte, so it is
    // handled first.
    const std::size_t bytes = keep / 4 * 3 + (keep % 4 == 0 ? 0 : keep % 4 - 1);
    if (keep % 4 == 1) {
      ASSERT_EQ(message, "Invalid invite code") << keep;
    } else if (bytes < 6) {
      ASSERT_EQ(message, "Incomplete invite") << keep;
    } else {
      ASSERT_EQ(message, "Incomplete invite. Copy the entire code") << keep;
    }
  }
}

TEST(Invite, ClockBefore1970CountsAsTheEpoch) {
  // Five hours before the epoch. Measured from this clock, the limit would lie at 673,200,000 ms
  // and the first invite, ending at 691,200,000, would be refused. It passes because the current
  // time is taken as 0, and one millisecond more is refused, which fixes the limit exactly.
  ManualClock clock(-5 * kHourMs);
  Invite invite = sample_invite();
  invite.expires = kEightDaysMs;
  EXPECT_TRUE(parse_invite(encode_invite(invite), clock));
  invite.expires = kEightDaysMs + 1;
  EXPECT_EQ(parse_invite(encode_invite(invite), clock).error().message,
            "The invite expiration is invalid. Check your clock");
}

}  // namespace
}  // namespace qv
