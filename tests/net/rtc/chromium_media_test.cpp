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
#include "media/video/h264_decoder.h"
#include "media/video/h264_encoder.h"
#include "media/video/vp8/vp8_decoder.h"
#include "media/video/vp8/vp8_encoder.h"
#include "model/media_packets.h"
#include "net/net_event.h"
#include "net/rtc/browser_session.h"
#include "net/runtime.h"
#include "support/seeded_random.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kPageTone = 440;  // what the page sends
constexpr double kOurTone = 660;   // what we send
constexpr std::uint32_t kWidth = 320, kHeight = 240;

// The page: a tone and a red canvas (with a moving white square, so that frames differ) on
// the tracks, `codec` as the only video codec; it reports the loudest frequency it hears from
// us and how many of our frames it decoded.
std::string media_page(std::string_view codec) {
  std::string page = R"(<!doctype html>
<html><body><audio id="out" autoplay muted></audio><script>
const report = (text) => fetch('/report', {method: 'POST', body: String(text)});
const CODEC = '@CODEC@';
(async () => {
  try {
    const audio = new AudioContext({sampleRate: 48000});
    await audio.resume();
    const tone = audio.createOscillator();
    tone.frequency.value = 440;
    const toPeer = audio.createMediaStreamDestination();
    tone.connect(toPeer);
    tone.start();
    const canvas = document.createElement('canvas');
    canvas.width = 320; canvas.height = 240;
    const g = canvas.getContext('2d');
    let tick = 0;
    const paint = () => {
      g.fillStyle = 'rgb(200,40,40)'; g.fillRect(0, 0, 320, 240);
      g.fillStyle = 'rgb(255,255,255)'; g.fillRect((tick++ * 4) % 280, 200, 40, 40);
    };
    paint(); setInterval(paint, 33);
    const camera = canvas.captureStream(30);
    const pc = new RTCPeerConnection();
    pc.addTrack(toPeer.stream.getAudioTracks()[0], toPeer.stream);
    const video = pc.addTransceiver(camera.getVideoTracks()[0], {direction: 'sendrecv', streams: [camera]});
    const wanted = RTCRtpReceiver.getCapabilities('video').codecs.filter((c) =>
        c.mimeType.toLowerCase() === ('video/' + CODEC).toLowerCase() &&
        (CODEC !== 'H264' || ((c.sdpFmtpLine || '').includes('packetization-mode=1') &&
                              (c.sdpFmtpLine || '').includes('42e01f'))));
    if (wanted.length === 0) { report('no codec'); return; }
    video.setCodecPreferences(wanted);
    const channel = pc.createDataChannel('quorveline-v3');
    channel.onopen = () => report('open');
    pc.oniceconnectionstatechange = () => report('ice ' + pc.iceConnectionState);
    pc.ontrack = (e) => {
      if (e.track.kind !== 'audio') return;
      // Chromium only pulls a remote track's audio when an element plays it.
      document.getElementById('out').srcObject = new MediaStream([e.track]);
      const analyser = audio.createAnalyser();
      analyser.fftSize = 4096;
      audio.createMediaStreamSource(new MediaStream([e.track])).connect(analyser);
      const bins = new Float32Array(analyser.frequencyBinCount);
      setInterval(() => {
        analyser.getFloatFrequencyData(bins);
        let best = 1;
        for (let i = 2; i < bins.length; ++i) if (bins[i] > bins[best]) best = i;
        report('peak ' + Math.round(best * audio.sampleRate / analyser.fftSize) + ' ' + Math.round(bins[best]));
      }, 250);
    };
    setInterval(async () => {
      (await pc.getStats()).forEach((s) => {
        if (s.type === 'inbound-rtp' && s.kind === 'video') report('frames ' + (s.framesDecoded || 0));
      });
    }, 250);
    await pc.setLocalDescription(await pc.createOffer());
    const response = await fetch('/offer', {method: 'POST', body: pc.localDescription.sdp});
    await pc.setRemoteDescription({type: 'answer', sdp: await response.text()});
    report('answered');
  } catch (e) {
    report('error ' + e);
  }
})();
</script></body></html>
)";
  page.replace(page.find("@CODEC@"), 7, codec);
  return page;
}

// What the page reported last: the frames it decoded, and the loudest frequency it heard.
struct PageView {
  long frames = 0;
  long peak_hz = 0;
  bool no_codec = false;
};

PageView read_reports(const std::string& reports) {
  PageView view;
  std::istringstream lines(reports);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("frames ", 0) == 0) view.frames = std::stol(line.substr(7));
    if (line.rfind("peak ", 0) == 0) view.peak_hz = std::stol(line.substr(5));
    if (line == "no codec") view.no_codec = true;
  }
  return view;
}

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

// Our side of the video: one encoder and one decoder of the negotiated codec.
struct VideoCodecs {
  bool vp8 = false;
  std::optional<H264Encoder> h264_out;
  std::optional<Vp8Encoder> vp8_out;
  std::optional<H264Decoder> h264_in;
  std::optional<Vp8Decoder> vp8_in;

  explicit VideoCodecs(bool use_vp8) : vp8(use_vp8) {
    if (vp8) {
      vp8_out.emplace(*Vp8Encoder::create(kWidth, kHeight, 2));
      vp8_in.emplace(*Vp8Decoder::create());
    } else {
      h264_out.emplace(*H264Encoder::create(H264Settings{2, false, 1}));
      h264_in.emplace(*H264Decoder::create());
    }
  }

  std::optional<VideoPacket> encode(const I420Picture& picture, std::int64_t ms, bool key) {
    VideoPacket packet;
    packet.stream_id = 1;
    packet.vp8 = vp8;
    if (vp8) {
      auto out = vp8_out->encode(picture, ms, key);
      if (!out || !*out) return std::nullopt;
      packet.payload = std::move((*out)->data);
      packet.keyframe = (*out)->keyframe;
    } else {
      if (key) h264_out->force_intra();
      auto out = h264_out->encode(picture, ms);
      if (!out || !*out) return std::nullopt;
      packet.payload = std::move((*out)->data);
      packet.keyframe = (*out)->idr;
    }
    return packet;
  }

  // The decoded picture's mean Cr (V) over its middle, or nothing when no picture came out.
  std::optional<double> decode_middle_cr(ByteSpan frame) {
    auto planes = vp8 ? vp8_in->decode(frame) : h264_in->decode(frame);
    if (!planes || !*planes) return std::nullopt;
    const DecodedPlanes& p = **planes;
    double sum = 0;
    int count = 0;
    for (std::uint32_t y = p.height / 8; y < p.height / 4; ++y) {
      for (std::uint32_t x = p.width / 8; x < p.width / 2; ++x) {
        sum += p.v.data[y * p.v.stride + x];
        ++count;
      }
    }
    return count > 0 ? sum / count : 0;
  }
};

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
  VideoCodecs video(link->vp8());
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
      if (auto packet = video.encode(picture, ms, key_wanted || video_frame % 30 == 0)) {
        key_wanted = false;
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
        if (auto cr = video.decode_middle_cr(frame->frame)) {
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
    view = read_reports(page.reports());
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
