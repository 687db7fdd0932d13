/*
 * Sends H.264 access units through the packetizer and back through the depacketizer, and feeds the
 * depacketizer hand-written packet runs with losses, repeats and malformed payloads. The first
 * test checks sizes, markers and packet types on the way out and the rebuilt bytes on the way
 * back. The others check which frames survive damage or the size limit, and whether each is marked
 * contiguous with the one before. Each case uses a new depacketizer, as it carries state from
 * packet to packet.
 */
#include "net/rtc/rtp_h264.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/rtc/rtp_test_support.h"

namespace qv {
namespace {

using test::depacketize_all;
using test::SentPacket;

// `size` includes the header byte and must be at least 1. The fill is never zero in these tests,
// so no start code can appear inside a unit.
Bytes nal(std::uint8_t header, std::size_t size, std::uint8_t fill = 0x11) {
  Bytes n(size, fill);
  n[0] = header;
  return n;
}

// Puts a start code before each unit: 0 0 0 1, or 0 0 1 with `short_codes`.
Bytes annex_b(const std::vector<Bytes>& nals, bool short_codes = false) {
  Bytes out;
  for (const Bytes& n : nals) {
    if (!short_codes) out.push_back(0);
    out.insert(out.end(), {0, 0, 1});
    out.insert(out.end(), n.begin(), n.end());
  }
  return out;
}

// The low five bits of the first byte are the unit type: 0x67 gives 7, a sequence parameter set,
// and 0x68 gives 8, a picture parameter set.
const Bytes kSps = nal(0x67, 12);
const Bytes kPps = nal(0x68, 4);

// Access units of every shape go out as packets within the budget, and come back as the same
// units behind 4-byte start codes, marked key frame when they hold an IDR slice.
TEST(RtpH264, PacketsWithinBudgetGiveTheAccessUnitBack) {
  struct Case {
    const char* name;
    Bytes unit;
    std::vector<Bytes> nals;                 // what must come back
    std::vector<std::uint8_t> packet_types;  // NAL type field of each packet's first byte
    bool key;
  };
  // Type 5, an IDR slice, which is what makes a frame a key frame; 0x41 below is type 1, an
  // ordinary slice.
  const Bytes idr_small = nal(0x65, 300);
  const Bytes idr_big = nal(0x65, 3'000, 0x22);
  const Bytes slice = nal(0x41, 900);
  // With the RTP header added, the packet is exactly as large as the budget, so one byte more
  // would force a cut.
  const Bytes slice_exact = nal(0x41, kRtpPacketBudget - kRtpHeaderBytes);
  // Type 24 is a STAP-A, which puts a 2-byte length before each unit, and 28 is a fragment. The
  // small IDR case needs 1 + 14 + 6 + 302 = 323 bytes of payload and fits in one packet.
  const std::vector<Case> cases = {
      {"parameter sets and a small IDR share one STAP-A",
       annex_b({kSps, kPps, idr_small}),
       {kSps, kPps, idr_small},
       {24},
       true},
      {"3-byte start codes",
       annex_b({kSps, kPps, idr_small}, true),
       {kSps, kPps, idr_small},
       {24},
       true},
      {"one slice alone", annex_b({slice}), {slice}, {1}, false},
      {"a slice filling the packet exactly is not cut",
       annex_b({slice_exact}),
       {slice_exact},
       {1},
       false},
      {"a large IDR is cut into fragments",
       annex_b({kSps, kPps, idr_big}),
       {kSps, kPps, idr_big},
       {24, 28, 28, 28},
       true},
      {"units that do not fit together go apart",
       annex_b({slice, slice}),
       {slice, slice},
       {1, 1},
       false},
      {"no start code: one unit", slice, {slice}, {1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RtpSender sender(9, 102, 65'534);
    std::vector<Bytes> packets;
    packetize_h264(c.unit, 3'000, sender, packets);
    ASSERT_EQ(packets.size(), c.packet_types.size());
    for (std::size_t i = 0; i < packets.size(); ++i) {
      EXPECT_LE(packets[i].size(), kRtpPacketBudget);
      auto view = read_rtp_packet(packets[i]);
      ASSERT_TRUE(view);
      // Only the last packet of an access unit carries the marker, and this is how the receiver
      // knows the frame is complete.
      EXPECT_EQ(view->header.marker, i + 1 == packets.size());
      EXPECT_EQ(view->header.timestamp, 3'000u);
      EXPECT_EQ(view->payload[0] & 0x1F, c.packet_types[i]);
    }
    H264Depacketizer depacketizer;
    auto frames = depacketize_all(depacketizer, packets);
    ASSERT_EQ(frames.size(), 1u);
    // Compared with the 4-byte form whatever the input used, so the 3-byte case also shows that
    // start codes are normalised.
    EXPECT_EQ(frames[0].data, annex_b(c.nals));
    EXPECT_EQ(frames[0].key_frame, c.key);
    EXPECT_EQ(frames[0].rtp_timestamp, 3'000u);
  }
  // An empty access unit yields no packet at all.
  std::vector<Bytes> none;
  RtpSender sender(9, 102, 0);
  packetize_h264({}, 0, sender, none);
  EXPECT_TRUE(none.empty());
}

// Builds a fragment payload. The top bits of `indicator` and the low five bits of `header`
// together give the unit's original first byte: 0x3C with 0x81 gives 0x21, and 0x7C with 0x85
// gives 0x65. In `header`, 0x80 marks the first fragment and 0x40 the last.
Bytes fu(std::uint8_t indicator, std::uint8_t header, std::size_t size) {
  Bytes p(2 + size, 0x33);
  p[0] = indicator;
  p[1] = header;
  return p;
}

// What the receiver makes of packet runs that went wrong on the way, or were made to hurt.
// Each frame handed out is listed as (first payload byte after the start code, key, contiguous).
TEST(RtpH264, DamagedRunsDropTheirFrameAndMarkTheGap) {
  struct Out {
    std::uint8_t first;
    bool key;
    // False for the first frame handed out, as there is nothing before it to follow.
    bool contiguous;
  };
  struct Case {
    const char* name;
    std::vector<SentPacket> packets;
    std::vector<Out> frames;
  };
  // The three units start with different bytes, so the first byte of a frame tells which one came
  // through.
  const Bytes idr = nal(0x65, 50);
  const Bytes p1 = nal(0x41, 50);
  const Bytes p2 = nal(0x21, 50);
  // Packets are written as sequence number, timestamp, marker and payload. A frame is dropped
  // whole: in "STAP-A lengths past the payload" the first unit is sound, but the second claims 9
  // bytes where 1 is left, so nothing comes out. Empty payloads without a marker count as padding:
  // they use up sequence numbers without breaking contiguity, so a number missing among them is
  // still a gap.
  const std::vector<Case> cases = {
      {"three whole frames",
       {{1, 10, true, idr}, {2, 20, true, p1}, {3, 30, true, p2}},
       {{0x65, true, false}, {0x41, false, true}, {0x21, false, true}}},
      {"a lost fragment drops its frame; the next is not contiguous",
       {{1, 10, true, idr},
        {2, 20, false, fu(0x3C, 0x81, 100)},
        /* 3 lost */ {4, 20, true, fu(0x3C, 0x41, 100)},
        {5, 30, true, p2}},
       {{0x65, true, false}, {0x21, false, false}}},
      {"a frame whose marker was lost is dropped when the next timestamp comes",
       {{1, 10, true, idr}, {2, 20, false, p1}, /* 3 lost */ {4, 30, true, p2}},
       {{0x65, true, false}, {0x21, false, false}}},
      {"a repeated and a late packet change nothing",
       {{1, 10, true, idr},
        {1, 10, true, idr},
        {2, 20, true, p1},
        {1, 10, true, idr},
        {3, 30, true, p2}},
       {{0x65, true, false}, {0x41, false, true}, {0x21, false, true}}},
      {"fragments without their start",
       {{1, 10, true, idr},
        {2, 20, false, fu(0x3C, 0x01, 10)},
        {3, 20, true, fu(0x3C, 0x41, 10)},
        {4, 30, true, p2}},
       {{0x65, true, false}, {0x21, false, false}}},
      {"a fragment start inside a fragmented unit",
       {{1, 10, false, fu(0x3C, 0x81, 10)}, {2, 10, true, fu(0x3C, 0x81, 10)}},
       {}},
      {"the access unit ends inside a fragmented unit", {{1, 10, true, fu(0x3C, 0x85, 10)}}, {}},
      {"an IDR sent in fragments is a key frame",
       {{1, 10, false, fu(0x7C, 0x85, 10)}, {2, 10, true, fu(0x7C, 0x45, 10)}},
       {{0x65, true, false}}},
      {"packet types of other modes are refused",
       {{1, 10, true, {0x19, 0, 0, 0, 1, 0x41}}, {2, 20, true, {0x1A, 1, 2}}, {3, 30, true, p1}},
       {{0x41, false, false}}},
      {"STAP-A lengths past the payload", {{1, 10, true, {0x18, 0, 2, 0x41, 1, 0, 9, 0x41}}}, {}},
      {"STAP-A with a zero length", {{1, 10, true, {0x18, 0, 0}}}, {}},
      {"an empty payload", {{1, 10, true, {}}}, {}},
      {"padding between frames keeps them contiguous",
       {{1, 10, true, idr}, {2, 10, false, {}}, {3, 10, false, {}}, {4, 20, true, p1}},
       {{0x65, true, false}, {0x41, false, true}}},
      {"a lost packet among the padding is a gap",
       {{1, 10, true, idr}, {2, 10, false, {}}, /* 3 lost */ {4, 20, true, p1}},
       {{0x65, true, false}, {0x41, false, false}}},
      {"padding inside a frame, a loss after it",
       {{1, 10, false, fu(0x3C, 0x85, 10)}, {2, 10, false, {}}, {4, 10, true, fu(0x3C, 0x45, 10)}},
       {}},
      {"sequence numbers wrap",
       {{65'535, 10, true, idr}, {0, 20, true, p1}},
       {{0x65, true, false}, {0x41, false, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    H264Depacketizer depacketizer;
    const auto frames = depacketize_all(depacketizer, c.packets);
    ASSERT_EQ(frames.size(), c.frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
      SCOPED_TRACE(i);
      // Guards the index below: the first four bytes are the start code, so the unit begins at
      // byte 4.
      ASSERT_GT(frames[i].data.size(), 4u);
      EXPECT_EQ(frames[i].data[4], c.frames[i].first);
      EXPECT_EQ(frames[i].key_frame, c.frames[i].key);
      EXPECT_EQ(frames[i].contiguous, c.frames[i].contiguous);
    }
  }
}

// A frame that grows past 1 MiB is given up (not cut short), and the frame after it comes
// through marked not contiguous.
TEST(RtpH264, StopsAssemblingPastTheFrameLimit) {
  // The start code counts towards the limit, so the first size fills a frame exactly and the
  // second is one byte over.
  for (const std::size_t unit_size : {kMaxMediaFrameBytes - 4, kMaxMediaFrameBytes - 3}) {
    SCOPED_TRACE(unit_size);
    const Bytes big = annex_b({nal(0x65, unit_size)});  // start code + unit
    RtpSender sender(1, 96, 100);
    std::vector<Bytes> packets;
    packetize_h264(big, 10, sender, packets);
    // Uses the same sender, so the small frame continues the numbering of the large one. No packet
    // is lost, and any gap reported comes from the frame that was given up.
    packetize_h264(annex_b({nal(0x41, 20)}), 20, sender, packets);
    H264Depacketizer depacketizer;
    const auto frames = depacketize_all(depacketizer, packets);
    if (unit_size + 4 <= kMaxMediaFrameBytes) {
      ASSERT_EQ(frames.size(), 2u);
      EXPECT_EQ(frames[0].data.size(), kMaxMediaFrameBytes);
      EXPECT_TRUE(frames[1].contiguous);
    } else {
      ASSERT_EQ(frames.size(), 1u);
      // The survivor is the small frame, not a shortened piece of the large one, which would start
      // with 0x65.
      EXPECT_EQ(frames[0].data[4], 0x41);
      EXPECT_FALSE(frames[0].contiguous);
    }
  }
}

}  // namespace
}  // namespace qv
