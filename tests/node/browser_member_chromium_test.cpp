// A browser member on a whole node, with headless Chromium as the browser: its offer reaches
// the owner's node as a sealed signal at a mailbox on 127.0.0.1, the node's sealed answer comes
// back the same way, and the data channel brings the link up on the node's real QUIC endpoint
// transport. The page then sends the member's presence and a watch request (control packets
// encoded here, chunked as the data channel carries them), a 440 Hz tone and a red canvas as
// its own stream; the node hears the tone as voice and watches the canvas, sends its own voice
// and broadcast, and each side decodes what the other sent.
// Run once with H.264 and once with VP8 as the page's only video codec.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <numbers>
#include <optional>
#include <thread>

#include "crypto/x25519.h"
#include "encoding/codec.h"
#include "mail/https_mail_agent.h"
#include "mail/mail_exchange.h"
#include "mail/mail_job.h"
#include "mail/rendezvous_destination.h"
#include "media/audio/voice_codec.h"
#include "media/video/frame_fit.h"
#include "media/video/test_pattern.h"
#include "model/control_packet.h"
#include "model/invite.h"
#include "model/media_packets.h"
#include "net/chunking.h"
#include "net/rtc/chromium_page.h"
#include "net/rtc/test_video_codecs.h"
#include "node/introductions.h"
#include "support/node_fakes.h"
#include "support/test_device.h"
#include "support/test_mailbox.h"
#include "support/test_tls.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr double kPageTone = 440;  // what the page sends
constexpr double kNodeTone = 660;  // what the node sends
constexpr std::uint32_t kWidth = 320, kHeight = 240;  // the Saver level's picture
constexpr std::uint64_t kCall = 0xB20C;
constexpr std::uint64_t kPageStream = 0x5EE;  // the stream the page's canvas is announced as

