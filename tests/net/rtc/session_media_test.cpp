// The session's media steps between a real link end and our own browser: what the node queues
// reaches the browser's tracks, what the browser sends reaches the node as events, and which
// writes end the session.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <type_traits>
#include <variant>

#include "model/media_packets.h"
#include "net/net_event.h"
#include "net/peer_link.h"
#include "net/rtc/rtc_session.h"
#include "net/rtc/rtc_stack.h"
#include "rtc_support.h"
#include "support/seeded_random.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Given to the link end at its creation and expected back in the events that reach the node.
constexpr std::uint64_t kLink = 7;

// The sections end in a direction line that some tests rewrite to a=sendonly.
constexpr char kOpusAudio[] =
    "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=mid:a\r\n"
    "a=rtpmap:111 opus/48000/2\r\na=fmtp:111 minptime=10;useinbandfec=1\r\na=sendrecv\r\n";
constexpr char kVp8Video[] =
    "m=video 9 UDP/TLS/RTP/SAVPF 96\r\nc=IN IP4 0.0.0.0\r\na=mid:v\r\n"
    "a=rtpmap:96 VP8/90000\r\na=sendrecv\r\n";
constexpr char kH264Video[] =
    "m=video 9 UDP/TLS/RTP/SAVPF 102\r\nc=IN IP4 0.0.0.0\r\na=mid:v\r\na=rtpmap:102 H264/90000\r\n"
    "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n"
    "a=sendrecv\r\n";

// The ICE credentials, fingerprint and setup role come before the first m= line and so hold for
// all sections. They must be the ones the browser stack is created with, or ICE and DTLS would not
// match the offer.
std::string offer_with(std::string_view sections, const ByteArray<32>& fingerprint) {
  std::string out = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
  out += "a=ice-ufrag:" + std::string(kBrowserUfrag) + "\r\n";
  out += "a=ice-pwd:" + std::string(kBrowserPassword) + "\r\n";
  out += "a=fingerprint:sha-256 " + format_fingerprint(fingerprint) + "\r\n";
  out += "a=setup:actpass\r\n";
  out += sections;
  out += "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\n";
  out += "a=mid:d\r\na=sctp-port:5000\r\n";
  return out;
}

// A key frame of each codec, as the node queues it and as a browser sends it.
Bytes key_frame(bool vp8) {
  // The cleared low bit of 0x50 marks a key frame, and 9d 01 2a is the VP8 start code. The sizes
  // are little-endian: 0x40 0x01 is 320 wide, 0xf0 0x00 is 240 high.
  if (vp8) return {0x50, 0x42, 0x00, 0x9d, 0x01, 0x2a, 0x40, 0x01, 0xf0, 0x00, 7, 7, 7, 7};
  // Three NAL units behind four-byte start codes: 0x67 is the SPS, 0x68 the PPS and 0x65 an IDR
  // slice. The SPS bytes 42 e0 1f agree with the profile-level-id in the H.264 offer.
  Bytes frame = {0, 0, 0, 1, 0x67, 0x42, 0xe0, 0x1f, 0, 0, 0, 1, 0x68, 0xce, 0x3c, 0x80,
                 0, 0, 0, 1, 0x65};
  frame.resize(frame.size() + 3000, 0x5a);  // more than one packet's worth
  return frame;
}

// The answerer's stack driven by dispatch_data_channel and write_media with a real link end,
// and a browser of our own; datagrams are carried by hand.
struct SessionPair {
  SeededRandom random{Bytes32{5}};
  // Made before the offer, which carries its fingerprint, and handed to the browser stack later so
  // that the DTLS handshake presents the same certificate.
  std::shared_ptr<DtlsCertificate> browser_certificate = *DtlsCertificate::generate();
  std::unique_ptr<RtcStack> answerer;
  std::unique_ptr<RtcStack> browser;
  NetEventReceiver node;
  std::unique_ptr<ChannelLinkEnd> end;
  // Null until the LinkUp event arrives; connect() waits for that.
  std::unique_ptr<PeerLink> link;
  BrowserSessionState state;
  Status session;  // the first error, which would end the session
  std::vector<RtcEvent> browser_events;
  std::vector<NetEvent> node_events;

