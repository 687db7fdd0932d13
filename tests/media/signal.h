// Signals for the voice tests: tones, and the energy of one frequency in a signal.
#pragma once

#include <cmath>
#include <cstddef>
#include <numbers>
#include <span>
#include <vector>

namespace qv::test {

// amplitude × sin(2π f n / rate) for n in [first, first + count).
inline std::vector<float> tone(double frequency, double rate, std::size_t count,
                               float amplitude = 0.5f, std::size_t first = 0) {
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * frequency *
                                                     static_cast<double>(first + i) / rate));
  }
  return out;
}

// The power of `frequency` in `samples` (Goertzel), normalised so that a full sine of
// amplitude A gives about A² / 4 whatever the length.
inline double goertzel_power(std::span<const float> samples, double frequency, double rate) {
  const double w = 2 * std::numbers::pi * frequency / rate;
  const double c = 2 * std::cos(w);
  double s1 = 0;
  double s2 = 0;
  for (float x : samples) {
    const double s0 = x + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
  const double n = static_cast<double>(samples.size());
  return power / (n * n);
}

inline double energy(std::span<const float> samples) {
  double sum = 0;
  for (float x : samples) sum += static_cast<double>(x) * x;
  return sum;
}

}  // namespace qv::test
