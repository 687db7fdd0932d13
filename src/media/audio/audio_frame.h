// AudioFrame: the unit of voice that the engine encodes, decodes and mixes.
//
// Everything between the devices and Opus runs at one rate and one channel, so a frame is a
// fixed array: handing one to the device threads or queueing it never allocates.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace qv {

inline constexpr std::uint32_t kVoiceSampleRate = 48'000;
inline constexpr std::size_t kAudioFrameSamples = 960;
inline constexpr std::chrono::milliseconds kAudioFrameDuration{20};

// 960 mono samples at 48 kHz (20 ms), nominally in [-1, 1].
using AudioFrame = std::array<float, kAudioFrameSamples>;

// The monotonic instant the whole voice path measures with.
using AudioInstant = std::chrono::steady_clock::time_point;

// sqrt(sum of squares / 960): the level meter's reading and the speaking detector's input.
float frame_rms(const AudioFrame& frame);

}  // namespace qv
