/*
 * Pins the wire form of control packets: a kind index followed by that kind's fields. A table with
 * a row for each kind drives encoding, decoding, reading with bytes left over and reading of cut
 * input; further tests feed hand-written bytes to the decoder to find the limits of varints,
 * flags, options and counts. The sample server supplies signed records, whose own encodings are
 * expected unchanged inside the packets. Since peers must agree on these bytes, a changed
 * expectation here means a changed protocol.
 */
#include "model/control_packet.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <variant>
#include <vector>

#include "sample_records.h"
#include "support/hex.h"
#include "support/keys.h"

namespace qv {
namespace {

using test::concat;
using test::hex;

Bytes repeat(std::uint8_t byte, std::size_t count) { return Bytes(count, byte); }

Id16 id16(std::uint8_t value) {
  Id16 id;
  id.fill(value);
  return id;
}

// GoogleTest builds a new fixture object for each test, so a test may alter the sample records
// without touching another.
class ControlPacketTest : public testing::Test {
 protected:
  test::SampleServer server;
};

// The name appears in failure traces; bytes is the complete expected encoding of packet, kind
// index included.
struct Row {
  std::string name;
  ControlPacket packet;
  Bytes bytes;
};

TEST_F(ControlPacketTest, EveryKindHasItsLayoutAndReadsBack) {
  using P = ControlPacket;
  // These records are encoded by their own writers and then expected verbatim inside the packets,
  // with no length in front. The rows thus check the framing, not the layout of the nested
  // records.
  const Bytes policy = to_bytes(server.policy);
  const Bytes card = to_bytes(server.owner_card);
  const Bytes message = to_bytes(server.message);
  const Bytes reaction = to_bytes(server.reaction);
  const PolicyAction action{PolicyAction::RemoveChannel{300}};

  // Fills each field, so its row reads: kind 03, voice channel 01 07, muted 01, deafened 00,
  // stream 01 07 AC02 "Hi" 02, watching 01 09, away 01. Optional fields have a tag byte in front,
  // which is why the empty presence is the kind and six zero bytes.
  Presence presence;
  presence.voice_channel = 7;
  presence.muted = true;
  presence.deafened = false;
  presence.stream = StreamInfo{7, 300, "Hi", VideoQuality::Saver};
  presence.watching = 9;
  presence.away = true;

  // Number 300 recurs because it needs two varint bytes: 300 = 2 * 128 + 44 becomes AC 02. In the
  // same way 168 becomes A8 01, and 16384 needs three bytes, 80 80 01.
  const std::vector<Row> rows = {
      {"welcome", P::Welcome{server.policy, server.owner_card}, concat({hex("00"), policy, card})},
      {"policy", P::Policy{server.policy}, concat({hex("01"), policy})},
      {"contacts", P::Contacts{{server.owner_card, server.member_card}},
       concat({hex("02 02"), card, to_bytes(server.member_card)})},
      {"presence", P::Presence{presence},
       hex("03 01 07 01 00 01 07 AC 02 02 4869 02 01 09 01")},
      {"presence, nothing set", P::Presence{}, hex("03 00 00 00 00 00 00")},
      {"action", P::Action{action}, concat({hex("04"), to_bytes(action)})},
      {"invite request", P::InviteRequest{100, 168}, hex("05 64 A801")},
      {"invite reply", P::InviteReply{"ab"}, hex("06 02 6162")},
      {"error", P::Error{"No"}, hex("07 02 4E6F")},
      {"removed", P::Removed{300}, hex("08 AC02")},
      {"history request", P::HistoryRequest{5, id16(0xAA), std::nullopt},
       concat({hex("09 05 01"), repeat(0xAA, 16), hex("00")})},
      {"history request with summary", P::HistoryRequest{5, std::nullopt, id16(0xBB)},
       concat({hex("09 05 00 01"), repeat(0xBB, 16)})},
      {"have ids", P::HaveIds{5, id16(1), {id16(2), id16(3)}},
       concat({hex("0A 05 01"), repeat(1, 16), hex("02"), repeat(2, 16), repeat(3, 16)})},
      {"history page", P::HistoryPage{5, {server.message, server.reaction}},
       concat({hex("0B 05 02"), message, reaction})},
      {"sync channels", P::SyncChannels{{1, 300}}, hex("0C 02 01 AC02")},
      {"entry request", P::EntryRequest{5, {id16(4)}}, concat({hex("0D 05 01"), repeat(4, 16)})},
      {"channel packet", P::ChannelPacket{server.message, U128(5)},
       concat({hex("0E"), message, hex("05")})},
      {"watch request", P::WatchRequest{P::WatchRequest::Watch{300, VideoQuality::Mobile}},
       hex("0F 01 AC02 01")},
      {"stop watching", P::WatchRequest{}, hex("0F 00")},
      {"key frame request", P::KeyFrameRequest{300}, hex("10 AC02")},
      {"file part request", P::FilePartRequest{id16(6), 16384},
       concat({hex("11"), repeat(6, 16), hex("808001")})},
      {"file part", P::FilePart{id16(6), 1, hex("DEAD")},
       concat({hex("12"), repeat(6, 16), hex("01 02 DEAD")})},
      {"noop", P::Noop{}, hex("13")},
  };

  // Gathers the distinct kinds met in the table. Kinds with two rows count once, so the comparison
  // after the loop fails when a kind is added without a row here.
  std::set<std::uint32_t> kinds;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    kinds.insert(row.packet.index());
    const Bytes bytes = to_bytes(row.packet);
    EXPECT_EQ(bytes, row.bytes);
    // Must stop the test on an empty result, because the next line reads the first byte.
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes[0], row.packet.index());

