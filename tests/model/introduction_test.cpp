/*
 * Pins the byte layout, decoding, signing and identifiers of introductions. The fixture builds an
 * introduction around a chosen body, and head() gives the expected bytes of all that comes before
 * that body. Expected encodings are mostly spelled out in hex, so a layout change made in encoder
 * and decoder alike still shows up. Later tests give malformed bytes to the decoder, alter signed
 * fields one at a time, and check which signatures share an identifier.
 */
#include "model/introduction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "crypto/hash.h"
#include "model/signed_bytes.h"
#include "sample_records.h"
#include "support/hex.h"
#include "support/keys.h"

namespace qv {
namespace {

using test::concat;
using test::filled32;
using test::hex;
using B = IntroductionBody;

Bytes repeat(std::uint8_t byte, std::size_t count) { return Bytes(count, byte); }
Bytes key_bytes(const PublicKey& key) { return Bytes(key.bytes.begin(), key.bytes.end()); }

class IntroductionTest : public testing::Test {
 protected:
  // The member sends and the owner receives, so a valid signature has to come from server.member.
  // These values and the bytes in head() must change together.
  Introduction introduction(IntroductionBody body) const {
    Introduction i;
    i.server = 42;
    i.attempt = 300;
    i.sender = server.member.public_key();
    i.recipient = server.owner.public_key();
    i.time = test::SampleServer::kNow;
    i.ticket = filled32(0x77);
    i.body = std::move(body);
    return i;
  }
  // Fields 1 to 6 of introduction(): everything before the body.
  Bytes head() const {
    // Server 42 fits one varint byte, 2A. Attempt 300 needs two: its low seven bits, 2C, become AC
    // with the continuation bit, and the remaining 2 follows as 02. Keys and ticket have no length
    // in front; the six bytes between them are the encoded time.
    return concat({hex("2A AC02"), key_bytes(server.member.public_key()),
                   key_bytes(server.owner.public_key()), hex("80D095FFBC31"), repeat(0x77, 32)});
  }
  ContactHello hello() const { return ContactHello{server.member_card, std::nullopt}; }

