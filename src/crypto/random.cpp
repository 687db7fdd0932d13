#include "crypto/random.h"

#include "platform/os_random.h"

namespace qv {

RandomSource::~RandomSource() = default;

std::uint64_t RandomSource::next_u64() {
  ByteArray<8> bytes;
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

std::uint64_t random_id(RandomSource& random) {
  const std::uint64_t id = random.next_u64();
  return id == 0 ? 1 : id;
}

}  // namespace qv
