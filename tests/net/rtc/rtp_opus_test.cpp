/*
 * Checks that an Opus payload survives packing into one RTP packet and reading back, and that
 * unpacking keeps to its size limits. Packets go through read_rtp_packet first, and
 * depacketize_opus works on the view it returns.
 */
#include "net/rtc/rtp_opus.h"

#include <gtest/gtest.h>

#include <vector>

#include "net/rtc/rtp_test_support.h"

namespace qv {
namespace {

TEST(RtpOpus, OnePacketOnTheOpusClock) {
  RtpSender sender(0x11223344, 111, 7);
  const Bytes opus(60, 0x42);
  // The time 1'000 has to come out as 48'000 in the header, 48 ticks of the 48 kHz Opus clock per
  // unit.
  const Bytes packet = packetize_opus(opus, 1'000, sender);
  auto view = read_rtp_packet(packet);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->header.timestamp, 48'000u);
  EXPECT_EQ(view->header.payload_type, 111);
  EXPECT_EQ(view->header.sequence, 7);
  EXPECT_FALSE(view->header.marker);
  auto payload = depacketize_opus(*view);
  ASSERT_TRUE(payload);
  EXPECT_EQ(Bytes(payload->begin(), payload->end()), opus);
}

// A browser's voice payload is taken up to 1,100 bytes; larger ones, and empty ones, are not.
TEST(RtpOpus, TakesPayloadsOfOneTo1100Bytes) {
  for (const auto& [size, taken] : std::vector<std::pair<std::size_t, bool>>{
           {0, false}, {1, true}, {1'100, true}, {1'101, false}}) {
    SCOPED_TRACE(size);
    // Size 0 makes a bare header, which still reads as RTP, so the refusal has to come from
    // depacketize_opus.
    const Bytes packet = test::rtp_bytes({1, 960, false, Bytes(size, 1)});
    auto view = read_rtp_packet(packet);
    ASSERT_TRUE(view);
    auto payload = depacketize_opus(*view);
    EXPECT_EQ(payload.has_value(), taken);
    if (payload) {
      EXPECT_EQ(payload->size(), size);
    }
  }
}

}  // namespace
}  // namespace qv