  // Creation order matters: the offer needs the certificate, the answerer needs the offer, and the
  // browser needs the answerer's ICE credentials and fingerprint, which exist once the answerer
  // does.
  explicit SessionPair(std::string_view sections) {
    auto offer = parse_sdp_offer(offer_with(sections, browser_certificate->fingerprint()));
    EXPECT_TRUE(offer) << offer.error().message;
    answerer = *RtcStack::create(*offer, "ansr", "answererpasswordanswerer", random);
    // The browser sees the same sections, sending and receiving on each.
    SdpOffer view = *offer;
    view.ice_ufrag = answerer->ice().local_ufrag();
    view.ice_password = answerer->ice().local_password();
    view.fingerprint = answerer->fingerprint();
    for (SdpMedia& media : view.media) media.direction = MediaDirection::SendRecv;
    // The answerer opens the DTLS handshake, as its answers say setup:active, so the browser takes
    // the server role.
    browser = *RtcStack::create(view, std::string(kBrowserUfrag), std::string(kBrowserPassword),
                                random, DtlsRole::Server, browser_certificate);
    browser->set_path(kFromAnswerer);
    // The sending side goes to the link end and the receiving side stays here, standing in for the
    // node.
    auto [sender, receiver] = make_net_event_queue();
    node = std::move(receiver);
    end = PeerLink::new_channel_backed(kLink, PublicKey{}, 1, std::nullopt, sender);
    state.started = Clock::now();
    state.has_audio = answerer->media().has_audio();
  }

  void feed_answerer(const Bytes& datagram) {
    // The check on session keeps the first error; a later one does not replace it.
    if (Status s = answerer->on_datagram(datagram, kFromBrowser, Clock::now()); !s && session) session = s;
  }

  void dispatch() {
    // Goes on through the remaining events after an error, though just the first error is
    // recorded.
    for (RtcEvent& event : answerer->take_events()) {
      auto flow = dispatch_data_channel(state, *end, *answerer, event, Clock::now());
      if (!flow && session) session = tl::unexpected(flow.error());
    }
  }

  // One round of the session's loop; true when anything moved.
  bool round() {
    // Tells run_until whether to start another round at once or to sleep first.
    bool moved = false;
    const auto now = Clock::now();
    if (Status s = answerer->on_timer(now); !s && session) session = s;
    (void)browser->on_timer(now);
    dispatch();
    // Nothing more is written once an error is recorded, as the session would be over by then.
    if (session) {
      auto wrote = write_media(state, *answerer, *end);
      if (!wrote) session = tl::unexpected(wrote.error());
      moved = moved || (wrote && *wrote);
    }
    for (RtcOutput& out : answerer->take_outputs()) {
      moved = true;
      (void)browser->on_datagram(out.datagram, {out.path.local, out.path.remote}, now);
    }
    // Taken after the answerer's datagrams were delivered, so the browser's replies to them travel
    // in the same round.
    for (RtcOutput& out : browser->take_outputs()) {
      moved = true;
      feed_answerer(out.datagram);
    }
    // A second pass, for events raised by the datagrams just fed in; without it they would wait
    // for the next round.
    dispatch();
    for (RtcEvent& e : browser->take_events()) browser_events.push_back(std::move(e)), moved = true;
    while (auto event = node.try_pop()) {
      moved = true;
      // The link is moved out to be used by the test. Other events are kept in order of arrival
      // for node_event to search.
      if (auto* up = std::get_if<NetEvent::LinkUp>(&event->value)) {
        link = std::move(up->link);
      } else {
        node_events.push_back(std::move(*event));
      }
    }
    return moved;
  }

