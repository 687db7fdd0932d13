#include "platform/random_source.h"

#include <array>
#include <string_view>

#include "platform/os_random.h"

namespace qv {

RandomSource::~RandomSource() = default;

std::uint64_t RandomSource::next_u64() {
  std::array<std::uint8_t, 8> bytes;
  fill(bytes);
  std::uint64_t value = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) value = (value << 8) | bytes[i];
  return value;
}

void SystemRandom::fill(std::span<std::uint8_t> out) { fill_random(out); }

SystemRandom& system_random() {
  static SystemRandom instance;
  return instance;
}

std::string random_alphanumeric(std::size_t count, RandomSource& random) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static_assert(kAlphabet.size() == 62);
  // 248 is the largest multiple of 62 that fits in a byte. Bytes from 248 up are thrown away:
  // folding them in with % would make the first eight characters a quarter more likely.
  static constexpr unsigned kUnbiasedLimit = 256 / kAlphabet.size() * kAlphabet.size();

  std::string result;
  result.reserve(count);
  std::array<std::uint8_t, 64> pool;
  while (result.size() < count) {
    random.fill(pool);
    for (std::uint8_t byte : pool) {
      if (byte >= kUnbiasedLimit) continue;
      result.push_back(kAlphabet[byte % kAlphabet.size()]);
      if (result.size() == count) break;
    }
  }
  return result;
}

}  // namespace qv
