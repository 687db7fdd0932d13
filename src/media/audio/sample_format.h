// The sample formats the audio devices may use, and how one sample becomes a float and back.
//
// Devices deliver and accept samples in their own format; the voice path works in float.
// Integer formats map full scale to [-1, 1): signed 16-bit by 2^15, signed 32-bit by 2^31,
// unsigned 16-bit around its midpoint 32768 (which is its silence).
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>

namespace qv {

enum class SampleFormat : std::uint8_t {
  F32,    // 32-bit float
  I32,    // signed 32-bit integer
  I16,    // signed 16-bit integer
  U16,    // unsigned 16-bit integer
  Other,  // anything else a device may offer; the engine refuses it
};

inline float sample_to_float(float s) { return s; }
inline float sample_to_float(std::int32_t s) { return static_cast<float>(s) * 0x1p-31f; }
inline float sample_to_float(std::int16_t s) { return static_cast<float>(s) * 0x1p-15f; }
inline float sample_to_float(std::uint16_t s) {
  return static_cast<float>(static_cast<int>(s) - 32768) * 0x1p-15f;
}

// Float to a device sample. The integer forms saturate at their limits; NaN, which has no
// place on any scale, plays as silence rather than as whatever the conversion would make of it.
template <class Sample>
Sample sample_from_float(float x);

template <>
inline float sample_from_float<float>(float x) {
  return x;
}

template <>
std::int32_t sample_from_float<std::int32_t>(float x);
template <>
std::int16_t sample_from_float<std::int16_t>(float x);
template <>
std::uint16_t sample_from_float<std::uint16_t>(float x);

// What a device plays for silence in each format.
template <class Sample>
constexpr Sample silent_sample() {
  if constexpr (sizeof(Sample) == 2 && static_cast<Sample>(-1) > 0) {
    return static_cast<Sample>(32768);
  } else {
    return Sample{};
  }
}

}  // namespace qv
