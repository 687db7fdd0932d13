/*
 * Checks contact cards from byte layout through signing, decoding and verification, in the current
 * form and in the legacy form without a rendezvous key. The fixture builds one valid card; a test
 * copies it, changes a field, signs the copy with the fixture's key and compares the verdict's
 * message with the expected text. Several cases carry two faults at once, since the message then
 * shows which check runs first. The last test reads stored rows, where the reader must work out
 * the form by itself.
 */
#include "model/contact_card.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "crypto/random.h"
#include "model/signed_bytes.h"
#include "support/hex.h"
#include "support/manual_clock.h"
#include "support/seeded_random.h"

namespace qv {
namespace {

using test::hex;

constexpr std::int64_t kNow = 1'700'000'000'000;

SocketAddress addr(std::string_view text) { return parse_socket_address(text).value(); }

Bytes concat(std::initializer_list<ByteSpan> parts) {
  Bytes out;
  for (ByteSpan part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

class ContactCardTest : public ::testing::Test {
 protected:
  // The starting point for the tests: as returned, and once signed by signed_card, it passes
  // verify. A test changes its own copy, so a refusal can be put down to that one change.
  ContactCard card() const {
    ContactCard c;
    c.server_id = 42;
    c.device_key = key_.public_key();
    c.profile = Profile{"Robin", 4, "hello"};
    c.addresses = {addr("127.0.0.1:4000")};
    c.time = kNow;
    // Any non-zero key makes this a current-form card; an all-zero key would make verify use the
    // legacy payload.
    c.rendezvous_key.fill(0x11);
    return c;
  }
  SignedContactCard signed_card(ContactCard c) const {
    return ContactCard::sign(kLabelContact, std::move(c), key_);
  }
  // A card as an older version signed it: no rendezvous key, signed over the legacy payload.
  SignedContactCard legacy_card(ContactCard c) const {
    // The key has to be cleared before the payload is built and the card is stored, so that
    // is_legacy() holds for the card that carries this signature.
    c.rendezvous_key = {};
    const Signature signature = key_.sign(legacy_contact_payload(c));
    return SignedContactCard{std::move(c), signature};
  }
  Bytes legacy_row(const SignedContactCard& legacy) const {
    Bytes row = to_bytes(legacy);
    // The encoded card ends with the 32-byte rendezvous key and the 64-byte signature. Erasing
    // from 96 to 64 bytes before the end cuts out just the key and moves the signature up behind
    // the addresses.
    row.erase(row.end() - 96, row.end() - 64);  // the legacy form carries no rendezvous key
    return row;
  }
  Status verify(const SignedContactCard& c, std::uint64_t server = 42) {
    return ContactCard::verify(c, server, clock_);
  }
  // Success becomes "ok", so a single string comparison covers both outcomes and a failing test
  // prints the actual message.
  static std::string message(const Status& s) { return s ? "ok" : s.error().message; }

  // Members are initialised in the order they are declared, and key_ draws from random_, so
  // random_ has to stay above it. The fixed seed gives the same keys on each run.
  SeededRandom random_{Bytes32{9}};
  SigningKey key_ = SigningKey::generate(random_);
  ManualClock clock_{kNow};
};

// Pins the exact bytes, because the signature is made over them: a changed field order or width
// would invalidate cards that are already signed.
TEST_F(ContactCardTest, Layout) {
  ContactCard c = card();
  // Zigzag maps 1000 to 2000, which is 15 * 128 + 80. The varint is therefore D0 (80 with the
  // continuation bit) followed by 0F.
  c.time = 1000;
  const Bytes key(c.device_key.bytes.begin(), c.device_key.bytes.end());
  // Server number 42 is the single byte 2A and the device key follows raw, without a length. The
  // address list opens with its count 01, and port 4000 = 31 * 128 + 32 gives A0 1F.
  const Bytes body = concat({hex("2A"), key,
                             hex("05 526F62696E 04 05 68656C6C6F"),  // "Robin", 4, "hello"
                             hex("01 00 7F000001 A01F"),            // 127.0.0.1:4000
                             hex("D00F"),                           // zigzag 1000
                             Bytes(32, 0x11)});
  RecordWriter w;
  write_contact(w, c);
  EXPECT_EQ(w.bytes(), body);

  const SignedContactCard s = signed_card(c);
  const Bytes bytes = to_bytes(s);
  EXPECT_EQ(bytes, concat({body, s.signature}));
  // Both the protocol tag and the label are preceded by their length, here 12 and 7, so the
  // boundary between tag, label and body is unambiguous.
  EXPECT_EQ(ContactCard::signed_bytes(kLabelContact, c),
            concat({hex("0C"), as_bytes(kProtocolTag), hex("07"), as_bytes("contact"), body}));
  // The legacy payload is the same string without the rendezvous key.
  EXPECT_EQ(legacy_contact_payload(c),
            concat({hex("0C"), as_bytes(kProtocolTag), hex("07"), as_bytes("contact"),
                    ByteSpan(body).first(body.size() - 32)}));

  auto decoded = from_bytes<SignedContactCard>(bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, s);
}

TEST_F(ContactCardTest, DecodingRefusals) {
  Bytes bytes = to_bytes(signed_card(card()));
  Bytes not_a_key = bytes;
  // Byte 0 is the server number, since 42 fits one varint byte, so the device key fills bytes 1 to
  // 32. A larger server number in card() would shift these offsets.
  std::fill(not_a_key.begin() + 1, not_a_key.begin() + 33, 0);
  not_a_key[1] = 2;  // y = 2 has no x on the curve
  EXPECT_EQ(from_bytes<SignedContactCard>(not_a_key).error().kind, DecodeErrorKind::Custom);
  // Drops the last signature byte; all fields before it still decode.
  bytes.pop_back();
  EXPECT_EQ(from_bytes<SignedContactCard>(bytes).error().kind, DecodeErrorKind::UnexpectedEnd);
}

TEST_F(ContactCardTest, CardListAndHello) {
  ContactCard other = card();
  other.server_id = 7;
  const std::vector<SignedContactCard> list = {signed_card(card()), signed_card(other)};
  auto decoded_list = from_bytes<std::vector<SignedContactCard>>(to_bytes(list));
  ASSERT_TRUE(decoded_list);
  EXPECT_EQ(*decoded_list, list);

  const Bytes card_bytes = to_bytes(list[0]);
  ContactHello hello{list[0], std::nullopt};
  // The invite secret is an option: tag 00 for none, or tag 01 and the 24 raw bytes. The tag is
  // mandatory, so the bare card bytes further down run out of input instead of reading as a hello
  // without a secret.
  EXPECT_EQ(to_bytes(hello), concat({card_bytes, hex("00")}));
  auto plain = from_bytes<ContactHello>(to_bytes(hello));
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->invite_secret);

  Bytes24 secret;
  secret.fill(0x5A);
  hello.invite_secret = secret;
  EXPECT_EQ(to_bytes(hello), concat({card_bytes, hex("01"), secret}));
  auto joining = from_bytes<ContactHello>(to_bytes(hello));
  ASSERT_TRUE(joining);
  EXPECT_EQ(*joining, hello);

  EXPECT_EQ(from_bytes<ContactHello>(concat({card_bytes, hex("02"), secret})).error().kind,
            DecodeErrorKind::BadOption);
  EXPECT_EQ(from_bytes<ContactHello>(card_bytes).error().kind, DecodeErrorKind::UnexpectedEnd);
}

TEST_F(ContactCardTest, VerifiesAWellMadeCard) {
  EXPECT_EQ(message(verify(signed_card(card()))), "ok");
  // A current-form card needs no address: it can be reached through its rendezvous key.
  ContactCard no_address = card();
  no_address.addresses.clear();
  EXPECT_EQ(message(verify(signed_card(no_address))), "ok");
}

TEST_F(ContactCardTest, SignatureIsCheckedFirstAndOverTheWholeBody) {
  // A card signed for another purpose, or by another key, or altered afterwards.
  ContactCard other_server = card();
  other_server.server_id = 43;
  SignedContactCard altered = signed_card(card());
  altered.card.rendezvous_key[0] ^= 1;
  SignedContactCard wrong_key = signed_card(card());
  wrong_key.card.device_key = SigningKey::generate(random_).public_key();
  // Two faults at once: the card names server 43 and its signature is broken. Getting "Invalid
  // signature" rather than "Invalid contact" proves that the signature is checked before the
  // server.
  SignedContactCard bad_and_foreign = signed_card(other_server);
  bad_and_foreign.signature[0] ^= 1;

  EXPECT_EQ(message(verify(ContactCard::sign(kLabelIntroduction, card(), key_))),
            "Invalid signature");
  EXPECT_EQ(message(verify(ContactCard::sign(kLabelEntry, card(), key_))), "Invalid signature");
  EXPECT_EQ(message(verify(altered)), "Invalid signature");
  EXPECT_EQ(message(verify(wrong_key)), "Invalid signature");
  EXPECT_EQ(message(verify(bad_and_foreign)), "Invalid signature");
  // Well signed, but for another server.
  EXPECT_EQ(message(verify(signed_card(other_server))), "Invalid contact");
}

TEST_F(ContactCardTest, TimeMayRunAheadByTwoMinutesAtMost) {
  struct Case {
    std::int64_t offset;
    const char* expected;
  };
  const Case cases[] = {
      {120'000, "ok"},
      {120'001, "Invalid contact"},
      {-365LL * 24 * 3600 * 1000, "ok"},  // old cards stay good
      {-kNow - 1, "ok"},                  // before 1970
  };
  // Offsets are in milliseconds, and the last one makes the card's time exactly -1. There is an
  // upper bound only, 120,000 ms past the clock.
  for (const Case& c : cases) {
    ContactCard made = card();
    made.time = kNow + c.offset;
    EXPECT_EQ(message(verify(signed_card(made))), c.expected) << c.offset;
  }

  // The bound must not overflow at the end of the range.
  clock_.set_now_ms(std::numeric_limits<std::int64_t>::max() - 1000);
  ContactCard far = card();
  far.time = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(message(verify(signed_card(far))), "ok");
}

TEST_F(ContactCardTest, ProfileIsChecked) {
  struct Case {
    Profile profile;
    const char* expected;
  };
  const Case cases[] = {
      {{"", 0, ""}, "Choose a display name of 1–32 characters"},
      {{"Robin", 12, ""}, "Invalid profile"},
      {{"Robin", 0, "line\nbreak"}, "Invalid profile"},
  };
  for (const Case& c : cases) {
    ContactCard made = card();
    made.profile = c.profile;
    EXPECT_EQ(message(verify(signed_card(made))), c.expected) << c.profile.display_name;
  }
  // The profile is judged before the addresses.
  ContactCard both = card();
  both.profile.avatar_index = 12;
  both.addresses = {addr("0.0.0.0:1")};
  EXPECT_EQ(message(verify(signed_card(both))), "Invalid profile");
}

TEST_F(ContactCardTest, AddressesMustBeUsable) {
  ContactCard twelve = card();
  twelve.addresses.clear();
  for (int i = 1; i <= 12; ++i) {
    twelve.addresses.push_back(addr("10.0.0." + std::to_string(i) + ":1"));
  }
  // Twelve addresses are the most a card may hold; the thirteenth is usable in itself, but brings
  // the same message as an unusable one.
  EXPECT_EQ(message(verify(signed_card(twelve))), "ok");
  twelve.addresses.push_back(addr("10.0.0.13:1"));
  EXPECT_EQ(message(verify(signed_card(twelve))), "No usable address");

  const char* unusable[] = {"1.2.3.4:0",   "0.0.0.0:1", "255.255.255.255:1",
                            "239.1.2.3:1", "[ff02::1]:1", "[::]:1"};
  for (const char* text : unusable) {
    ContactCard made = card();
    made.addresses.push_back(addr(text));
    EXPECT_EQ(message(verify(signed_card(made))), "No usable address") << text;
  }
}

TEST_F(ContactCardTest, LegacyCards) {
  EXPECT_EQ(message(verify(legacy_card(card()))), "ok");

  // Without an address a legacy card is refused before its signature is looked at.
  ContactCard no_address = card();
  no_address.addresses.clear();
  // The signature is all zeros and could not verify, so the address message can only come from a
  // check made before it.
  SignedContactCard unsigned_legacy{no_address, {}};
  unsigned_legacy.card.rendezvous_key = {};
  EXPECT_EQ(message(verify(unsigned_legacy)), "Old contact requires a direct address");

  // A zero rendezvous key selects the legacy payload, and only a zero key does.
  ContactCard zero_key = card();
  zero_key.rendezvous_key = {};
  // signed_card signed the full payload, zero key included, while verify builds the shorter legacy
  // payload for a zero key, so the signature does not match.
  EXPECT_EQ(message(verify(signed_card(zero_key))), "Invalid signature");
  SignedContactCard legacy_signed_but_keyed = legacy_card(card());
  // Setting only the last byte shows that the whole key is looked at when the form is chosen.
  legacy_signed_but_keyed.card.rendezvous_key[31] = 1;
  EXPECT_EQ(message(verify(legacy_signed_but_keyed)), "Invalid signature");
}

TEST_F(ContactCardTest, StoredRowsInEitherForm) {
  const SignedContactCard current = signed_card(card());
  auto read_current = read_stored_contact(to_bytes(current));
  ASSERT_TRUE(read_current);
  EXPECT_EQ(*read_current, current);

  const SignedContactCard legacy = legacy_card(card());
  const Bytes row = legacy_row(legacy);
  RecordReader reader(row);
  auto direct = read_legacy_contact(reader);
  ASSERT_TRUE(direct);
  // The legacy reader must use up the row exactly, signature included, although the row is 32
  // bytes shorter than a current one.
  EXPECT_TRUE(reader.at_end());
  EXPECT_EQ(*direct, legacy);

  auto read_legacy = read_stored_contact(row);
  ASSERT_TRUE(read_legacy);
  EXPECT_EQ(*read_legacy, legacy);
  EXPECT_TRUE(read_legacy->card.is_legacy());
  EXPECT_EQ(message(verify(*read_legacy)), "ok");

  Bytes forged = row;
  forged.back() ^= 1;
  // Reading a legacy row includes checking its signature: the flipped bit is reported by
  // read_stored_contact itself, with no call to verify.
  EXPECT_EQ(read_stored_contact(forged).error().message, "Invalid signature");
  // Neither form: the legacy reader's error is the one reported.
  const Bytes truncated(row.begin(), row.end() - 1);
  EXPECT_EQ(read_stored_contact(truncated).error(),
            Error(DecodeError{DecodeErrorKind::UnexpectedEnd}));
}

}  // namespace
}  // namespace qv
