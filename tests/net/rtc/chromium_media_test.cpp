// A real browser's media against a browser session: headless Chromium sends a WebAudio tone
// and a canvas of known colour, we send a tone and a picture of our own; each side decodes
// what the other sent. Run once with H.264 and once with VP8 as the page's only video codec.
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <numbers>
#include <sstream>
#include <thread>

#include "chromium_page.h"
#include "media/audio/voice_codec.h"
#include "model/media_packets.h"
#include "net/net_event.h"
#include "net/rtc/browser_session.h"
#include "net/runtime.h"
#include "support/seeded_random.h"
#include "support/temp_dir.h"
#include "test_video_codecs.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kPageTone = 440;  // what the page sends
constexpr double kOurTone = 660;   // what we send
constexpr std::uint32_t kWidth = 320, kHeight = 240;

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

// Our picture: solid blue.
I420Picture blue_picture() {
  I420Picture picture;
  picture.width = kWidth;
  picture.height = kHeight;
  const std::size_t luma = std::size_t{kWidth} * kHeight;
  const std::size_t chroma = std::size_t{picture.chroma_width()} * picture.chroma_height();
  picture.planes.assign(luma + 2 * chroma, 0);
  std::fill(picture.y(), picture.y() + luma, std::uint8_t{41});
  std::fill(picture.u(), picture.u() + chroma, std::uint8_t{240});
  std::fill(picture.v(), picture.v() + chroma, std::uint8_t{110});
  return picture;
}

class ChromiumMedia : public ::testing::TestWithParam<const char*> {};