  // Runs rounds until the condition holds. It gives false when the session has an error or after
  // ten seconds, so a caller that must tell the two apart has to look at session. The condition is
  // tested first and therefore wins over an error from the same round.
  template <class Done>
  bool run_until(Done done) {
    for (auto deadline = Clock::now() + 10s; Clock::now() < deadline;) {
      if (done()) return true;
      if (!session) return false;
      // Idle rounds pause briefly, because the timers run on the real clock and would otherwise be
      // polled in a tight loop.
      if (!round()) std::this_thread::sleep_for(1ms);
    }
    return done();
  }

  // ICE, DTLS, SCTP, then our channel: the link reaches the node.
  bool connect() {
    // An ICE username names the receiver's fragment first and the sender's second, and the check
    // is keyed with the receiver's password, here the answerer's.
    feed_answerer(make_binding_request({9}, "ansr:brow", "answererpasswordanswerer", true));
    if (!run_until([&] { return browser->channel_ready(); })) return false;
    DataChannelOpen open;
    open.label = std::string(kDataChannelLabel);
    // The DTLS server opens data channels on odd stream numbers, hence 1.
    if (!browser->open_channel(1, open)) return false;
    return run_until([&] { return link != nullptr; });
  }

  // Finds the first event of the given kind, or null. The pointer leads into node_events, and
  // another round may add to that vector and move its elements, so it must not be kept across
  // run_until.
  template <class Kind>
  const Kind* node_event() const {
    for (const NetEvent& event : node_events) {
      if (auto* found = std::get_if<Kind>(&event.value)) return found;
    }
    return nullptr;
  }

  // As with node_event, the pointer is good until the next round adds an event.
  const RtcEvent* browser_event(RtcEvent::Kind kind) const {
    for (const RtcEvent& event : browser_events) {
      if (event.kind == kind) return &event;
    }
    return nullptr;
  }

  std::size_t count_browser(RtcEvent::Kind kind) const {
    return static_cast<std::size_t>(std::count_if(browser_events.begin(), browser_events.end(),
                                                  [&](const RtcEvent& e) { return e.kind == kind; }));
  }
};

Bytes voice_packet(std::uint32_t sequence, Bytes opus) {
  return encode_voice_frame({1, sequence, std::move(opus)});
}

