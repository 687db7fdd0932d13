/*
 * Settles unequal lengths and empty spans first, so sodium_memcmp sees two non-empty spans of one
 * length.
 */
#include "crypto/constant_time.h"

#include <sodium.h>

namespace qv {

bool constant_time_equal(ByteSpan a, ByteSpan b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace qv