    // Read back, also with more bytes after it: the reader stops where the packet ends.
    const Bytes extra = concat({bytes, hex("13 77")});
    auto taken = take_from_bytes<ControlPacket>(extra);
    ASSERT_TRUE(taken) << taken.error().text();
    EXPECT_EQ(taken->value, row.packet);
    EXPECT_EQ(Bytes(taken->rest.begin(), taken->rest.end()), hex("13 77"));

    // Every cut short form runs out inside a field.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
      auto cut = from_bytes<ControlPacket>(ByteSpan(bytes).first(n));
      ASSERT_FALSE(cut) << "cut to " << n << " bytes";
      EXPECT_EQ(cut.error().kind, DecodeErrorKind::UnexpectedEnd) << "cut to " << n << " bytes";
    }
  }
  EXPECT_EQ(kinds.size(), ControlPacket::kKindCount);
}

// A part filled in place must be byte for byte the packet the encoder writes, for every width
// of the offset's and the length's varints.
TEST(ControlPacket, FilePartFilledInPlaceIsTheEncodedPart) {
  struct Case {
    std::uint64_t offset;
    std::size_t length;
  };
  // Offsets take 1, 3, 6 and 10 varint bytes, lengths 1, 1, 2 and 3. In the third case the data
  // begins at 1 + 16 + 6 + 2 = 25: kind, id, offset and length come first.
  const Case cases[] = {{0, 1}, {65'536, 127}, {1ull << 40, 128}, {~0ull, 65'536}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + ", " + std::to_string(c.length));
    Bytes data(c.length);
    // Since 7 is odd, the pattern runs through all 256 byte values before it repeats, so data
    // copied to a shifted position would not compare equal.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 1);
    FilePartFrame frame = file_part_frame(id16(9), c.offset, c.length);
    // Has to hold before the copy below, which would otherwise write past the end of the buffer or
    // leave part of it unfilled.
    ASSERT_EQ(frame.encoded.size() - frame.data_offset, c.length);
    std::copy(data.begin(), data.end(), frame.encoded.begin() + frame.data_offset);
    EXPECT_EQ(frame.encoded,
              to_bytes(ControlPacket(ControlPacket::FilePart{id16(9), c.offset, data})));
  }
}