// The needle should be plain ASCII: where char is signed, a character of 0x80 or above is negative
// and never equals an unsigned byte.
bool holds(ByteSpan haystack, std::string_view needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// The parameter picks the codec of the video section, true for VP8 and false for H.264.
class SessionMediaBothWays : public ::testing::TestWithParam<bool> {};

TEST_P(SessionMediaBothWays, VoiceVideoAndKeyFrameRequestsCross) {
  const bool vp8 = GetParam();
  SessionPair pair(std::string(kOpusAudio) + (vp8 ? kVp8Video : kH264Video));
  ASSERT_TRUE(pair.connect()) << pair.session.error().message;
  // The node can ask its link which codec the offer settled on before it sends a frame.
  EXPECT_EQ(pair.link->vp8(), vp8);

  // The node's voice and video reach the browser's tracks.
  const Bytes opus = {0xF8, 1, 2, 3, 4};
  pair.link->send_media(voice_packet(1, opus));
  VideoPacket frame;
  frame.stream_id = 4;
  frame.frame = 1;
  frame.keyframe = true;
  frame.payload = key_frame(vp8);
  frame.vp8 = vp8;
  ASSERT_TRUE(pair.link->send_raw(encode_video_frame(frame)));
  // Waits for both kinds, so the test does not depend on whether voice or video crosses first.
  ASSERT_TRUE(pair.run_until([&] {
    return pair.browser_event(RtcEvent::Kind::Voice) && pair.browser_event(RtcEvent::Kind::Video);
  })) << pair.session.error().message;
  EXPECT_EQ(pair.browser_event(RtcEvent::Kind::Voice)->data, opus);
  const RtcEvent& video = *pair.browser_event(RtcEvent::Kind::Video);
  EXPECT_EQ(video.key_frame, 1);
  EXPECT_EQ(video.vp8, vp8);

  // The browser's voice and video reach the node as its events.
  auto voice_out = pair.browser->media().write_voice(opus, 0);
  ASSERT_TRUE(voice_out);
  pair.browser->send_media(std::move(*voice_out));
  auto video_out = pair.browser->media().write_video(key_frame(vp8), 0);
  ASSERT_TRUE(video_out);
  // The H.264 frame is 3,021 bytes and leaves as several packets, yet the node gets it as one
  // BrowserVideo event.
  for (Bytes& packet : *video_out) pair.browser->send_media(std::move(packet));
  ASSERT_TRUE(pair.run_until([&] {
    return pair.node_event<NetEvent::BrowserVoice>() && pair.node_event<NetEvent::BrowserVideo>();
  })) << pair.session.error().message;
  const auto& voice_in = *pair.node_event<NetEvent::BrowserVoice>();
  EXPECT_EQ(voice_in.opus, opus);
  EXPECT_EQ(voice_in.link_id, kLink);
  // Voice from the browser is numbered from 1 as it is accepted.
  EXPECT_EQ(voice_in.sequence, 1u);
  const auto& video_in = *pair.node_event<NetEvent::BrowserVideo>();
  EXPECT_EQ(video_in.link_id, kLink);
  EXPECT_EQ(video_in.key_frame, 1);
  EXPECT_EQ(video_in.vp8, vp8);

  // The node's key-frame request becomes a PLI on the media path: the control packet queued
  // after it is the first thing the data channel carries.
  ASSERT_TRUE(pair.link->send_control(ControlPacket::KeyFrameRequest{4}));
  ASSERT_TRUE(pair.link->send_control(ControlPacket::Error{"after the request"}));
  ASSERT_TRUE(pair.run_until([&] {
    return pair.browser_event(RtcEvent::Kind::KeyFrameWanted) &&
           pair.browser_event(RtcEvent::Kind::Message);
  })) << pair.session.error().message;
  // Had the key-frame request gone over the data channel as well, there would be two messages.
  EXPECT_EQ(pair.count_browser(RtcEvent::Kind::Message), 1u);
  EXPECT_TRUE(holds(pair.browser_event(RtcEvent::Kind::Message)->data, "after the request"));

  // The browser's PLI becomes the node's KeyFrameWanted.
  auto pli = pair.browser->media().picture_loss_indication();
  ASSERT_TRUE(pli);
  pair.browser->send_media(std::move(*pli));
  ASSERT_TRUE(pair.run_until([&] { return pair.node_event<NetEvent::KeyFrameWanted>(); }));
  EXPECT_EQ(pair.node_event<NetEvent::KeyFrameWanted>()->link_id, kLink);
  EXPECT_TRUE(pair.session);
}

// Names the instances by codec instead of by index. GoogleTest needs such names to be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Codecs, SessionMediaBothWays, ::testing::Values(false, true),
                         [](const auto& test) { return test.param ? "Vp8" : "H264"; });

TEST(SessionMedia, AnOfferWithoutAudioLeavesTheVoiceQueueAlone) {
  SessionPair pair(kVp8Video);
  ASSERT_TRUE(pair.connect()) << pair.session.error().message;
  // Five more than the queue holds. Nothing takes packets out, so numbers 1 to kVoiceQueueCapacity
  // remain.
  for (std::uint32_t i = 1; i <= kVoiceQueueCapacity + 5; ++i) {
    pair.link->send_media(voice_packet(i, {0xF8, 1}));
  }
  // Once a control packet queued after the voice has crossed, the session has had its rounds.
  ASSERT_TRUE(pair.link->send_control(ControlPacket::Error{"later"}));
  ASSERT_TRUE(pair.run_until([&] { return pair.browser_event(RtcEvent::Kind::Message); }));
  std::vector<std::uint32_t> queued;
  while (auto packet = pair.end->voice_queue().try_pop()) queued.push_back(read_voice_frame(*packet)->sequence);
  ASSERT_EQ(queued.size(), kVoiceQueueCapacity);  // the newer ones were dropped
  EXPECT_EQ(queued.front(), 1u);
  EXPECT_EQ(queued.back(), kVoiceQueueCapacity);
  EXPECT_TRUE(pair.session);
}

