/*
 * Builds RTCP packets byte by byte and checks which key frame requests read_rtcp_compound finds in
 * them, or that it refuses the whole compound. Small helpers assemble valid packets, and the
 * malformed ones are mostly made by changing a byte in a valid copy. The compounds the code writes
 * itself are read back through the same reader and also compared with exact bytes.
 */
#include "net/rtc/rtcp_feedback.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

Bytes concat(std::vector<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// An RTCP packet of `type` and count/format `count` with `body` (whole words).
Bytes rtcp(std::uint8_t count, std::uint8_t type, Bytes body) {
  // The length field counts 32-bit words less one. An 8-byte body makes 3 words with the header,
  // so 2 is written. Only the low length byte is filled in, which limits a body to 255 words.
  const std::size_t words = 1 + body.size() / 4;
  Bytes out{static_cast<std::uint8_t>(0x80 | count), type, 0, static_cast<std::uint8_t>(words - 1)};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// These constants build on each other, and they are initialised from top to bottom, so kSender has
// to stay first.
const Bytes kSender{0, 0, 0, 1};
const Bytes kSenderReport = rtcp(0, 200, concat({kSender, Bytes(20, 0)}));
const Bytes kSdes = rtcp(1, 202, concat({kSender, {1, 2, 'a', 'b', 0, 0, 0, 0}}));
// Has the same packet type, 206, as PLI and FIR and differs only in the format. It names SSRC 9,
// as kNack does, so mistaking either for a request would add another 9 to the result.
const Bytes kRemb =
    rtcp(15, 206, concat({kSender, Bytes(4, 0), {'R', 'E', 'M', 'B', 1, 0, 0, 0}, {0, 0, 0, 9}}));
const Bytes kNack = rtcp(1, 205, concat({kSender, {0, 0, 0, 9}, {0, 1, 0, 0}}));

// Compounds as a browser sends them, and hostile ones: the requests found, or the refusal.
TEST(RtcpFeedback, FindsKeyFrameRequestsInCompounds) {
  struct Case {
    const char* name;
    Bytes compound;
    bool malformed;
    std::vector<std::uint32_t> ssrcs;
  };
  const Bytes pli = rtcp(1, 206, concat({kSender, {0, 0, 0, 9}}));
  // The media SSRC field is zero here; the targets, 9 and 8, stand in the 8-byte entries.
  const Bytes fir = rtcp(
      4, 206, concat({kSender, Bytes(4, 0), {0, 0, 0, 9, 3, 0, 0, 0}, {0, 0, 0, 8, 4, 0, 0, 0}}));
  // The last byte counts the padding: 4 of the 16 bytes go, which leaves the plain 12-byte PLI.
  Bytes padded = rtcp(1, 206, concat({kSender, {0, 0, 0, 9}, {0, 0, 0, 4}}));
  padded[0] |= 0x20;
  Bytes bad_padding = padded;
  // One more than the 12 bytes that follow the header.
  bad_padding.back() = 13;
  Bytes long_length = pli;
  // Claims 4 words, 16 bytes, where only 12 are present.
  long_length[3] = 3;
  Bytes version_one = pli;
  // Changes the version bits from 2 to 1 and keeps the format of 1.
  version_one[0] = 0x41;
  const std::vector<Case> cases = {
      {"report and description only", concat({kSenderReport, kSdes}), false, {}},
      {"a PLI after the report", concat({kSenderReport, kSdes, pli}), false, {9}},
      {"a FIR with two entries", concat({kSenderReport, fir}), false, {9, 8}},
      {"other feedback is walked over", concat({kSenderReport, kRemb, kNack, pli}), false, {9}},
      {"a padded PLI", concat({kSenderReport, padded}), false, {9}},
      {"what we send ourselves (PLI)", write_pli_compound(1, 0xDEADBEEF), false, {0xDEADBEEF}},
      {"what we send ourselves (FIR)", write_fir_compound(1, 0x01020304, 7), false, {0x01020304}},
      {"empty", {}, true, {}},
      {"three bytes", {0x80, 201, 0}, true, {}},
      {"a length past the end", concat({kSenderReport, long_length}), true, {}},
      {"trailing bytes", concat({kSenderReport, {0x80}}), true, {}},
      {"version 1", version_one, true, {}},
      {"padding past the packet", bad_padding, true, {}},
      {"a PLI without its media SSRC", rtcp(1, 206, kSender), true, {}},
      {"a FIR without entries", rtcp(4, 206, concat({kSender, Bytes(4, 0)})), true, {}},
      {"a FIR entry cut short",
       rtcp(4, 206, concat({kSender, Bytes(4, 0), Bytes(4, 1)})),
       true,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_rtcp_compound(c.compound);
    // One bad packet spoils the compound, even behind a valid report, so there are no SSRCs to
    // compare.
    if (c.malformed) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message, "Malformed RTCP packet");
      continue;
    }
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->media_ssrcs, c.ssrcs);
  }
}

TEST(RtcpFeedback, WritesAReceiverReportBeforeTheRequest) {
  const Bytes pli = write_pli_compound(0x0A0B0C0D, 0x01020304);
  // An 8-byte receiver report without report blocks, then the 12-byte PLI. Each SSRC has four
  // different bytes, so a wrong byte order would show.
  EXPECT_EQ(pli, (Bytes{0x80, 201, 0,    1,    0x0A, 0x0B, 0x0C, 0x0D, 0x81, 206,
                        0,    2,   0x0A, 0x0B, 0x0C, 0x0D, 0x01, 0x02, 0x03, 0x04}));
  const Bytes fir = write_fir_compound(0x0A0B0C0D, 0x01020304, 9);
  // The FIR leaves the media SSRC zero and puts the target in its entry, followed by the sequence
  // number 9 and three zero bytes.
  EXPECT_EQ(fir, (Bytes{0x80, 201,  0, 1, 0x0A, 0x0B, 0x0C, 0x0D, 0x84, 206,  0, 4, 0x0A, 0x0B,
                        0x0C, 0x0D, 0, 0, 0,    0,    0x01, 0x02, 0x03, 0x04, 9, 0, 0,    0}));
}

}  // namespace
}  // namespace qv
