/*
 * Tests a media session by wiring two of them together, one acting as the browser with the
 * opposite DTLS role and the same keying material. Packets written by one end are handed straight
 * to the other, with some dropped, altered or repeated on the way. What on_rtp and on_rtcp return,
 * a voice packet, a video frame, a key-frame request or nothing, is then checked. Protection has
 * to be started on both ends before any packet crosses. Directions in the plans are the browser's,
 * so its SendOnly means that we send nothing.
 */
#include "net/rtc/media_session.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "net/rtc/rtcp_feedback.h"
#include "support/seeded_random.h"

namespace qv {
namespace {

// PCMU is listed first in each section, so Opus has to be found by name. Without Opus the section
// still exists but offers nothing we can use.
OfferedMedia audio_section(MediaDirection direction = MediaDirection::SendRecv,
                           bool with_opus = true) {
  OfferedMedia m{MediaKind::Audio, "0", {{0, "PCMU", 8'000, 1, ""}}, direction};
  if (with_opus) m.codecs.push_back({111, "opus", 48'000, 2, "minptime=10;useinbandfec=1"});
  return m;
}

OfferedMedia video_section(VideoCodec codec, MediaDirection direction = MediaDirection::SendRecv) {
  // VP9 leads the list for the same purpose: the session must pass over it to reach the codec
  // under test.
  OfferedMedia m{MediaKind::Video, "1", {{98, "VP9", 90'000, 1, ""}}, direction};
  if (codec == VideoCodec::H264) {
    m.codecs.push_back({102, "H264", 90'000, 1, "packetization-mode=1;profile-level-id=42e01f"});
  } else {
    m.codecs.push_back({96, "VP8", 90'000, 1, ""});
  }
  return m;
}

Bytes material() {
  Bytes m(srtp_keying_material_bytes(SrtpProfile::AeadAes128Gcm));
  // A counting pattern makes the bytes differ from each other, so mixing up the client and server
  // parts of the material would not go unnoticed.
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<std::uint8_t>(i + 3);
  return m;
}

// Our session and, as the browser, a second one over the same plan with the other DTLS role:
// what one writes the other reads, as a browser would.
struct Ends {
  explicit Ends(MediaPlan plan) : ours(plan, random), browser(plan, random) {
    EXPECT_TRUE(
        ours.start_protection(SrtpProfile::AeadAes128Gcm, SrtpKeySide::DtlsClient, material()));
    EXPECT_TRUE(
        browser.start_protection(SrtpProfile::AeadAes128Gcm, SrtpKeySide::DtlsServer, material()));
  }
  // Declared before the sessions because members are constructed in declaration order and both
  // sessions take it. They draw from it in turn, so they do not start from the same random values.
  SeededRandom random{Bytes32{7}};
  MediaSession ours;
  MediaSession browser;
};

// Writes one video frame on `from` and hands every packet to `to`.
void send_video(MediaSession& from, MediaSession& to, ByteSpan frame) {
  auto packets = from.write_video(frame, 0);
  ASSERT_TRUE(packets);
  for (Bytes& packet : *packets) to.on_rtp(std::move(packet));
}

Bytes annex_b_frame(std::uint8_t nal_header, std::size_t size) {
  Bytes f{0, 0, 0, 1};
  f.push_back(nal_header);
  // size counts the NAL header byte but not the 4-byte start code: a size of 100 gives 104 bytes
  // in all.
  f.resize(4 + size, 0x44);
  return f;
}

TEST(MediaSession, VoiceCrossesNumberedFromOneUpTo1100Bytes) {
  Ends ends({audio_section(), std::nullopt});
  std::vector<std::pair<std::size_t, std::uint32_t>> expected;  // size, number (0: no event)
  std::uint32_t number = 0;
  std::int64_t now = 0;
  for (const std::size_t size : {60, 1'100, 1'101, 80}) {
    SCOPED_TRACE(size);
    auto packet = ends.browser.write_voice(Bytes(size, 0x21), now += 20);
    ASSERT_TRUE(packet);
    const auto in = ends.ours.on_rtp(*packet);
    // A payload of 1,101 bytes can be written but is dropped on arrival, and it uses up no number:
    // the 80-byte packet after it is number 3, not 4.
    if (size > 1'100) {
      EXPECT_TRUE(std::holds_alternative<std::monostate>(in));
      continue;
    }
    const auto* voice = std::get_if<MediaSession::Voice>(&in);
    ASSERT_TRUE(voice);
    EXPECT_EQ(voice->opus, Bytes(size, 0x21));
    EXPECT_EQ(voice->sequence, ++number);
  }
}

TEST(MediaSession, WritingWithoutATrackEndsWithItsReason) {
  struct Case {
    const char* name;
    MediaPlan plan;
    // Both strings are compared with the error text, and a successful write counts as an empty
    // one.
    std::string voice_error;  // empty: written
    std::string video_error;
  };
  const std::vector<Case> cases = {
      {"audio and H.264 both ways", {audio_section(), video_section(VideoCodec::H264)}, "", ""},
      {"no Opus offered",
       {audio_section(MediaDirection::SendRecv, false), std::nullopt},
       "Opus is required",
       "No outgoing video track"},
      {"the browser only sends",
       {audio_section(MediaDirection::SendOnly),
        video_section(VideoCodec::Vp8, MediaDirection::SendOnly)},
       "No outgoing voice track",
       "No outgoing video track"},
      {"the browser only receives",
       {audio_section(MediaDirection::RecvOnly),
        video_section(VideoCodec::Vp8, MediaDirection::RecvOnly)},
       "",
       ""},
      {"video without a codec we speak",
       {audio_section(), OfferedMedia{MediaKind::Video, "1", {{98, "VP9", 90'000, 1, ""}}}},
       "",
       "No outgoing video track"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ends ends(c.plan);
    auto voice = ends.ours.write_voice(Bytes(40, 1), 0);
    EXPECT_EQ(voice ? "" : voice.error().message, c.voice_error);
    // The same H.264-shaped frame is written for the VP8 rows too. Only the presence of an
    // outgoing track matters here, not the picture data.
    auto video = ends.ours.write_video(annex_b_frame(0x65, 100), 0);
    EXPECT_EQ(video ? "" : video.error().message, c.video_error);
  }
}

// Frames in both codecs, one of them losing a packet on the way: the numbers leave a gap before
// a frame that cannot be decoded alone, and the key-frame byte and the VP8 flag come through.
TEST(MediaSession, VideoFramesComeBackNumberedWithTheirMarks) {
  for (const VideoCodec codec : {VideoCodec::H264, VideoCodec::Vp8}) {
    SCOPED_TRACE(codec == VideoCodec::Vp8 ? "VP8" : "H.264");
    Ends ends({std::nullopt, video_section(codec)});
    const bool vp8 = codec == VideoCodec::Vp8;
    auto frame = [&](bool key) {
      // The low five bits of the NAL header are its type: 0x65 is type 5, a key picture, and 0x41
      // is type 1, which depends on earlier ones.
      if (!vp8) return annex_b_frame(key ? 0x65 : 0x41, 3'000);
      Bytes f(3'000, 0x55);
      // In VP8 the lowest bit of the first byte is 0 for a key frame, so 0x10 is one and 0x11 is
      // not.
      f[0] = key ? 0x10 : 0x11;
      return f;
    };
    struct Step {
      bool key;
      bool lose_a_packet;
      std::uint64_t number;  // 0: no frame comes out
    };
    // The third frame loses a packet and never comes out. The fourth depends on earlier pictures,
    // so it skips 3 and takes 4, which shows the receiver the loss. The key frame after it
    // continues with 5.
    const std::vector<Step> steps = {{true, false, 1},  {false, false, 2}, {false, true, 0},
                                     {false, false, 4}, {true, false, 5},  {false, false, 6}};
    std::int64_t now_us = 0;
    for (const Step& step : steps) {
      auto packets = ends.browser.write_video(frame(step.key), now_us += 33'333);
      ASSERT_TRUE(packets);
      // With at least three packets, the one at index 1 is neither the first nor the last. The
      // loss then falls inside the frame, whose start and end still arrive.
      ASSERT_GT(packets->size(), 2u);
      if (step.lose_a_packet) packets->erase(packets->begin() + 1);
      std::vector<MediaSession::Video> out;
      for (Bytes& packet : *packets) {
        auto in = ends.ours.on_rtp(std::move(packet));
        if (auto* video = std::get_if<MediaSession::Video>(&in)) out.push_back(std::move(*video));
      }
      if (step.number == 0) {
        EXPECT_TRUE(out.empty());
        continue;
      }
      // A frame comes out once, however many packets carried it, and must match the written bytes
      // in full.
      ASSERT_EQ(out.size(), 1u);
      EXPECT_EQ(out[0].frame, frame(step.key));
      EXPECT_EQ(out[0].sequence, step.number);
      EXPECT_EQ(out[0].key_frame, step.key ? 1 : 0);
      EXPECT_EQ(out[0].vp8, vp8);
    }
  }
}

// A key-frame request from the node becomes a PLI to the browser once its video is known; the
// browser's PLI for our stream becomes KeyFrameWanted. Hostile datagrams give nothing and
// leave the session working.
TEST(MediaSession, PictureLossBothWaysAndHostileDatagramsDropped) {
  Ends ends({audio_section(), video_section(VideoCodec::Vp8)});
  EXPECT_FALSE(ends.ours.picture_loss_indication());  // no browser video yet
  // With its first byte set to 0x10 this is a VP8 key frame, so each receiver can start from it.
  Bytes key(200, 0x55);
  key[0] = 0x10;
  send_video(ends.browser, ends.ours, key);

  auto pli = ends.ours.picture_loss_indication();
  ASSERT_TRUE(pli);
  // Our PLI names the browser's stream: its own session knows it as its own.
  EXPECT_TRUE(std::holds_alternative<MediaSession::KeyFrameWanted>(ends.browser.on_rtcp(*pli)));
  // The other direction also needs our video to reach the browser first, since a PLI has to name a
  // stream the sender has seen.
  send_video(ends.ours, ends.browser, key);
  auto browser_pli = ends.browser.picture_loss_indication();
  ASSERT_TRUE(browser_pli);
  EXPECT_TRUE(
      std::holds_alternative<MediaSession::KeyFrameWanted>(ends.ours.on_rtcp(*browser_pli)));

  // Written before the tampered packet but delivered after all the hostile ones, which shows that
  // rejecting them did not disturb the receiving state.
  Bytes voice = *ends.browser.write_voice(Bytes(30, 9), 0);
  Bytes tampered = *ends.browser.write_voice(Bytes(30, 9), 20);
  // One flipped bit is enough for the authenticated cipher to reject the packet.
  tampered.back() ^= 1;
  // An empty datagram, one shorter than an RTP header, one whose first byte carries RTP version 2
  // but which fails authentication, and the altered packet. Each goes to both entry points.
  for (const Bytes& hostile : std::vector<Bytes>{{}, Bytes(3, 0x80), Bytes(64, 0x80), tampered}) {
    EXPECT_TRUE(std::holds_alternative<std::monostate>(ends.ours.on_rtp(hostile)));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(ends.ours.on_rtcp(hostile)));
  }
  EXPECT_TRUE(std::holds_alternative<MediaSession::Voice>(ends.ours.on_rtp(voice)));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(ends.ours.on_rtp(voice)));  // replayed
}

// A browser that replaces its video track starts a stream with a new SSRC and sequence: its
// frames are taken from its first one, after a gap in the numbers.
TEST(MediaSession, ANewBrowserStreamStartsAssemblyAfresh) {
  // Several seeds vary the random values the second stream starts from, so the result does not
  // hang on one lucky pair.
  for (const std::uint8_t seed : {11, 12, 13, 14}) {
    SCOPED_TRACE(int{seed});
    const MediaPlan plan{std::nullopt, video_section(VideoCodec::Vp8)};
    Ends ends(plan);
    SeededRandom other_random{Bytes32{seed}};
    MediaSession replaced(plan, other_random);
    // The replacement uses the browser's role and the same keys, so our end can decrypt it and
    // sees just another stream from the same peer.
    ASSERT_TRUE(
        replaced.start_protection(SrtpProfile::AeadAes128Gcm, SrtpKeySide::DtlsServer, material()));
    auto numbers_of = [&](MediaSession& from, bool key) {
      Bytes frame(2'000, 0x66);
      frame[0] = key ? 0x10 : 0x11;
      std::vector<std::uint64_t> numbers;
      auto packets = from.write_video(frame, 0);
      // EXPECT_TRUE rather than ASSERT_TRUE, because this lambda returns a value and the assert's
      // plain return would not compile.
      EXPECT_TRUE(packets);
      for (Bytes& packet : *packets) {
        auto in = ends.ours.on_rtp(std::move(packet));
        if (auto* video = std::get_if<MediaSession::Video>(&in)) numbers.push_back(video->sequence);
      }
      return numbers;
    };
    EXPECT_EQ(numbers_of(ends.browser, true), std::vector<std::uint64_t>{1});
    EXPECT_EQ(numbers_of(ends.browser, false), std::vector<std::uint64_t>{2});
    // Not a key frame, yet it is delivered. The switch counts as a gap, so 3 is skipped, and the
    // stream's next frame follows directly with 5.
    EXPECT_EQ(numbers_of(replaced, false), std::vector<std::uint64_t>{4});
    EXPECT_EQ(numbers_of(replaced, false), std::vector<std::uint64_t>{5});
  }
}

// Requests the browser makes of a stream that is not ours, or while we send no video, ask
// nothing of us; a FIR for our stream does.
TEST(MediaSession, OnlyRequestsForOurVideoAreKeyFrameWanted) {
  struct Case {
    const char* name;
    MediaDirection video_direction;
    bool fir;
    bool ours;
    bool wanted;
  };
  const std::vector<Case> cases = {
      {"PLI for our stream", MediaDirection::SendRecv, false, true, true},
      {"FIR for our stream", MediaDirection::SendRecv, true, true, true},
      {"PLI for another stream", MediaDirection::SendRecv, false, false, false},
      {"FIR for another stream", MediaDirection::SendRecv, true, false, false},
      {"we send no video", MediaDirection::SendOnly, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Our stream's SSRC, as the answer of a twin that sends (same draws) announces it.
    std::uint32_t our_ssrc = 0;
    // The twin exists only to reveal the SSRC. The session under test may send no video and would
    // then have none to announce, but equal seeds give equal draws.
    SeededRandom twin_random{Bytes32{3}};
    MediaSession twin({std::nullopt, video_section(VideoCodec::Vp8)}, twin_random);
    for (const std::string& line : twin.video_answer_lines("qv")) {
      if (line.rfind("ssrc:", 0) == 0) {
        // 5 is the length of "ssrc:", and stoul stops at the space after the number.
        our_ssrc = static_cast<std::uint32_t>(std::stoul(line.substr(5)));
      }
    }
    // 0 would mean that no ssrc line was found, and the rows below would then test nothing.
    ASSERT_NE(our_ssrc, 0u);
    // A fresh generator from the same seed, since the twin's has already moved on.
    SeededRandom random{Bytes32{3}};
    MediaSession ours({std::nullopt, video_section(VideoCodec::Vp8, c.video_direction)}, random);
    ASSERT_TRUE(
        ours.start_protection(SrtpProfile::AeadAes128Gcm, SrtpKeySide::DtlsClient, material()));
    // One above our SSRC is enough to name a stream that is not ours.
    const std::uint32_t named = c.ours ? our_ssrc : our_ssrc + 1;
    Bytes request = c.fir ? write_fir_compound(77, named, 1) : write_pli_compound(77, named);
    // A bare SRTP session in the browser's role encrypts the hand-made request, which lets the
    // test name any stream, including one the peer never received.
    auto browser =
        SrtpSession::create(SrtpProfile::AeadAes128Gcm, SrtpKeySide::DtlsServer, material());
    ASSERT_TRUE(browser);
    // Encrypts in place, so request holds the protected packet from here on.
    ASSERT_TRUE((*browser)->protect_rtcp(request));
    EXPECT_EQ(std::holds_alternative<MediaSession::KeyFrameWanted>(ours.on_rtcp(request)),
              c.wanted);
  }
}

TEST(MediaSession, AnswerLinesFollowTheOffer) {
  SeededRandom random{Bytes32{1}};
  MediaSession session({audio_section(MediaDirection::SendOnly), video_section(VideoCodec::H264)},
                       random);
  const auto audio = session.audio_answer_lines("qv");
  ASSERT_FALSE(audio.empty());
  // The browser only sends audio, so the answer mirrors that as recvonly. As we send no voice, no
  // line may announce an SSRC.
  EXPECT_EQ(audio[0], "recvonly");
  EXPECT_EQ(audio[1], "rtpmap:111 opus/48000/2");
  for (const std::string& line : audio) EXPECT_NE(line.rfind("ssrc:", 0), 0u) << line;
  const auto video = session.video_answer_lines("qv");
  ASSERT_FALSE(video.empty());
  EXPECT_EQ(video[0], "sendrecv");
  EXPECT_EQ(video[1], "rtpmap:102 H264/90000");
  // We do send video here, and the line that announces its SSRC comes last.
  EXPECT_EQ(video.back().rfind("ssrc:", 0), 0u);
  MediaSession declined(
      {std::nullopt, OfferedMedia{MediaKind::Video, "1", {{98, "VP9", 90'000, 1, ""}}}}, random);
  // One section offers only VP9 and the other is missing from the plan. Both give an empty list,
  // as does the audio section without Opus below.
  EXPECT_TRUE(declined.video_answer_lines("qv").empty());
  EXPECT_TRUE(declined.audio_answer_lines("qv").empty());
  MediaSession no_opus({audio_section(MediaDirection::SendRecv, false), std::nullopt}, random);
  EXPECT_TRUE(no_opus.audio_answer_lines("qv").empty());
}

}  // namespace
}  // namespace qv