// The energy of `samples` at `hz` (Goertzel).
double energy_at(const std::vector<float>& samples, double hz) {
  const double w = 2 * std::numbers::pi * hz / 48000;
  const double c = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (float x : samples) {
    const double s0 = x + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// One control packet as the page sends it: every chunk a message of its own.
std::vector<Bytes> chunked(const ControlPacket& packet) {
  ChunkSplitter splitter;
  splitter.start(to_bytes(packet));
  std::vector<Bytes> messages;
  while (auto chunk = splitter.next_chunk()) messages.push_back(std::move(*chunk));
  return messages;
}

// The node's broadcast as its video thread would encode it: the test pattern, in the codec the
// browser's link takes.
class BroadcastEncoder {
 public:
  explicit BroadcastEncoder(bool vp8) : encoder_(vp8, kWidth, kHeight) {}

  std::optional<VideoPacket> next(std::uint64_t stream, bool key, std::int64_t ms) {
    test_pattern(kWidth, kHeight, ++counter_, pattern_);
    bgra_to_i420(pattern_, picture_);
    auto packet = encoder_.encode(picture_, ms, key);
    if (!packet) return std::nullopt;
    packet->stream_id = stream;
    packet->frame = counter_;
    packet->quality = VideoQuality::Saver;
    return packet;
  }

 private:
  TestVideoEncoder encoder_;
  std::uint64_t counter_ = 0;
  BgraFrame pattern_;
  I420Picture picture_;
};

// The browser's side of the signaling: its offer sealed to the node's rendezvous key and left
// at the mailbox, then the mailbox polled for the node's sealed answer. Runs on the page
// server's thread; touches nothing of the node's.
class BrowserSignaling {
 public:
  static inline const std::vector<MailResponse::Signal> kNoSignals{};

  BrowserSignaling(std::string base_url, const std::string& ca_pem, const PeerDevice& browser,
                   const X25519KeyPair& box, ContactHello hello, std::uint64_t server,
                   PublicKey node_key, Bytes32 node_rendezvous)
      : base_url_(std::move(base_url)),
        agent_(std::move(*make_https_mail_agent(MailClientOptions{.trust_anchor_pem = ca_pem}))),
        browser_(browser),
        box_(box),
        hello_(std::move(hello)),
        server_(server),
        node_key_(node_key),
        node_rendezvous_(node_rendezvous) {}

  // The node's answer to `offer`, or an empty text with the reason in `failure`.
  std::string exchange(std::string offer) {
    Introduction introduction;
    introduction.server = server_;
    introduction.attempt = kCall;
    introduction.sender = browser_.public_key();
    introduction.recipient = node_key_;
    introduction.time = static_cast<std::uint64_t>(system_clock().now_ms());
    introduction.ticket = box_.public_key().bytes;
    introduction.body = IntroductionBody::Offer{hello_, std::move(offer)};
    auto sealed = seal_introduction(introduction, browser_.key, node_rendezvous_);
    if (!sealed) return failed("sealing: " + sealed.error().message);
    const MailOutcome posted = perform_mail_request(
        *agent_, base_url_,
        MailRequest::PostSignal{rendezvous_destination_hasher(node_rendezvous_), *sealed});
    if (!std::holds_alternative<MailResponse>(posted)) {
      return failed("post: " + std::string(mail_outcome_text(posted)));
    }
    ReplayRing ring;
    std::int64_t cursor = 0;
    for (const auto deadline = SteadyClock::now() + 30s; SteadyClock::now() < deadline;) {
      const MailOutcome fetched = perform_mail_request(
          *agent_, base_url_,
          MailRequest::FetchSignals{rendezvous_destination_hasher(box_.public_key().bytes), cursor});
      const auto* reply = std::get_if<MailResponse>(&fetched);
      const auto* signals = reply ? reply->as<MailResponse::Signals>() : nullptr;
      for (const MailResponse::Signal& signal : signals ? signals->signals : kNoSignals) {
        cursor = signal.position;
        auto opened = open_introduction(ring, browser_.public_key(), box_, signal.signal,
                                        system_clock().now_ms());
        if (!opened || opened->attempt != kCall || opened->sender != node_key_) continue;
        if (const auto* answer = std::get_if<IntroductionBody::Answer>(&opened->body.kind)) {
          return answer->answer;
        }
      }
      std::this_thread::sleep_for(100ms);
    }
    return failed("no answer at the mailbox");
  }

  std::string failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
  }

 private:
  std::string failed(std::string why) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(why);
    return "";
  }

  std::string base_url_;
  std::unique_ptr<MailAgent> agent_;
  const PeerDevice& browser_;
  const X25519KeyPair& box_;
  ContactHello hello_;
  std::uint64_t server_;
  PublicKey node_key_;
  Bytes32 node_rendezvous_;
  mutable std::mutex mutex_;
  std::string failure_;
};