  test::SampleServer server;
};

TEST_F(IntroductionTest, EveryBodyKindHasItsLayoutAndSurvivesSigning) {
  Bytes24 secret;
  secret.fill(0x5A);
  const Bytes card = to_bytes(server.member_card);
  const PolicyAction action{PolicyAction::RemoveChannel{300}};
  struct Row {
    std::string name;
    IntroductionBody body;
    Bytes bytes;
  };
  // The first byte is the body kind, 00 to 0C. Text and fragment data carry a length, so "v=0"
  // becomes 03 763D30, while 32-byte arrays carry none. An optional value is 00 when absent, or 01
  // followed by the value. Management requests and action results hold a second tag:
  // ManagementRequest with 9 and Invite{5, 24} gives 0B, 09, tag 01, 05, then 18 for 24.
  const std::vector<Row> rows = {
      {"connection request", B::ConnectionRequest{hello()}, concat({hex("00"), card, hex("00")})},
      {"connection request with secret", B::ConnectionRequest{ContactHello{server.member_card, secret}},
       concat({hex("00"), card, hex("01"), repeat(0x5A, 24)})},
      {"offer", B::Offer{std::nullopt, "v=0"}, hex("01 00 03 763D30")},
      {"offer with hello", B::Offer{hello(), "o"}, concat({hex("01 01"), card, hex("00 01 6F")})},
      {"answer", B::Answer{"a"}, hex("02 01 61")},
      {"declined", B::Declined{}, hex("03")},
      {"value", B::Value{300}, hex("04 AC02")},
      {"membership request", B::MembershipRequest{hello(), 7}, concat({hex("05"), card, hex("00 07")})},
      {"membership fragment", B::MembershipFragment{1, 3, filled32(0xD1), hex("ABCD")},
       concat({hex("06 01 03"), repeat(0xD1, 32), hex("02 ABCD")})},
      // The node refuses a count of 0; decoding does not.
      {"membership fragment counting 0", B::MembershipFragment{0, 0, filled32(0xD1), {}},
       concat({hex("06 00 00"), repeat(0xD1, 32), hex("00")})},
      {"membership receipt", B::MembershipReceipt{}, hex("07")},
      {"membership challenge", B::MembershipChallenge{filled32(0xC1)},
       concat({hex("08"), repeat(0xC1, 32)})},
      {"membership proof", B::MembershipProof{filled32(0xC2)}, concat({hex("09"), repeat(0xC2, 32)})},
      {"membership notice", B::MembershipNotice{}, hex("0A")},
      {"invitation request", B::ManagementRequest{9, OwnerRequest{OwnerRequest::Invite{5, 24}}},
       hex("0B 09 01 05 18")},
      {"management request", B::ManagementRequest{9, OwnerRequest{OwnerRequest::Action{action}}},
       concat({hex("0B 09 00"), to_bytes(action)})},
      {"result: applied", B::ActionResult{B::ActionResult::Applied{300}}, hex("0C 00 AC02")},
      {"result: reply", B::ActionResult{B::ActionResult::Reply{"No"}}, hex("0C 01 02 4E6F")},
      {"result: not owner", B::ActionResult{B::ActionResult::NotOwner{}}, hex("0C 02")},
      {"result: not member", B::ActionResult{B::ActionResult::NotMember{}}, hex("0C 03")},
  };

  // Gathers the variant index of the rows, so the count after the loop fails when a body kind has
  // no row. Kinds with several rows count once.
  std::set<std::uint32_t> kinds;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    kinds.insert(row.body.index());
    const Introduction plain = introduction(row.body);
    EXPECT_EQ(to_bytes(plain), concat({head(), row.bytes}));

    const SignedIntroduction signed_form = Introduction::sign(kLabelIntroduction, plain, server.member);
    EXPECT_EQ(signed_form.introduction, plain);
    const Bytes sealed = encode_introduction(signed_form);
    EXPECT_EQ(sealed, concat({head(), row.bytes, signed_form.signature}));

    RecordReader reader(sealed);
    auto decoded = read_signed_introduction(reader);
    ASSERT_TRUE(decoded) << decoded.error().text();
    EXPECT_TRUE(reader.at_end());
    EXPECT_EQ(*decoded, signed_form);
    EXPECT_TRUE(Introduction::verify(*decoded, kLabelIntroduction, decoded->introduction.sender));

    // read_introduction stops after the body, so the 64 bytes of the signature, which has no
    // length in front, must be left over.
    RecordReader unsigned_reader(sealed);
    auto fields = read_introduction(unsigned_reader);
    ASSERT_TRUE(fields);
    EXPECT_EQ(*fields, plain);
    EXPECT_EQ(unsigned_reader.remaining(), 64u);
  }
  EXPECT_EQ(kinds.size(), IntroductionBody::kKindCount);
}

TEST_F(IntroductionTest, ReadingRefusals) {
  const Bytes bad_key = key_bytes(test::key_from_hex(test::kNoPointHex));
  const Bytes card = to_bytes(server.member_card);
  RecordWriter card_server;  // the card's device key follows its server id
  card_server.write_varint(server.member_card.card.server_id);
  Bytes bad_card = card;
  // Replaces the device key inside the encoded card. Its offset is the size of the server id's
  // varint, which depends on the id, so it is measured and not assumed.
  std::copy(bad_key.begin(), bad_key.end(),
            bad_card.begin() + static_cast<std::ptrdiff_t>(card_server.size()));
  const Bytes signature = repeat(0x01, 64);
  const Bytes fields_before_keys = hex("2A AC02");
  // A one-byte time, the ticket and body kind 03 are all well formed, which leaves the bad key as
  // the sole reason to refuse.
  const Bytes fields_after_keys = concat({hex("01"), repeat(0x77, 32), hex("03")});
  const Bytes sender = key_bytes(server.member.public_key());

  struct Case {
    std::string name;
    Bytes bytes;
    DecodeErrorKind kind;
  };
  // Unknown kinds and sub-kinds give Custom, as do keys that are no point, while an option tag of
  // 2 gives BadOption. C3 opens a two-byte UTF-8 sequence that 28 cannot continue. The fragment
  // row announces 5 data bytes and ends after AA BB; a signature placed there would be read as the
  // missing three. The last row is one byte short of the 64 a signature needs.
  const std::vector<Case> cases = {
      {"sender no public key",
       concat({fields_before_keys, bad_key, sender, fields_after_keys, signature}),
       DecodeErrorKind::Custom},
      {"recipient no public key",
       concat({fields_before_keys, sender, bad_key, fields_after_keys, signature}),
       DecodeErrorKind::Custom},
      {"one past the last body kind", concat({head(), hex("0D"), signature}), DecodeErrorKind::Custom},
      {"result sub-kind 4", concat({head(), hex("0C 04"), signature}), DecodeErrorKind::Custom},
      {"offer hello tag 2", concat({head(), hex("01 02 00"), signature}), DecodeErrorKind::BadOption},
      {"answer not UTF-8", concat({head(), hex("02 02 C328"), signature}), DecodeErrorKind::BadUtf8},
      {"hello whose card key is no point", concat({head(), hex("00"), bad_card, hex("00"), signature}),
       DecodeErrorKind::Custom},
      {"owner request kind 2", concat({head(), hex("0B 09 02"), signature}), DecodeErrorKind::Custom},
      {"fragment data cut short",
       concat({head(), hex("06 00 01"), repeat(0xD1, 32), hex("05 AABB")}),
       DecodeErrorKind::UnexpectedEnd},
      {"no signature", concat({head(), hex("03")}), DecodeErrorKind::UnexpectedEnd},
      {"signature cut short", concat({head(), hex("03"), repeat(0x01, 63)}),
       DecodeErrorKind::UnexpectedEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = from_bytes<SignedIntroduction>(c.bytes);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().kind, c.kind);
  }
}

TEST_F(IntroductionTest, SignatureCoversEveryFieldUnderItsOwnLabel) {
  const Introduction plain = introduction(B::Value{1});
  // Hex 14 is 20, the length of the label after it, and the protocol tag has its length in front
  // too. The lengths keep the border between tag, label and record unambiguous.
  EXPECT_EQ(Introduction::signed_bytes(kLabelIntroduction, plain),
            concat({hex("0C"), as_bytes(kProtocolTag), hex("14"), as_bytes("tmucckugdo-zvdtupg-6"),
                    to_bytes(plain)}));

  const SignedIntroduction good = Introduction::sign(kLabelIntroduction, plain, server.member);
  const PublicKey sender = server.member.public_key();
  EXPECT_TRUE(Introduction::verify(good, kLabelIntroduction, sender));
  EXPECT_EQ(Introduction::verify(good, kLabelIntroduction, server.owner.public_key()).error().message,
            "Invalid signature");
  EXPECT_FALSE(Introduction::verify(good, kLabelContact, sender));
  EXPECT_FALSE(Introduction::verify(Introduction::sign(kLabelContact, plain, server.member),
                                    kLabelIntroduction, sender));

  // The signature stays as it was while one field changes. The ticket row flips a bit in the last
  // byte, to show that the signed bytes reach its end. The sender field is covered by the owner's
  // signature below.
  const std::vector<std::pair<std::string, std::function<void(Introduction&)>>> changes = {
      {"server", [](Introduction& i) { i.server += 1; }},
      {"attempt", [](Introduction& i) { i.attempt += 1; }},
      {"recipient", [&](Introduction& i) { i.recipient = server.member.public_key(); }},
      {"time", [](Introduction& i) { i.time += 1; }},
      {"ticket", [](Introduction& i) { i.ticket[31] ^= 1; }},
      {"body", [](Introduction& i) { i.body = B::Value{2}; }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    SignedIntroduction altered = good;
    change(altered.introduction);
    EXPECT_FALSE(Introduction::verify(altered, kLabelIntroduction, sender));
  }
  // A genuine signature by a key other than the sender's does not vouch for the sender field.
  const SignedIntroduction by_owner = Introduction::sign(kLabelIntroduction, plain, server.owner);
  // The signature does match the owner's key here, so the refusal has to come from comparing that
  // key with the sender field, which names the member.
  EXPECT_EQ(Introduction::verify(by_owner, kLabelIntroduction, server.owner.public_key()).error().message,
            "Invalid signature");

  SignedIntroduction bad_signature = good;
  bad_signature.signature[0] ^= 1;
  EXPECT_FALSE(Introduction::verify(bad_signature, kLabelIntroduction, sender));
}

TEST_F(IntroductionTest, IdentifierComesFromTheSignature) {
  const SignedIntroduction first =
      Introduction::sign(kLabelIntroduction, introduction(B::Declined{}), server.member);
  const Bytes32 hash = blake3_hash(first.signature);
  // The identifier is the first 16 bytes of the signature's hash. The temporary from id() lives
  // until this statement ends, so its iterator is still valid during the comparison.
  EXPECT_TRUE(std::equal(hash.begin(), hash.begin() + 16, Introduction::id(first).begin()));

  // Signing is deterministic, so the same introduction sent again is recognised as a repeat.
  const SignedIntroduction again =
      Introduction::sign(kLabelIntroduction, introduction(B::Declined{}), server.member);
  EXPECT_EQ(Introduction::id(again), Introduction::id(first));
  Introduction later = introduction(B::Declined{});
  later.time += 1;
  EXPECT_NE(Introduction::id(Introduction::sign(kLabelIntroduction, later, server.member)),
            Introduction::id(first));
}

}  // namespace
}  // namespace qv