TEST(ControlPacket, ReadingTheBytesAtTheEdges) {
  using P = ControlPacket;
  struct Case {
    std::string name;
    std::string input;
    // Holds either the error kind that decoding must give or the packet it must return; the loop
    // picks its checks by the alternative present.
    std::variant<DecodeErrorKind, ControlPacket> expected;
  };
  // Worked values: 83 00 is 3 in two bytes, and accepted. FF FF 03 is 65535, while FF FF 04 is
  // 81919 and too wide for 16 bits. 80 80 80 00 is refused for its length although its value is 0.
  // C0 84 3D is 64 + 4 * 128 + 61 * 16384 = 1,000,000. In the row cut inside the second id, 62
  // zero digits give 31 bytes where two ids need 32.
  const std::vector<Case> cases = {
      {"the last kind", "13", P::Noop{}},
      {"one past the last kind", "14", DecodeErrorKind::Custom},
      {"nothing", "", DecodeErrorKind::UnexpectedEnd},
      {"kind index of more than five bytes", "FF FF FF FF 10", DecodeErrorKind::BadVarint},
      {"muted byte 2", "03 00 02", DecodeErrorKind::BadBool},
      {"away byte 2", "03 00 00 00 00 00 02", DecodeErrorKind::BadBool},
      {"kind index in a longer form", "83 00 00 00 00 00 00 00", P::Presence{}},
      {"stream quality 3", "03 00 00 00 01 07 AC02 02 4869 03", DecodeErrorKind::Custom},
      {"stream title not UTF-8", "03 00 00 00 01 07 AC02 02 C328 00", DecodeErrorKind::BadUtf8},
      {"stop watching", "0F 00", P::WatchRequest{}},
      {"watch at quality 3", "0F 01 07 03", DecodeErrorKind::Custom},
      {"watch option tag 2", "0F 02", DecodeErrorKind::BadOption},
      {"lifetime varint past 16 bits", "05 01 FF FF 04", DecodeErrorKind::BadVarint},
      {"largest lifetime", "05 01 FF FF 03", P::InviteRequest{1, 65535}},
      {"uses varint past 16 bits", "05 80 80 80 00 01", DecodeErrorKind::BadVarint},
      {"error text not UTF-8", "07 02 C3 28", DecodeErrorKind::BadUtf8},
      {"paging option tag 2", "09 05 02", DecodeErrorKind::BadOption},
      {"a million channels announced, none there", "0C C0 84 3D", DecodeErrorKind::UnexpectedEnd},
      // Were this count reserved up front, the test would die of it.
      {"largest count, nothing there", "0C FF FF FF FF FF FF FF FF FF 01",
       DecodeErrorKind::UnexpectedEnd},
      {"second channel a bad varint", "0C 02 01 FF FF FF FF FF FF FF FF FF 02",
       DecodeErrorKind::BadVarint},
      {"ids cut inside the second", "0D 05 02 " + std::string(32 + 30, '0'),
       DecodeErrorKind::UnexpectedEnd},
      {"file part longer than its bytes", "12 " + std::string(32, '0') + " 00 03 AABB",
       DecodeErrorKind::UnexpectedEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = from_bytes<ControlPacket>(hex(c.input));
    if (const auto* kind = std::get_if<DecodeErrorKind>(&c.expected)) {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error().kind, *kind);
    } else {
      ASSERT_TRUE(decoded) << decoded.error().text();
      EXPECT_EQ(*decoded, std::get<ControlPacket>(c.expected));
    }
  }
}

TEST_F(ControlPacketTest, ReachedSetUsesAllOf128Bits) {
  const Bytes entry = to_bytes(server.message);
  // Eighteen varint bytes carry 18 * 7 = 126 bits, so a 19th holds the last two and can be 3 at
  // most. Bit 127 is the second bit of that byte, hence 80 eighteen times and then 02.
  const std::vector<std::pair<U128, Bytes>> cases = {
      {U128(1ULL << 63, 0), concat({repeat(0x80, 18), hex("02")})},  // bit 127 alone
      {U128::max(), concat({repeat(0xFF, 18), hex("03")})},
  };
  for (const auto& [reached, tail] : cases) {
    const ControlPacket packet = ControlPacket::ChannelPacket{server.message, reached};
    const Bytes bytes = to_bytes(packet);
    EXPECT_EQ(bytes, concat({hex("0E"), entry, tail}));
    auto decoded = from_bytes<ControlPacket>(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->as<ControlPacket::ChannelPacket>()->reached, reached);
  }
  // A 19th byte above 3 would need bits beyond 128.
  const Bytes too_wide = concat({hex("0E"), entry, repeat(0xFF, 18), hex("04")});
  EXPECT_EQ(from_bytes<ControlPacket>(too_wide).error().kind, DecodeErrorKind::BadVarint);
}

TEST_F(ControlPacketTest, ABadEntryEndsThePageWithItsOwnError) {
  Entry broken = server.reaction;
  // The encoder writes the key without checking it, so the refusal comes from decoding. The first
  // entry of the page is good, which shows that one bad entry fails the whole packet.
  broken.author = test::key_from_hex(test::kNoPointHex);
  const ControlPacket page = ControlPacket::HistoryPage{5, {server.message, broken}};
  EXPECT_EQ(from_bytes<ControlPacket>(to_bytes(page)).error().kind, DecodeErrorKind::Custom);
}

TEST(ControlPacket, WholeBufferReading) {
  auto exact = read_whole_control_packet(hex("08 05"));
  ASSERT_TRUE(exact);
  EXPECT_EQ(*exact, ControlPacket(ControlPacket::Removed{5}));
  // Bytes left over are an error here, unlike in take_from_bytes, which hands them back to the
  // caller.
  EXPECT_EQ(read_whole_control_packet(hex("08 05 00")).error().message,
            "Trailing bytes in control packet");
  // A packet that does not decode keeps the decoder's own text and is not reported as trailing
  // bytes.
  EXPECT_EQ(read_whole_control_packet(hex("14")).error().message,
            DecodeError{DecodeErrorKind::Custom}.text());
}

}  // namespace
}  // namespace qv
