// Video encoding and decoding against the bare codec calls on the same 720p frames.
//
// Each encoder slot's encode() (fitting, colour conversion, counting) is timed against the
// bare OpenH264 or libvpx encode of the same frames already converted; all six slots together
// show the cost of a broadcast that every kind of viewer watches. Decoding through
// decode_video_frame (continuity, size checks, colour conversion to RGBA) is timed against the
// bare decoder call on the same frames. One thread throughout.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <vector>

#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>
#include <wels/codec_api.h>

#include <cstdio>
#include <map>
#include <string>

#include "baseline_reporter.h"
#include "media/video/encoder_slot.h"
#include "media/video/h264_decoder.h"
#include "media/video/h264_encoder.h"
#include "media/video/test_pattern.h"
#include "media/video/video_decoder.h"
#include "media/video/vp8/vp8_decoder.h"
#include "media/video/vp8/vp8_encoder.h"

namespace qv {
namespace {

// Length of one lap. The loops index modulo this count, so iteration 30 encodes frame 0 again
// while the timestamp runs on.
constexpr int kFrames = 30;

// Built on the first call and kept for the whole run, so later calls cost only the static's
// initialisation check and can stand inside a timed loop.
const std::vector<BgraFrame>& frames_720p() {
  static const std::vector<BgraFrame> frames = [] {
    std::vector<BgraFrame> out(kFrames);
    for (int i = 0; i < kFrames; ++i) {
      test_pattern(1280, 720, static_cast<std::uint64_t>(i), out[i]);
    }
    return out;
  }();
  return frames;
}

// Picture i is frame i converted, so a bare encoder and a slot see the same content at the same
// iteration. The first call also builds frames_720p.
const std::vector<I420Picture>& pictures_720p() {
  static const std::vector<I420Picture> pictures = [] {
    std::vector<I420Picture> out(kFrames);
    for (int i = 0; i < kFrames; ++i) bgra_to_i420(frames_720p()[i], out[i]);
    return out;
  }();
  return pictures;
}

// Maps an index from 0 to 5 to a codec and a level: the remainder by 3 is the level, and 3 or more
// selects VP8. Index 4, for example, is VP8 at level 1. Each call starts with a new slot, so
// encoder state does not carry over between runs.
void slot_encode(benchmark::State& state, std::uint8_t slot_index) {
  auto slot = EncoderSlot::create(slot_index % 3, true, slot_index >= 3);
  if (!slot) {
    // Marks the benchmark as failed with the slot's own message; returning before the loop means
    // nothing is timed.
    state.SkipWithError(slot.error().message.c_str());
    return;
  }
  std::int64_t timestamp = 0;
  int i = 0;
  for (auto _ : state) {
    // The timestamp grows by 33 on each pass, starting at 33, and does not go back when the frames
    // wrap. Only the first pass sets the last argument, so later passes measure the steady state.
    auto encoded = slot->encode(frames_720p()[i % kFrames], 1, timestamp += 33, i == 0);
    benchmark::DoNotOptimize(encoded);
    ++i;
  }
}

void BM_SlotEncodeH264Level0(benchmark::State& state) { slot_encode(state, 0); }
void BM_SlotEncodeVp8Level0(benchmark::State& state) { slot_encode(state, 3); }

void BM_BareOpenH264Encode(benchmark::State& state) {
  auto encoder = H264Encoder::create(H264Settings{0, true, 1});
  std::int64_t timestamp = 0;
  int i = 0;
  for (auto _ : state) {
    auto encoded = encoder->encode(pictures_720p()[i % kFrames], timestamp += 33);
    benchmark::DoNotOptimize(encoded);
    ++i;
  }
}

// The size given here must match the pictures, which are made from 1280 by 720 frames.
void BM_BareLibvpxEncode(benchmark::State& state) {
  auto encoder = Vp8Encoder::create(1280, 720, 0);
  std::int64_t timestamp = 0;
  int i = 0;
  for (auto _ : state) {
    auto encoded = encoder->encode(pictures_720p()[i % kFrames], timestamp += 33, i == 0);
    benchmark::DoNotOptimize(encoded);
    ++i;
  }
}

// One iteration sends one frame through all six slots, so the reported time is their sum, not an
// average per slot.
void BM_AllSixSlots(benchmark::State& state) {
  std::vector<EncoderSlot> slots;
  // Slots 0 to 2 are H.264 at levels 0 to 2; slots 3 to 5 are VP8 at the same levels.
  for (std::uint8_t s = 0; s < 6; ++s) slots.push_back(*EncoderSlot::create(s % 3, true, s >= 3));
  std::int64_t timestamp = 0;
  int i = 0;
  for (auto _ : state) {
    // Advanced once per frame, outside the inner loop, so that all six slots stamp the same frame
    // alike.
    timestamp += 33;
    for (EncoderSlot& slot : slots) {
      auto encoded = slot.encode(frames_720p()[i % kFrames], 1, timestamp, i == 0);
      benchmark::DoNotOptimize(encoded);
    }
    ++i;
  }
}

// One slot's frames, encoded once, for the decoding benchmarks.
const std::vector<EncodedFrame>& encoded_frames(bool vp8) {
  // Index 0 holds H.264 and index 1 VP8. An empty vector means not yet encoded; once filled it is
  // not changed again, so the returned reference stays valid.
  static std::vector<EncodedFrame> by_codec[2];
  std::vector<EncodedFrame>& frames = by_codec[vp8 ? 1 : 0];
  if (frames.empty()) {
    auto slot = EncoderSlot::create(0, true, vp8);
    for (int i = 0; i < kFrames; ++i) {
      auto encoded = slot->encode(frames_720p()[i], 1, i * 33, i == 0);
      frames.push_back(**encoded);
    }
  }
  return frames;
}

// The decoder state is new for each run and the first frame fed to it is the stream's key frame,
// which later frames build on.
void ours_decode(benchmark::State& state, bool vp8) {
  const std::vector<EncodedFrame>& frames = encoded_frames(vp8);
  VideoDecoderState decoder;
  RgbaPicture picture_buffer;  // reused, as the worker does
  std::size_t i = 0;
  for (auto _ : state) {
    const EncodedFrame& frame = frames[i % frames.size()];
    // Each lap of the stream begins at its key frame, so the counters keep following.
    auto picture = decode_video_frame_into(
        decoder, ReceivedFrame{frame.data, 1, frame.counter, frame.keyframe, vp8, 0},
        picture_buffer);
    benchmark::DoNotOptimize(picture);
    ++i;
  }
}

void BM_DecodeH264(benchmark::State& state) { ours_decode(state, false); }
void BM_DecodeVp8(benchmark::State& state) { ours_decode(state, true); }

// Takes the same encoded bytes in the same order as BM_DecodeH264, fetched before the loop so that
// encoding them is not timed.
void BM_BareOpenH264Decode(benchmark::State& state) {
  const std::vector<EncodedFrame>& frames = encoded_frames(false);
  auto decoder = H264Decoder::create();
  std::size_t i = 0;
  for (auto _ : state) {
    auto planes = decoder->decode(frames[i % frames.size()].data);
    benchmark::DoNotOptimize(planes);
    ++i;
  }
}

void BM_BareLibvpxDecode(benchmark::State& state) {
  const std::vector<EncodedFrame>& frames = encoded_frames(true);
  auto decoder = Vp8Decoder::create();
  std::size_t i = 0;
  for (auto _ : state) {
    auto planes = decoder->decode(frames[i % frames.size()].data);
    benchmark::DoNotOptimize(planes);
    ++i;
  }
}

// The reporter finds results by these function names and prints its figures as milliseconds, so a
// renamed benchmark or another unit must be carried over to VideoReporter.
BENCHMARK(BM_BareOpenH264Encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SlotEncodeH264Level0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareLibvpxEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SlotEncodeVp8Level0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllSixSlots)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareOpenH264Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeH264)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareLibvpxDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeVp8)->Unit(benchmark::kMillisecond);

