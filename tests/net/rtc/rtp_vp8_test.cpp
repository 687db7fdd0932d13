/*
 * Tests VP8 over RTP in both directions. Frames cut up by Vp8Packetizer are checked packet by
 * packet and then rebuilt by Vp8Depacketizer, and hand-written packet runs cover descriptor forms
 * and losses that the packetizer would not produce. The depacketizer keeps state across packets,
 * so the hand-written runs each get a new one, while the round trip shares one to see whether
 * consecutive frames are reported as contiguous.
 */
#include "net/rtc/rtp_vp8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/rtc/rtp_test_support.h"

namespace qv {
namespace {

using test::depacketize_all;
using test::SentPacket;

// The size must be at least 1, since the first byte is overwritten with the frame type. The other
// bytes follow i * 7 modulo 256, so misplaced pieces show up in a comparison.
Bytes frame_of(std::size_t size, bool key) {
  Bytes f(size);
  for (std::size_t i = 0; i < size; ++i) f[i] = static_cast<std::uint8_t>(i * 7);
  f[0] = key ? 0x10 : 0x11;  // the P bit: 0 for a key frame
  return f;
}

// Frames of every size go out within the budget with a growing picture id, and come back whole.
TEST(RtpVp8, PacketsWithinBudgetGiveTheFrameBack) {
  RtpSender sender(5, 96, 65'000);
  // The largest 15-bit picture id, so the second frame has to wrap to 0.
  Vp8Packetizer packetizer(0x7FFF);
  Vp8Depacketizer depacketizer;
  const std::vector<std::pair<std::size_t, bool>> frames = {
      {1, true},
      {1'000, false},
      {kRtpPacketBudget - kRtpHeaderBytes - 4, false},
      {kRtpPacketBudget, false},
      {50'000, true}};
  std::uint16_t expected_picture = 0x7FFF;
  std::uint32_t timestamp = 0;
  for (const auto& [size, key] : frames) {
    SCOPED_TRACE(size);
    const Bytes frame = frame_of(size, key);
    std::vector<Bytes> packets;
    packetizer.packetize(frame, timestamp, sender, packets);
    // Four bytes go to the VP8 descriptor: the required byte, the extension byte and a two-byte
    // picture id.
    const std::size_t room = kRtpPacketBudget - kRtpHeaderBytes - 4;
    // Rounds up: a frame of exactly room bytes takes one packet, and one byte more takes two.
    EXPECT_EQ(packets.size(), (size + room - 1) / room);
    for (std::size_t i = 0; i < packets.size(); ++i) {
      EXPECT_LE(packets[i].size(), kRtpPacketBudget);
      auto view = read_rtp_packet(packets[i]);
      ASSERT_TRUE(view);
      EXPECT_EQ(view->header.marker, i + 1 == packets.size());
      const auto descriptor = read_vp8_descriptor(view->payload);
      ASSERT_TRUE(descriptor);
      EXPECT_EQ(descriptor->start_of_partition, i == 0);
      EXPECT_EQ(descriptor->size, 4u);
      // The top bit of the first id byte is the flag for the 15-bit form, not part of the number,
      // so 0xFF 0xFF reads as 0x7FFF.
      EXPECT_EQ(((view->payload[2] & 0x7F) << 8) | view->payload[3], expected_picture);
    }
    const auto out = depacketize_all(depacketizer, packets);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].data, frame);
    EXPECT_EQ(out[0].key_frame, key);
    // The frame at timestamp 0 is the first, with nothing before it to be contiguous with.
    EXPECT_EQ(out[0].contiguous, timestamp != 0);
    expected_picture = (expected_picture + 1) & 0x7FFF;
    timestamp += 3'000;
  }
}

// Descriptors of every form the sender may choose, and packet runs that went wrong. Each frame
// handed out is listed as (its first byte, key, contiguous).
TEST(RtpVp8, ReadsEveryDescriptorAndDropsDamagedFrames) {
  struct Out {
    std::uint8_t first;
    bool key;
    bool contiguous;
  };
  struct Case {
    const char* name;
    std::vector<SentPacket> packets;
    std::vector<Out> frames;
  };
  // In the first descriptor byte 0x10 marks the start of a partition, the low bits number it, and
  // 0x80 announces the extension byte. There 0xF0 asks for all the optional fields, so 0x81 0x02
  // is a 15-bit id, 0x03 the TL0PICIDX, 0x40 the TID and KEYIDX byte, and 0x10 the first byte of
  // the frame. An even frame byte means a key frame. In the padding case the empty packet 2
  // accounts for the sequence number between 1 and 3; without it the second frame would follow a
  // gap.
  const std::vector<Case> cases = {
      {"no extension", {{1, 10, true, {0x10, 0x10, 1}}}, {{0x10, true, false}}},
      {"7-bit picture id", {{1, 10, true, {0x90, 0x80, 0x05, 0x11}}}, {{0x11, false, false}}},
      {"15-bit id, TL0PICIDX, TID and KEYIDX",
       {{1, 10, true, {0x90, 0xF0, 0x81, 0x02, 0x03, 0x40, 0x10}}},
       {{0x10, true, false}}},
      {"two packets, the second a later partition",
       {{1, 10, false, {0x10, 0x10, 1}}, {2, 10, true, {0x11, 2, 3}}},
       {{0x10, true, false}}},
      {"a frame whose first packet is lost",
       {{1, 10, true, {0x10, 0x10}}, {3, 20, true, {0x00, 0x11}}, {4, 30, true, {0x10, 0x11}}},
       {{0x10, true, false}, {0x11, false, false}}},
      {"a frame that does not start at partition 0",
       {{1, 10, true, {0x11, 0x10}}, {2, 20, true, {0x10, 0x11}}},
       {{0x11, false, false}}},
      {"a lost middle packet",
       {{1, 10, false, {0x10, 0x10}}, {3, 10, true, {0x00, 0x01}}, {4, 20, true, {0x10, 0x11}}},
       {{0x11, false, false}}},
      {"cut descriptors",
       {{1, 10, true, {0x90}},
        {2, 20, true, {0x90, 0x80}},
        {3, 30, true, {0x90, 0x80, 0x80}},
        {4, 40, true, {0x90, 0x40}},
        {5, 50, true, {}}},
       {}},
      {"a descriptor and no frame byte", {{1, 10, true, {0x10}}}, {}},
      {"padding between frames keeps them contiguous",
       {{1, 10, true, {0x10, 0x10}}, {2, 10, false, {}}, {3, 20, true, {0x10, 0x11}}},
       {{0x10, true, false}, {0x11, false, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vp8Depacketizer depacketizer;
    const auto frames = depacketize_all(depacketizer, c.packets);
    // Has to stop the case on a mismatch, because the loop below indexes both lists with the same
    // i.
    ASSERT_EQ(frames.size(), c.frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(frames[i].data[0], c.frames[i].first);
      EXPECT_EQ(frames[i].key_frame, c.frames[i].key);
      EXPECT_EQ(frames[i].contiguous, c.frames[i].contiguous);
    }
  }
}

TEST(RtpVp8, StopsAssemblingPastTheFrameLimit) {
  RtpSender sender(5, 96, 1);
  Vp8Packetizer packetizer(0);
  std::vector<Bytes> packets;
  // One byte over the limit, so this frame must not come out. The next one, exactly at the limit,
  // must, and it is not contiguous because the frame before it was lost.
  packetizer.packetize(frame_of(kMaxMediaFrameBytes + 1, true), 10, sender, packets);
  packetizer.packetize(frame_of(kMaxMediaFrameBytes, false), 20, sender, packets);
  Vp8Depacketizer depacketizer;
  const auto frames = depacketize_all(depacketizer, packets);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].data.size(), kMaxMediaFrameBytes);
  EXPECT_FALSE(frames[0].contiguous);
}

}  // namespace
}  // namespace qv
