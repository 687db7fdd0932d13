/*
 * Clamps the clock's reading: -5 becomes 0, 5 stays 5.
 */
#include "model/now.h"

namespace qv {

std::int64_t now_ms(Clock& clock) {
  const std::int64_t ms = clock.now_ms();
  return ms < 0 ? 0 : ms;
}

}  // namespace qv