TEST_P(ChromiumMedia, ToneAndPictureCrossBothWays) {
  if (!ChromiumPage::available()) GTEST_SKIP() << "Chromium is not installed at " << kChromiumPath;
  const std::string codec = GetParam();
  auto runtime = Runtime::start();
  ASSERT_TRUE(runtime);
  auto [sender, receiver] = make_net_event_queue();
  SeededRandom random(Bytes32{8});
  constexpr std::uint64_t kLink = 0x6161;
  test::TempDir profile;

  std::promise<SessionAlive> answered;
  std::promise<std::string> answer_text;
  ChromiumPage page(
      [&](std::string offer) -> std::string {
        auto opened = open_browser_session((*runtime)->executor(), sender, random, kLink,
                                           PublicKey{}, 1, std::nullopt, std::move(offer), {});
        if (!opened) return "";
        std::optional<NetEvent> event;
        for (auto deadline = Clock::now() + 10s; !event && Clock::now() < deadline;) {
          event = receiver.try_pop();
          if (!event) std::this_thread::sleep_for(2ms);
        }
        answered.set_value(*opened);
        auto* answer = event ? std::get_if<NetEvent::BrowserAnswer>(&event->value) : nullptr;
        answer_text.set_value(answer ? answer->sdp : "");
        return answer ? answer->sdp : "";
      },
      media_page(codec));
  ASSERT_TRUE(page.launch(profile.path()));
  auto handed_over = answered.get_future();
  ASSERT_EQ(handed_over.wait_for(60s), std::future_status::ready) << page.reports();
  const SessionAlive alive = handed_over.get();
  const std::string answer = answer_text.get_future().get();

  std::unique_ptr<PeerLink> link;
  for (auto deadline = Clock::now() + 30s; !link && Clock::now() < deadline;) {
    if (auto event = receiver.try_pop()) {
      if (auto* up = std::get_if<NetEvent::LinkUp>(&event->value)) link = std::move(up->link);
    } else {
      std::this_thread::sleep_for(2ms);
    }
  }
  ASSERT_NE(link, nullptr) << "page said:\n" << page.reports() << "answer:\n" << answer;
  EXPECT_EQ(link->vp8(), codec == "VP8");

  auto encoder = new_voice_encoder();
  ASSERT_TRUE(encoder);
  auto decoder = new_opus_decoder();
  ASSERT_TRUE(decoder);
  // Our side of the video: one encoder and one decoder of the negotiated codec.
  test::TestVideoEncoder video_out(link->vp8(), kWidth, kHeight);
  test::TestVideoDecoder video_in(link->vp8());
  const I420Picture picture = blue_picture();

  std::vector<float> heard;  // the page's voice, decoded
  std::uint32_t voice_packets = 0;
  int pictures = 0;
  double last_cr = 0;
  std::uint32_t voice_sequence = 0;
  std::uint64_t video_frame = 0;
  bool key_wanted = true;
  auto last_request = Clock::now() - 1s;
  double phase = 0;
  const auto start = Clock::now();
  auto next_voice = start, next_video = start;
  PageView view;
  const auto done = [&] {
    return heard.size() >= 48000 && pictures >= 10 && view.frames >= 10 &&
           std::abs(view.peak_hz - kOurTone) < 30;
  };
  for (auto deadline = start + 45s; Clock::now() < deadline && !done();) {
    const auto now = Clock::now();
    if (now >= next_voice) {
      next_voice += 20ms;
      AudioFrame frame;
      for (float& sample : frame) {
        sample = 0.3f * static_cast<float>(std::sin(phase));
        phase += 2 * std::numbers::pi * kOurTone / 48000;
      }
      std::uint8_t opus[kMaxEncodedFrame];
      auto size = encoder->encode(frame, opus);
      ASSERT_TRUE(size);
      link->send_media(encode_voice_frame({1, ++voice_sequence, Bytes(opus, opus + *size)}));
    }
    if (now >= next_video) {
      next_video += 40ms;
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
      if (auto packet = video_out.encode(picture, ms, key_wanted || video_frame % 30 == 0)) {
        key_wanted = false;
        packet->stream_id = 1;
        packet->frame = ++video_frame;
        (void)link->send_raw(encode_video_frame(*packet));
      }
    }
    while (auto event = receiver.try_pop()) {
      if (auto* voice = std::get_if<NetEvent::BrowserVoice>(&event->value)) {
        EXPECT_EQ(voice->link_id, kLink);
        // The first half second lets the page's tone and encoder settle.
        AudioFrame out;
        if (++voice_packets > 25 && (*decoder)->decode(voice->opus, out)) {
          heard.insert(heard.end(), out.begin(), out.end());
        }
      } else if (auto* frame = std::get_if<NetEvent::BrowserVideo>(&event->value)) {
        EXPECT_EQ(frame->vp8, link->vp8());
        if (auto cr = video_in.mean_cr(frame->frame)) {
          ++pictures;
          last_cr = *cr;
        } else if (Clock::now() - last_request > 300ms) {
          // As the node does when it cannot decode: the session turns this into a PLI. The
          // browser's first key frame usually comes before the channel opens, so this is
          // the common start of a browser's video.
          last_request = Clock::now();
          ASSERT_TRUE(link->send_control(ControlPacket::KeyFrameRequest{1}));
        }
      } else if (std::holds_alternative<NetEvent::KeyFrameWanted>(event->value)) {
        key_wanted = true;
      } else if (std::holds_alternative<NetEvent::BrowserFailed>(event->value)) {
        FAIL() << "the session ended; page said:\n" << page.reports() << "answer:\n" << answer;
      }
    }
    view = read_page_view(page.reports());
    if (view.no_codec) GTEST_SKIP() << "this Chromium has no " << codec << " for WebRTC";
    std::this_thread::sleep_for(2ms);
  }

  const std::string context = "page said (last lines):\n" +
                              page.reports().substr(page.reports().size() > 600 ? page.reports().size() - 600 : 0) +
                              "answer:\n" + answer;
  // The page's tone, and nothing much besides.
  ASSERT_GE(heard.size(), 48000u) << context;
  const double at_tone = energy_at(heard, kPageTone);
  for (double other : {kOurTone, 300.0, 1000.0}) EXPECT_GT(at_tone, 20 * energy_at(heard, other)) << other;
  // The page's red canvas (Cr well above grey's 128).
  EXPECT_GE(pictures, 10) << context;
  EXPECT_GT(last_cr, 170) << context;
  // Our tone and pictures at the page.
  EXPECT_GE(view.frames, 10) << context;
  EXPECT_NEAR(view.peak_hz, kOurTone, 30) << context;

  alive->store(false);
  link.reset();
}

INSTANTIATE_TEST_SUITE_P(Codecs, ChromiumMedia, ::testing::Values("H264", "VP8"));

}  // namespace
}  // namespace qv
