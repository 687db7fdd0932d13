/*
 * Pins the byte layout of a post and what its reader accepts, by comparing encode_post and
 * read_post with bytes spelled out in hex. The fixture supplies a plain message post and head(),
 * the encoding of its leading fields, so a case spells out only what follows: three flags, the
 * reactions, the optional event and the answers. Full posts go out and back, unordered input is
 * read and written again, and broken input must give a particular error kind.
 */
#include "model/post.h"

#include <gtest/gtest.h>

#include <optional>

#include "crypto/ed25519.h"
#include "support/hex.h"
#include "support/seeded_random.h"

namespace qv {
namespace {

using test::hex;

// The spans may point at temporaries such as the result of hex(). Those live until the full call
// expression ends, and the returned buffer holds its own copy.
Bytes concat(std::initializer_list<ByteSpan> parts) {
  Bytes out;
  for (ByteSpan part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

class PostTest : public ::testing::Test {
 protected:
  PostTest() {
    id_.fill(0x33);
    // Keys in ascending byte order, as the maps and sets keep them.
    a_ = SigningKey::generate(random_).public_key();
    b_ = SigningKey::generate(random_).public_key();
    // The expected bytes below list a_ before b_, so without the swap they would match only for
    // some seeds.
    if (b_ < a_) std::swap(a_, b_);
    not_a_point_.fill(0);
    not_a_point_[0] = 2;  // y = 2 has no x on the curve
  }

  // A message post's bytes up to and including reply_to: the parts every case shares.
  Bytes head() const {
    return concat({id_, hex("0A"), a_.bytes, hex("D00F 02 6869 00 00")});
  }

  // Must stay in step with head(): the time 1000 is zigzagged to 2000, which is 80 + 15 * 128 and
  // so encodes as D0 0F.
  Post message_post() const {
    Post p;
    p.id = id_;
    p.channel_id = 10;
    p.author = a_;
    p.time = 1000;
    p.text = "hi";
    return p;
  }

  SeededRandom random_{Bytes32{4}};
  Id16 id_{};
  PublicKey a_;
  PublicKey b_;
  Bytes32 not_a_point_{};
};

TEST_F(PostTest, MessageRootAloneHasEmptyFlagsMapsAndEvent) {
  const Post p = message_post();
  EXPECT_FALSE(p.is_event());
  const Bytes encoded = encode_post(p);
  // In order: edited, deleted and pinned, then a zero count of reactions, no event, and a zero
  // count of answers.
  EXPECT_EQ(encoded, concat({head(), hex("00 00 00"), hex("00"), hex("00"), hex("00")}));
  EXPECT_EQ(read_post(concat({encoded, hex("01 02")})).value(), p);  // trailing bytes ignored
}

TEST_F(PostTest, FullPostsRoundTrip) {
  Post message = message_post();
  message.file = FileOffer{"report.pdf", 1234, Bytes32{9}};
  message.reply_to = Id16{7};
  message.edited = true;
  message.pinned = true;
  message.reactions = {{0, {a_, b_}}, {11, {b_}}};

  Post event;
  event.id = id_;
  event.channel_id = 10;
  event.author = b_;
  event.time = 5;
  event.deleted = true;
  // The start is a zigzag varint as well: 946684800000 doubles to 1893369600000, the bytes 80 B0
  // FD AC 8D 37 expected below. The 90 is not doubled and stays 5A.
  event.event = Event{"Picnic", kEarliestEventStartMs, 90, "bring food"};
  event.rsvps = {{a_, RsvpAnswer::CantGo}, {b_, RsvpAnswer::Going}};
  EXPECT_TRUE(event.is_event());

  for (const Post& p : {message, event}) {
    const auto decoded = read_post(encode_post(p));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, p);
  }
  // The event sits in field 12 and the answers after it, each key then its index byte.
  const Bytes tail = concat({hex("01 06"), as_bytes("Picnic"), hex("80B0FDAC8D37 5A 0A"),
                             as_bytes("bring food"), hex("02"), a_.bytes, hex("02"), b_.bytes,
                             hex("00")});
  const Bytes encoded = encode_post(event);
  EXPECT_EQ(Bytes(encoded.end() - static_cast<std::ptrdiff_t>(tail.size()), encoded.end()), tail);
}

TEST_F(PostTest, MapsAreRebuiltInOrder) {
  // Index 3 before index 1, and b twice in the set of 3: read sorted, written in order.
  const Bytes unordered = concat({head(), hex("00 00 00"), hex("02 03 02"), b_.bytes, b_.bytes,
                                  hex("01 01"), a_.bytes, hex("00 00")});
  const auto decoded = read_post(unordered);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->reactions,
            (std::map<std::uint8_t, std::set<PublicKey>>{{1, {a_}}, {3, {b_}}}));
  // The key count of index 3 drops from 2 to 1 as the repeated key collapses, so the output is 32
  // bytes shorter than the input.
  EXPECT_EQ(encode_post(*decoded), concat({head(), hex("00 00 00"), hex("02 01 01"), a_.bytes,
                                           hex("03 01"), b_.bytes, hex("00 00")}));
}

TEST_F(PostTest, ReaderRefusals) {
  const auto with_tail = [&](const Bytes& tail) { return concat({head(), tail}); };
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<DecodeErrorKind> error;  // none: decodes
  };
  // The reaction index is one raw byte: C8 in the last case is 200 by itself, where a varint would
  // run on into the 01 that counts the keys. In "rsvps missing" the input stops after the absent
  // event, so even an empty map needs its count byte.
  const Case cases[] = {
      {"answer byte 03", with_tail(concat({hex("000000 00 00 01"), b_.bytes, hex("03")})),
       DecodeErrorKind::Custom},
      {"edited 02", with_tail(hex("020000 00 00 00")), DecodeErrorKind::BadBool},
      {"deleted 02", with_tail(hex("000200 00 00 00")), DecodeErrorKind::BadBool},
      {"pinned 02", with_tail(hex("000002 00 00 00")), DecodeErrorKind::BadBool},
      {"reacting key off the curve", with_tail(concat({hex("000000 01 00 01"), not_a_point_, hex("00 00")})),
       DecodeErrorKind::Custom},
      {"answering key off the curve", with_tail(concat({hex("000000 00 00 01"), not_a_point_, hex("00")})),
       DecodeErrorKind::Custom},
      {"author off the curve",
       concat({id_, hex("0A"), not_a_point_, hex("D00F 02 6869 00 00 000000 00 00 00")}),
       DecodeErrorKind::Custom},
      {"event option 02", with_tail(hex("000000 00 02 00")), DecodeErrorKind::BadOption},
      {"rsvps missing", with_tail(hex("000000 00 00")), DecodeErrorKind::UnexpectedEnd},
      {"any reaction index", with_tail(concat({hex("000000 01 C8 01"), a_.bytes, hex("00 00")})),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = read_post(c.bytes);
    // Asks whether a kind is expected at all, not which one.
    if (c.error) {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error().kind, *c.error);
    } else {
      EXPECT_TRUE(decoded);
    }
  }
}

}  // namespace
}  // namespace qv
