/*
 * Exercises RTP header reading and writing from both sides. A table of hand-built packets goes
 * through read_rtp_packet, which has to yield either the payload or an exact error message. After
 * that, packets written by append_rtp_packet with headers from an RtpSender are read back, so
 * writer and reader are held to the same layout.
 */
#include "net/rtc/rtp_packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

// Received packets, well-formed and hostile: each either gives its header and payload or is
// refused with the named error, never read past its end.
TEST(RtpPacket, ReadsHeaderAndFindsThePayload) {
  struct Case {
    const char* name;
    Bytes packet;
    std::string error;  // empty: read
    Bytes payload;
  };
  // Twelve bytes, the smallest RTP header. 0x80 is version 2 with no padding, extension or CSRCs,
  // and 0xE0 is the marker bit over payload type 0x60.
  const Bytes fixed{0x80, 0xE0, 0x12, 0x34, 0, 0, 0x01, 0x02, 0xAA, 0xBB, 0xCC, 0xDD};
  // Swaps the first byte to set its flags and appends what follows the header: 0x82 announces two
  // CSRCs, 0x90 an extension, 0xA0 padding.
  auto with = [&](std::uint8_t first, Bytes rest) {
    Bytes p = fixed;
    p[0] = first;
    p.insert(p.end(), rest.begin(), rest.end());
    return p;
  };
  // The last byte of padding counts itself, so {1, 2, 0, 0, 3} loses three bytes and leaves {1,
  // 2}, while {1, 3} asks for three bytes where two follow the header. 0x8F announces 15 CSRCs, 60
  // bytes, and only four are there.
  const std::vector<Case> cases = {
      {"bare header", fixed, "", {}},
      {"payload", with(0x80, {1, 2, 3}), "", {1, 2, 3}},
      {"two CSRCs", with(0x82, {0, 0, 0, 1, 0, 0, 0, 2, 9}), "", {9}},
      {"extension of one word", with(0x90, {0xBE, 0xDE, 0, 1, 7, 7, 7, 7, 5}), "", {5}},
      {"padding", with(0xA0, {1, 2, 0, 0, 3}), "", {1, 2}},
      {"padding is the whole payload", with(0xA0, {0, 2}), "", {}},
      {"eleven bytes", Bytes(fixed.begin(), fixed.end() - 1), "RTP packet too short", {}},
      {"version 1", with(0x40, {1}), "RTP version is not 2", {}},
      {"CSRCs past the end", with(0x8F, {0, 0, 0, 1}), "RTP header lengths exceed the packet", {}},
      {"extension header cut",
       with(0x90, {0xBE, 0xDE}),
       "RTP header lengths exceed the packet",
       {}},
      {"extension words past the end",
       with(0x90, {0xBE, 0xDE, 0, 2, 1, 1, 1, 1}),
       "RTP header lengths exceed the packet",
       {}},
      {"zero padding", with(0xA0, {1, 0}), "RTP header lengths exceed the packet", {}},
      {"padding into the header", with(0xA0, {1, 3}), "RTP header lengths exceed the packet", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_rtp_packet(c.packet);
    if (!c.error.empty()) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_TRUE(read->header.marker);
    EXPECT_EQ(read->header.payload_type, 0x60);
    EXPECT_EQ(read->header.sequence, 0x1234);
    EXPECT_EQ(read->header.timestamp, 0x0102u);
    EXPECT_EQ(read->header.ssrc, 0xAABBCCDDu);
    EXPECT_EQ(Bytes(read->payload.begin(), read->payload.end()), c.payload);
  }
}

TEST(RtpPacket, SenderCountsSequenceAcrossTheWrapAndReadsBack) {
  // Starting at 0xFFFE makes three packets cross the 16-bit limit, giving 0xFFFE, 0xFFFF and 0.
  RtpSender sender(0x01020304, 111, 0xFFFE);
  std::vector<std::uint16_t> sequences;
  for (int i = 0; i < 3; ++i) {
    Bytes packet;
    const Bytes payload{static_cast<std::uint8_t>(i)};
    append_rtp_packet(sender.next_header(960u * static_cast<std::uint32_t>(i), i == 2), payload,
                      packet);
    auto read = read_rtp_packet(packet);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->header.payload_type, 111);
    EXPECT_EQ(read->header.ssrc, 0x01020304u);
    EXPECT_EQ(read->header.timestamp, 960u * static_cast<std::uint32_t>(i));
    EXPECT_EQ(read->header.marker, i == 2);
    EXPECT_EQ(Bytes(read->payload.begin(), read->payload.end()), payload);
    sequences.push_back(read->header.sequence);
  }
  EXPECT_EQ(sequences, (std::vector<std::uint16_t>{0xFFFE, 0xFFFF, 0}));
}

}  // namespace
}  // namespace qv