class BrowserMemberChromium : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!ChromiumPage::available()) GTEST_SKIP() << "Chromium is not installed at " << kChromiumPath;
    TestDeviceOptions options;
    options.mailbox_base_url = mailbox_.base_url();
    options.mailbox_ca_pem = tls_.ca_pem();
    auto owner = TestDevice::open(options);
    ASSERT_TRUE(owner) << owner.error().message;
    owner_ = std::move(*owner);
    server_ = owner_->create_server("Crew");
    for (const ChannelRecord& record : owner_->node().servers().at(server_).policy.channels) {
      if (record.channel.kind == ChannelKind::Voice) {
        lounge_ = record.channel.id;
        break;
      }
    }
    ASSERT_NE(lounge_, 0u);
    ASSERT_TRUE(owner_->node().create_invite(server_, 5, 1));
    auto invite = parse_invite(owner_->node().last_created_invite()->code, system_clock());
    ASSERT_TRUE(invite) << invite.error().message;

    // The browser's card: no addresses, its signaling key as the rendezvous key; with the
    // invitation's secret it is admitted when its link comes up.
    ContactCard card = browser_.card(server_, system_clock().now_ms()).card;
    card.addresses.clear();
    card.rendezvous_key = box_.public_key().bytes;
    hello_ = ContactHello{ContactCard::sign(kLabelContact, std::move(card), browser_.key),
                          invite->token};

    ASSERT_TRUE(owner_->node().join_voice(VoiceSeat{server_, lounge_}));
    auto stream = owner_->node().start_broadcast(server_, lounge_, "Demo", 2);
    ASSERT_TRUE(stream) << stream.error().message;
    stream_ = *stream;
  }

  bool run(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    return run_until({owner_.get()}, done, deadline);
  }

  const LinkState* browser_link() { return owner_->node().find_link(kCall); }

  bool browser_in_lounge() {
    const auto& presences = owner_->node().servers().at(server_).presences;
    const auto found = presences.find(browser_.public_key());
    return found != presences.end() && found->second.voice_channel == lounge_;
  }

  TestTls tls_ = TestTls::make();
  TestMailbox mailbox_{system_clock(), tls_};
  std::unique_ptr<TestDevice> owner_;
  std::uint64_t server_ = 0;
  std::uint64_t lounge_ = 0;
  std::uint64_t stream_ = 0;
  const PeerDevice browser_{0x61};
  const X25519KeyPair box_ = X25519KeyPair::from_secret(Bytes32{0x33});
  ContactHello hello_;
};

