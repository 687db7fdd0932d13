/*
 * Tests parsing of a browser's SDP offer and writing of the answer to it. Offers are assembled
 * from a session header and section strings, and the refusal cases each damage one good offer in a
 * single place. The answer tests feed a parsed offer and chosen parameters to write_sdp_answer and
 * look for whole lines in its text, since an answer has to mirror the sections of its offer in the
 * same order.
 */
#include <gtest/gtest.h>

#include <string>

#include "net/rtc/sdp.h"

namespace qv {
namespace {

// 32 bytes in upper-case hex, the length of a SHA-256 digest. The case matters, because the text
// is compared with the output of format_fingerprint.
const std::string kFingerprint =
    "0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9:0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:"
    "E8:F9";

// Port 5001 differs from the customary 5000, so a parser that ignored the line and fell back on
// the usual port would be noticed.
std::string data_section(const std::string& mid = "0") {
  return "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
         "c=IN IP4 0.0.0.0\r\n"
         "a=ice-ufrag:Qw3r\r\n"
         "a=ice-pwd:abcdefghijklmnopqrstuvwx\r\n"
         "a=ice-options:trickle\r\n"
         "a=fingerprint:sha-256 " + kFingerprint + "\r\n"
         "a=setup:actpass\r\n"
         "a=mid:" + mid + "\r\n"
         "a=sctp-port:5001\r\n"
         "a=max-message-size:262144\r\n";
}

// The BUNDLE group names mid 0 even in tests whose data section has another mid; the group in an
// answer is expected to name the sections it accepts.
const std::string kHeader =
    "v=0\r\no=- 4611731400430051336 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
    "a=group:BUNDLE 0\r\na=msid-semantic: WMS\r\n";

// Type 63 is listed without an rtpmap, so it counts as a format but yields no codec.
const std::string kAudio =
    "m=audio 9 UDP/TLS/RTP/SAVPF 111 63\r\nc=IN IP4 0.0.0.0\r\na=mid:a\r\n"
    "a=rtpmap:111 opus/48000/2\r\n";
const std::string kVideo =
    "m=video 9 UDP/TLS/RTP/SAVPF 96 97\r\nc=IN IP4 0.0.0.0\r\na=mid:v\r\n"
    "a=rtpmap:96 VP8/90000\r\n";

// Changes the first occurrence and returns the text as it was when there is none. A refusal case
// whose pattern no longer matches therefore leaves a good offer and fails its test.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(SdpOffer, ReadsWhatTheAnswererNeeds) {
  auto offer = parse_sdp_offer(kHeader + data_section());
  ASSERT_TRUE(offer) << offer.error().message;
  EXPECT_EQ(offer->ice_ufrag, "Qw3r");
  EXPECT_EQ(offer->ice_password, "abcdefghijklmnopqrstuvwx");
  EXPECT_EQ(format_fingerprint(offer->fingerprint), kFingerprint);
  ASSERT_EQ(offer->media.size(), 1u);
  EXPECT_EQ(offer->media[0].mid, "0");
  EXPECT_EQ(offer->media[0].sctp_port, 5001);
  EXPECT_EQ(offer->data_index, 0u);