TEST(SessionMedia, MediaTheOfferCannotTakeEndsTheSession) {
  struct Case {
    const char* name;
    std::string sections;
    bool voice;  // else video
    std::string_view error;
  };
  // The 10 is the length of "a=sendrecv". With a=sendonly the browser offers to send and not to
  // receive, so the node has no track to write to, although the codec itself would do.
  const Case cases[] = {
      {"audio without Opus",
       "m=audio 9 UDP/TLS/RTP/SAVPF 0\r\nc=IN IP4 0.0.0.0\r\na=mid:a\r\na=rtpmap:0 PCMU/8000\r\n",
       true, kOpusRequired},
      {"audio the browser only sends",
       std::string(kOpusAudio).replace(std::string(kOpusAudio).find("a=sendrecv"), 10, "a=sendonly"),
       true, kNoVoiceTrack},
      {"video the browser only sends",
       std::string(kVp8Video).replace(std::string(kVp8Video).find("a=sendrecv"), 10, "a=sendonly"),
       false, kNoVideoTrack},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionPair pair(c.sections);
    // Connecting succeeds in these cases too; the error comes with the first voice or video the
    // node tries to send.
    ASSERT_TRUE(pair.connect()) << pair.session.error().message;
    if (c.voice) {
      pair.link->send_media(voice_packet(1, {0xF8, 1}));
    } else {
      VideoPacket frame;
      frame.frame = 1;
      frame.keyframe = true;
      frame.payload = key_frame(true);
      frame.vp8 = true;
      ASSERT_TRUE(pair.link->send_raw(encode_video_frame(frame)));
    }
    // The condition is never true, so the loop ends on the session error or at the deadline. The
    // next assertion tells which.
    EXPECT_FALSE(pair.run_until([] { return false; }));
    ASSERT_FALSE(pair.session);
    EXPECT_EQ(pair.session.error().message, c.error);
  }
}

TEST(SessionMedia, HostileMediaIsDroppedAndTheTracksGoOn) {
  SessionPair pair(std::string(kOpusAudio) + kVp8Video);
  ASSERT_TRUE(pair.connect()) << pair.session.error().message;
  // Protected by the browser's stack but kept back from its outputs, so the test decides when and
  // how often the answerer receives it.
  auto genuine = pair.browser->media().write_voice(Bytes{0xF8, 9}, 0);
  ASSERT_TRUE(genuine);
  Bytes tampered = *genuine;
  // The last byte belongs to the SRTP authentication tag, so the packet no longer verifies.
  tampered.back() ^= 1;
  // Keeps the 12-byte RTP header and two bytes more, too few to hold an authentication tag.
  Bytes cut(genuine->begin(), genuine->begin() + 14);
  // The second byte tells RTP from RTCP on a shared port: 111 is a media payload type, while 200
  // and 206 are RTCP packet types. A length field of 0xFFFF claims 65,536 words, or 262,144 bytes,
  // in a datagram of seven.
  const Bytes hostile[] = {
      {0x80, 111, 0, 1, 0, 0, 0, 1, 0, 0, 0, 9},                 // RTP header, no protection
      {0x81, 206, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2},                 // a bare PLI
      {0x80, 200, 0xFF, 0xFF, 1, 2, 3},                          // RTCP longer than itself
      tampered, cut,
  };
  // These go straight to the answerer. feed_answerer records an error if one is returned, so the
  // later checks on session also show that none of these datagrams raised one.
  for (const Bytes& datagram : hostile) pair.feed_answerer(datagram);
  pair.feed_answerer(*genuine);
  pair.feed_answerer(*genuine);  // a replay
  ASSERT_TRUE(pair.run_until([&] { return pair.node_event<NetEvent::BrowserVoice>(); }));
  EXPECT_TRUE(pair.session);
  // Only the genuine packet became voice; the tracks still carry what follows.
  auto next = pair.browser->media().write_voice(Bytes{0xF8, 10}, 20);
  ASSERT_TRUE(next);
  pair.browser->send_media(std::move(*next));
  // Exactly two voice events are expected, one for the genuine packet and one for its successor;
  // the replay would have added another.
  ASSERT_TRUE(pair.run_until([&] {
    return std::count_if(pair.node_events.begin(), pair.node_events.end(), [](const NetEvent& e) {
             return std::holds_alternative<NetEvent::BrowserVoice>(e.value);
           }) == 2;
  }));
  // The dropped packets used up no number, so the second accepted packet is number 2.
  EXPECT_EQ(std::get<NetEvent::BrowserVoice>(pair.node_events.back().value).sequence, 2u);
  EXPECT_TRUE(pair.session);
}

