/*
 * Checks how an offer's codec list becomes a choice and then answer lines. Each table row goes
 * through the voice or video chooser, and the result is compared by payload type, which shows
 * exactly which offered entry won. The parsing of format parameters, on which the H.264 choice
 * depends, is tested on its own at the end.
 */
#include "net/rtc/media_sdp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

OfferedCodec codec(std::uint8_t pt, std::string name, std::uint32_t rate, std::string fmtp = "",
                   std::uint8_t channels = 1) {
  // The struct has the channel count before the format string, the reverse of this helper's
  // parameters, which put the rarely given channel count last.
  return {pt, std::move(name), rate, channels, std::move(fmtp)};
}

const OfferedCodec kOpus = codec(111, "opus", 48'000, "minptime=10;useinbandfec=1", 2);
const OfferedCodec kVp8 = codec(96, "VP8", 90'000);
const OfferedCodec kVp9 = codec(98, "VP9", 90'000, "profile-id=0");
const OfferedCodec kH264Baseline = codec(
    102, "H264", 90'000, "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f");
// Differs from the plain Baseline entry only in the profile's middle byte, e0 instead of 00, which
// marks it as constrained.
const OfferedCodec kH264Constrained = codec(
    106, "H264", 90'000, "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f");
// The profile is acceptable here; packetization mode 0 alone rules this entry out.
const OfferedCodec kH264Mode0 =
    codec(104, "H264", 90'000, "packetization-mode=0;profile-level-id=42e01f");
// Here the mode is right and the profile, 64 for High, is what rules it out.
const OfferedCodec kH264High =
    codec(112, "H264", 90'000, "packetization-mode=1;profile-level-id=640c1f");

TEST(MediaSdp, VoiceNeedsOpus) {
  struct Case {
    const char* name;
    std::vector<OfferedCodec> codecs;
    int payload_type;  // -1: "Opus is required"
  };
  const std::vector<Case> cases = {
      {"Opus among others", {codec(0, "PCMU", 8'000), kOpus, codec(9, "G722", 8'000)}, 111},
      {"the name in capitals", {codec(109, "OPUS", 48'000, "", 2)}, 109},
      {"no Opus", {codec(0, "PCMU", 8'000), codec(8, "PCMA", 8'000)}, -1},
      {"Opus at another rate", {codec(111, "opus", 16'000, "", 2)}, -1},
      {"nothing", {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The section is built in place; only its codec list varies between rows.
    auto chosen = choose_voice_codec({MediaKind::Audio, "0", c.codecs});
    if (c.payload_type < 0) {
      ASSERT_FALSE(chosen);
      EXPECT_EQ(chosen.error().message, "Opus is required");
      continue;
    }
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->payload_type, c.payload_type);
    // The answer states our own parameters whatever was offered: the row with "OPUS" and no format
    // string still gets lower-case opus and the same fmtp line.
    EXPECT_EQ(voice_answer_lines(*chosen),
              (std::vector<std::string>{
                  "rtpmap:" + std::to_string(c.payload_type) + " opus/48000/2",
                  "fmtp:" + std::to_string(c.payload_type) + " minptime=10;useinbandfec=1"}));
  }
}

TEST(MediaSdp, VideoTakesH264ModeOneThenVp8) {
  struct Case {
    const char* name;
    std::vector<OfferedCodec> codecs;
    int payload_type;  // -1: declined
    // Defaults to H.264, so only the rows that expect VP8 name a codec. Declined rows never look
    // at it.
    VideoCodec kind = VideoCodec::H264;
  };
  // The order in the offer does not decide. In the first row VP8 and plain Baseline come earlier,
  // yet 106 wins as constrained Baseline. Plain Baseline is next, and VP8 is taken only when no
  // H.264 entry fits. A malformed profile such as "42e" disqualifies its entry without failing the
  // whole section.
  const std::vector<Case> cases = {
      {"a browser's usual list",
       {kVp8, kVp9, kH264Baseline, kH264Mode0, kH264Constrained, kH264High},
       106},
      {"plain Baseline when nothing constrained", {kVp8, kH264High, kH264Baseline}, 102},
      {"H.264 without a profile is Baseline",
       {codec(120, "h264", 90'000, "packetization-mode=1")},
       120},
      {"only mode 0 and High: VP8", {kH264Mode0, kH264High, kVp8}, 96, VideoCodec::Vp8},
      {"a profile that is not six digits",
       {codec(121, "H264", 90'000, "packetization-mode=1;profile-level-id=42e"), kVp8},
       96,
       VideoCodec::Vp8},
      {"VP9 alone", {kVp9}, -1},
      {"nothing", {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto chosen = choose_video_codec({MediaKind::Video, "1", c.codecs});
    if (c.payload_type < 0) {
      EXPECT_FALSE(chosen);
      continue;
    }
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->codec.payload_type, c.payload_type);
    EXPECT_EQ(chosen->kind, c.kind);
  }
}

TEST(MediaSdp, AnswerNamesTheChosenCodecAndItsFeedback) {
  auto h264 = choose_video_codec({MediaKind::Video, "1", {kH264Constrained}});
  ASSERT_TRUE(h264);
  EXPECT_EQ(video_answer_lines(*h264),
            (std::vector<std::string>{
                "rtpmap:106 H264/90000",
                "fmtp:106 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f",
                "rtcp-fb:106 nack pli", "rtcp-fb:106 ccm fir"}));
  // VP8 was offered without format parameters, so its answer has no fmtp line, only the mapping
  // and the feedback.
  auto vp8 = choose_video_codec({MediaKind::Video, "1", {kVp8}});
  ASSERT_TRUE(vp8);
  EXPECT_EQ(video_answer_lines(*vp8),
            (std::vector<std::string>{"rtpmap:96 VP8/90000", "rtcp-fb:96 nack pli",
                                      "rtcp-fb:96 ccm fir"}));
}

TEST(MediaSdp, FormatParametersByName) {
  // Covers spaces around names and values, a name in another case, a flag without "=", and an
  // empty value. "b=" gives an empty string while "flag" gives nullopt, so callers can tell an
  // empty value from a missing one.
  const std::string fmtp = " a=1; Packetization-Mode = 1 ;flag;b=";
  EXPECT_EQ(format_parameter(fmtp, "a"), "1");
  EXPECT_EQ(format_parameter(fmtp, "packetization-mode"), "1");
  EXPECT_EQ(format_parameter(fmtp, "b"), "");
  EXPECT_EQ(format_parameter(fmtp, "flag"), std::nullopt);
  EXPECT_EQ(format_parameter(fmtp, "c"), std::nullopt);
  EXPECT_EQ(format_parameter("", "a"), std::nullopt);
}

}  // namespace
}  // namespace qv