  // Lines ending in a bare newline read the same; media sections come in their order.
  std::string bare = kHeader + kAudio + data_section("d") + kVideo;
  // Each pass removes one carriage return, so the search can restart from the beginning and still
  // ends.
  for (std::size_t at; (at = bare.find("\r\n")) != std::string::npos;) bare.replace(at, 2, "\n");
  auto mixed = parse_sdp_offer(bare);
  ASSERT_TRUE(mixed) << mixed.error().message;
  ASSERT_EQ(mixed->media.size(), 3u);
  EXPECT_EQ(mixed->data_index, 1u);
  EXPECT_EQ(mixed->media[0].kind, "audio");
  EXPECT_EQ(mixed->media[2].formats, (std::vector<std::string>{"96", "97"}));
}

TEST(SdpOffer, RefusesOffersWeCannotAnswer) {
  const std::string good = kHeader + data_section();
  struct Case {
    const char* name;
    std::string text;
  };
  // ICE asks for a password of at least 22 characters, and "short" has five. In the ufrag case the
  // semicolon ends the \x01 escape, as it is not a hex digit. substr(3) drops one byte pair and
  // its colon, leaving 31 bytes. Port 0 is how SDP declines a section. An offer of setup:active
  // clashes with an answerer that takes the active role itself.
  const Case cases[] = {
      {"empty", ""},
      {"no ufrag", replaced(good, "a=ice-ufrag:Qw3r\r\n", "")},
      {"short password", replaced(good, "abcdefghijklmnopqrstuvwx", "short")},
      {"odd characters in the ufrag", replaced(good, "Qw3r", "Qw3r\x01;")},
      {"no fingerprint", replaced(good, "a=fingerprint:sha-256 " + kFingerprint + "\r\n", "")},
      {"SHA-1 fingerprint", replaced(good, "sha-256", "sha-1")},
      {"short fingerprint", replaced(good, kFingerprint, kFingerprint.substr(3))},
      {"fingerprint not hex", replaced(good, "0A:1B", "0G:1B")},
      {"browser wants the client role", replaced(good, "setup:actpass", "setup:active")},
      {"media only", kHeader + kAudio},
      {"data section declined", replaced(good, "m=application 9", "m=application 0")},
      {"short media line", replaced(good, " webrtc-datachannel", "")},
      {"bad port", replaced(good, "m=application 9", "m=application 99999")},
      {"bad SCTP port", replaced(good, "sctp-port:5001", "sctp-port:x")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(parse_sdp_offer(c.text));
  }
}

TEST(SdpAnswer, AcceptsTheDataSectionAndDeclinesMedia) {
  auto offer = parse_sdp_offer(kHeader + kAudio + data_section("d") + kVideo);
  ASSERT_TRUE(offer);
  SdpAnswerParams params;
  params.ice_ufrag = "mine";
  params.ice_password = "0123456789abcdefghijklmn";
  params.fingerprint.fill(0xAB);
  params.candidates = {SocketAddress::v4({127, 0, 0, 1}, 40001),
                       SocketAddress::v6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 40002)};
  params.session_id = 77;
  const std::string answer = write_sdp_answer(*offer, params);
  // The candidate priorities follow the ICE formula for host candidates: 126 * 2^24 + 65534 * 2^8
  // + 255 = 2130706175. The second address has a local preference one lower, 65533, which makes
  // its priority 256 less.
  for (const std::string line :
       {"a=ice-lite", "a=group:BUNDLE d", "m=audio 0 UDP/TLS/RTP/SAVPF 111", "a=mid:a",
        "m=application 9 UDP/DTLS/SCTP webrtc-datachannel", "a=mid:d", "a=ice-ufrag:mine",
        "a=ice-pwd:0123456789abcdefghijklmn", "a=setup:active", "a=sctp-port:5000",
        "a=candidate:1 1 udp 2130706175 127.0.0.1 40001 typ host",
        "a=candidate:2 1 udp 2130705919 2001:db8::1 40002 typ host", "m=video 0 UDP/TLS/RTP/SAVPF 96",
        "a=mid:v"}) {
    // The line ending is part of the search, so the match has to reach the end of the line: "111"
    // would not match "111 63", which shows that the declined section lists just its first format.
    EXPECT_NE(answer.find(line + "\r\n"), std::string::npos) << line;
  }
  EXPECT_NE(answer.find("a=fingerprint:sha-256 AB:AB:"), std::string::npos);
  // Sections stay in the offer's order.
  EXPECT_LT(answer.find("m=audio"), answer.find("m=application"));
  EXPECT_LT(answer.find("m=application"), answer.find("m=video"));
  EXPECT_TRUE(sdp_looks_like_answer(answer));
  EXPECT_FALSE(sdp_looks_like_answer(kHeader + data_section()));
}

TEST(SdpOffer, ReadsEachSectionsCodecsInItsOwnOrder) {
  // Maps in another order than the m= line, one for a type not on it, one unreadable, an fmtp
  // per type, and a direction.
  const std::string video =
      "m=video 9 UDP/TLS/RTP/SAVPF 102 96 45\r\nc=IN IP4 0.0.0.0\r\na=mid:v\r\na=recvonly\r\n"
      "a=rtpmap:96 VP8/90000\r\na=rtpmap:102 H264/90000\r\na=rtpmap:120 VP9/90000\r\n"
      "a=rtpmap:45 AV1\r\na=fmtp:102 packetization-mode=1;profile-level-id=42e01f\r\n"
      "a=fmtp:96 x=1\r\n";
  auto offer = parse_sdp_offer(kHeader + kAudio + video + data_section("d"));
  ASSERT_TRUE(offer) << offer.error().message;
  const SdpMedia& audio = offer->media[0];
  ASSERT_EQ(audio.codecs.size(), 1u);  // 63 has no map
  EXPECT_EQ(audio.codecs[0].encoding, "opus");
  EXPECT_EQ(audio.codecs[0].clock_rate, 48000u);
  EXPECT_EQ(audio.codecs[0].channels, 2);
  // The section has no direction line, and SDP then means sendrecv.
  EXPECT_EQ(audio.direction, MediaDirection::SendRecv);
  const SdpMedia& v = offer->media[1];
  EXPECT_EQ(v.direction, MediaDirection::RecvOnly);
  // Type 120 is dropped for not being on the m= line and 45 for a map without a clock rate. The
  // two left follow the m= line, so 102 comes before 96 although its map comes second.
  ASSERT_EQ(v.codecs.size(), 2u);
  EXPECT_EQ(v.codecs[0].payload_type, 102);
  EXPECT_EQ(v.codecs[0].format_parameters, "packetization-mode=1;profile-level-id=42e01f");
  EXPECT_EQ(v.codecs[1].payload_type, 96);
  // The rtpmap has no third field, which stands for one channel.
  EXPECT_EQ(v.codecs[1].channels, 1);
  EXPECT_EQ(v.codecs[1].format_parameters, "x=1");
  EXPECT_EQ(v.offered().kind, MediaKind::Video);
  EXPECT_EQ(first_media_section(*offer, "video"), 1u);
}

TEST(SdpAnswer, AcceptsMediaSectionsGivenLinesInOneBundle) {
  auto offer = parse_sdp_offer(kHeader + kAudio + data_section("d") + kVideo);
  ASSERT_TRUE(offer);
  SdpAnswerParams params;
  params.ice_ufrag = "mine";
  params.ice_password = "0123456789abcdefghijklmn";
  params.candidates = {SocketAddress::v4({127, 0, 0, 1}, 40001)};
  // Supplying lines is what accepts the video section, on port 9. They are given without "a=",
  // which the answer adds. Audio is given none and stays declined on port 0.
  params.video_lines = {"sendrecv", "rtpmap:96 VP8/90000"};
  const std::string answer = write_sdp_answer(*offer, params);
  for (const std::string line :
       {"a=group:BUNDLE d v", "m=audio 0 UDP/TLS/RTP/SAVPF 111", "m=video 9 UDP/TLS/RTP/SAVPF 96",
        "a=rtcp-mux", "a=rtpmap:96 VP8/90000", "a=sendrecv"}) {
    EXPECT_NE(answer.find(line + "\r\n"), std::string::npos) << line;
  }
  // The accepted video section carries the bundle's transport too.
  const std::string video = answer.substr(answer.find("m=video"));
  // Video is the last section, so the text from its m= line on cannot borrow these lines from the
  // data section.
  EXPECT_NE(video.find("a=ice-ufrag:mine\r\n"), std::string::npos);
  EXPECT_NE(video.find("a=setup:active\r\n"), std::string::npos);
  EXPECT_NE(video.find("127.0.0.1 40001 typ host"), std::string::npos);
}

}  // namespace
}  // namespace qv
