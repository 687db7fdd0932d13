/*
 * Maps one 64-bit draw to a non-zero identifier; both 0 and 1 give 1.
 */
#include "crypto/random.h"

namespace qv {

std::uint64_t random_id(RandomSource& random) {
  const std::uint64_t id = random.next_u64();
  return id == 0 ? 1 : id;
}

}  // namespace qv