// A browser flooding its session with media: each kind reaches the node's shared queue at no
// more than its budget's burst at once, and as much again after a second; the rest is dropped
// and the session goes on.
TEST(SessionMedia, BrowserMediaFloodIsBoundedPerSession) {
  // Builds events directly, so the flood meets dispatch_data_channel without passing through the
  // network or the media stack.
  const auto event = [](RtcEvent::Kind kind, Bytes data = {}) {
    RtcEvent out;
    out.kind = kind;
    out.data = std::move(data);
    out.sequence = 1;
    return out;
  };
  struct Case {
    const char* name;
    RtcEvent event;
    std::size_t burst;
  };
  const Case cases[] = {
      {"voice", event(RtcEvent::Kind::Voice, {0xF8, 1}), kDatagramBurst},
      {"small video frames", event(RtcEvent::Kind::Video, Bytes(1000, 1)), kBrowserVideoFrameBurst},
      {"largest video frames", event(RtcEvent::Kind::Video, Bytes(kMaxControlPacketBytes, 1)), 1},
      {"key-frame requests", event(RtcEvent::Kind::KeyFrameWanted),
       kMaxBrowserKeyFrameRequestsPerSecond},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own session, so budget spent by one kind of event does not count against
    // the next.
    SessionPair pair(std::string(kOpusAudio) + kVp8Video);
    ASSERT_TRUE(pair.connect()) << pair.session.error().message;
    // Clears out what connecting left in the queue, so that the count below starts from nothing.
    while (pair.node.try_pop()) {
    }
    const auto start = Clock::now();
    // The second is simulated by passing a later time instead of sleeping. The thousand events at
    // each instant have to exceed the burst, or nothing would be dropped.
    for (const auto at : {start, start + 1s}) {
      for (int i = 0; i < 1000; ++i) {
        auto flow = dispatch_data_channel(pair.state, *pair.end, *pair.answerer, c.event, at);
        ASSERT_TRUE(flow) << flow.error().message;
        // A dropped event looks like an accepted one to the caller: the session continues, and the
        // loss shows just in the count below.
        ASSERT_EQ(*flow, SessionFlow::Continue);
      }
    }
    std::size_t reached = 0;
    while (auto got = pair.node.try_pop()) {
      // Counts the three kinds of media event and gives 0 for anything else found in the queue.
      reached += std::visit(
          [](const auto& kind) -> std::size_t {
            using Kind = std::decay_t<decltype(kind)>;
            return std::is_same_v<Kind, NetEvent::BrowserVoice> ||
                   std::is_same_v<Kind, NetEvent::BrowserVideo> ||
                   std::is_same_v<Kind, NetEvent::KeyFrameWanted>;
          },
          got->value);
    }
    // One full burst at the start and a second after the refill. For the largest video frames that
    // is 2 out of 2,000.
    EXPECT_EQ(reached, 2 * c.burst);
  }
}

}  // namespace
}  // namespace qv