TEST_P(BrowserMemberChromium, JoinsThroughTheMailboxAndTradesVoiceAndStreams) {
  const std::string codec = GetParam();
  const Bytes32 node_rendezvous = owner_->node().signaling_secret().public_key().bytes;
  BrowserSignaling signaling(mailbox_.base_url(), tls_.ca_pem(), browser_, box_, hello_, server_,
                             owner_->key(), node_rendezvous);

  // The member sits in the lounge and is live there with the page's canvas.
  Presence presence;
  presence.voice_channel = lounge_;
  presence.stream = StreamInfo{lounge_, kPageStream, "Canvas", VideoQuality::Saver};
  std::vector<Bytes> on_open = chunked(ControlPacket{ControlPacket::Presence{presence}});
  for (Bytes& chunk : chunked(ControlPacket{ControlPacket::WatchRequest{
           ControlPacket::WatchRequest::Watch{stream_, VideoQuality::Saver}}})) {
    on_open.push_back(std::move(chunk));
  }
  std::atomic<bool> offered{false};
  ChromiumPage page(
      [&](std::string offer) {
        offered = true;
        return signaling.exchange(std::move(offer));
      },
      media_page(codec, on_open));
  TempDir profile;
  ASSERT_TRUE(page.launch(profile.path()));
  const auto context = [&] {
    const std::string reports = page.reports();
    std::string notices;
    while (auto notice = owner_->node().notices().pop()) notices += *notice + "\n";
    return "signaling: " + signaling.failure() + "\npage said (last lines):\n" +
           reports.substr(reports.size() > 600 ? reports.size() - 600 : 0) + "node notices:\n" +
           notices;
  };

  // The offer reaches the node, its answer the page, and the data channel the node: the link
  // is up and the browser admitted as a member.
  ASSERT_TRUE(run(
      [&] {
        const LinkState* link = browser_link();
        return link && link->confirmed && link->member;
      },
      60s))
      << "offered: " << offered << "\n" << context();
  EXPECT_EQ(owner_->node().pending_calls().count(kCall), 0u);
  EXPECT_TRUE(owner_->node().servers().at(server_).is_member(browser_.public_key()));
  EXPECT_EQ(browser_link()->link->vp8(), codec == "VP8");
  if (read_page_view(page.reports()).no_codec) {
    GTEST_SKIP() << "this Chromium has no " << codec << " for WebRTC";
  }

  // The page's presence and watch request arrive over the data channel; the node watches the
  // page's stream in turn.
  ASSERT_TRUE(run(
      [&] {
        const LinkState* link = browser_link();
        return browser_in_lounge() && link && link->media.watched_stream == stream_ &&
               link->media.watch_quality == 2;
      },
      10s))
      << context();
  ASSERT_TRUE(owner_->node().watch_stream(server_, browser_.public_key(), 2));

  auto encoder = new_voice_encoder();
  ASSERT_TRUE(encoder);
  auto decoder = new_opus_decoder();
  ASSERT_TRUE(decoder);
  BroadcastEncoder broadcast(codec == "VP8");
  TestVideoDecoder canvas(codec == "VP8");  // the page's canvas as the node's viewer decodes it

  std::vector<float> heard;  // the page's voice, decoded
  std::size_t voice_frames = 0;
  std::uint32_t voice_sequence = 0;
  double phase = 0;
  int pictures = 0;  // the page's canvas, decoded
  double last_cr = 0;
  auto last_request = SteadyClock::now() - 1s;
  const auto start = SteadyClock::now();
  auto next_voice = start, next_video = start;
  PageView view;
  const bool done = run(
      [&] {
        const auto now = SteadyClock::now();
        if (now >= next_voice) {
          next_voice += 20ms;
          AudioFrame frame;
          for (float& sample : frame) {
            sample = 0.3f * static_cast<float>(std::sin(phase));
            phase += 2 * std::numbers::pi * kNodeTone / 48000;
          }
          std::uint8_t opus[kMaxEncodedFrame];
          auto size = encoder->encode(frame, opus);
          if (size) owner_->node().send_voice_packet(++voice_sequence, ByteSpan(opus, *size));
        }
        if (now >= next_video) {
          next_video += 40ms;
          const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
          // The node asks for a key frame when a viewer starts and when the browser asks.
          const bool key = owner_->node().take_keyframe_needed();
          if (auto packet = broadcast.next(stream_, key, ms)) owner_->node().send_video_frame(*packet);
        }
        while (auto voice = owner_->node().take_received_voice()) {
          EXPECT_EQ(voice->peer, browser_.public_key());
          EXPECT_EQ(voice->packet.channel_id, lounge_);
          // The first half second lets the page's tone and encoder settle.
          AudioFrame out;
          if (++voice_frames > 25 && (*decoder)->decode(voice->packet.payload, out)) {
            heard.insert(heard.end(), out.begin(), out.end());
          }
        }
        while (auto frame = owner_->node().take_received_video()) {
          EXPECT_EQ(frame->stream_id, kPageStream);
          if (auto cr = canvas.mean_cr(frame->payload)) {
            ++pictures;
            last_cr = *cr;
          } else if (SteadyClock::now() - last_request > 300ms) {
            // As the viewer does when a frame does not decode; the page's first key frame
            // usually comes before its channel opens.
            last_request = SteadyClock::now();
            owner_->node().request_keyframe();
          }
        }
        view = read_page_view(page.reports());
        return heard.size() >= 48000 && pictures >= 10 && view.frames >= 10 &&
               std::abs(view.peak_hz - kNodeTone) < 30;
      },
      45s);
  EXPECT_TRUE(done) << context();

  // The page's tone, and nothing much besides, as the node's voice.
  ASSERT_GE(heard.size(), 48000u) << context();
  const double at_tone = energy_at(heard, kPageTone);
  for (double other : {kNodeTone, 300.0, 1000.0}) {
    EXPECT_GT(at_tone, 20 * energy_at(heard, other)) << other;
  }
  // The page's red canvas as the node's watched stream (Cr well above grey's 128).
  EXPECT_GE(pictures, 10) << context();
  EXPECT_GT(last_cr, 170) << context();
  // The node's broadcast and voice at the page.
  EXPECT_GE(view.frames, 10) << context();
  EXPECT_NEAR(view.peak_hz, kNodeTone, 30) << context();
}

INSTANTIATE_TEST_SUITE_P(Codecs, BrowserMemberChromium, ::testing::Values("H264", "VP8"));

}  // namespace
}  // namespace qv::test