// Prints the library's usual console output, then the ratios, which need both results of a pair
// and so wait until Finalize.
class VideoReporter final : public bench::CpuTimeReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf(
        "\nCPU time per 720p frame, as a ratio to the bare codec call on the same frames:\n");
    ratio("H.264 slot, level 0", "BM_SlotEncodeH264Level0", "BM_BareOpenH264Encode");
    ratio("VP8 slot, level 0", "BM_SlotEncodeVp8Level0", "BM_BareLibvpxEncode");
    // Six encodes across two codecs are set against a single H.264 encode, so this tells how many
    // bare encodes a full broadcast costs, not the overhead of a slot.
    ratio("all six slots", "BM_AllSixSlots", "BM_BareOpenH264Encode");
    ratio("H.264 decode to RGBA", "BM_DecodeH264", "BM_BareOpenH264Decode");
    ratio("VP8 decode to RGBA", "BM_DecodeVp8", "BM_BareLibvpxDecode");
  }

 private:
  // With 12 ms for ours and 10 ms for the bare call, the line shows 1.20. When cpu_pair yields no
  // pair, the line is left out.
  void ratio(const char* what, const std::string& ours, const std::string& bare) {
    const auto times = cpu_pair(ours, bare);
    if (!times) return;
    const auto [a, b] = *times;
    // Times are in the benchmarks' unit, milliseconds.
    std::printf("  %-22s %6.2f  (%.2f ms a frame, the bare call %.2f ms)\n", what, a / b, a, b);
  }
};

}  // namespace
}  // namespace qv

// Initialize takes the library's own flags out of argv first, so whatever is left over is reported
// as unrecognised and ends the program with 1.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Fills frames_720p as well. Both are read inside timed loops, where the first pass would
  // otherwise pay for building them.
  qv::pictures_720p();  // converted once, outside every timed loop
  qv::encoded_frames(false);
  qv::encoded_frames(true);
  qv::VideoReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
