// Comparison of secrets and authenticators without a timing side channel.
//
// Thread-safety: a pure function, safe from any thread.
#pragma once

#include "platform/bytes.h"

namespace qv {

// True iff a and b hold the same bytes. The time taken depends only on the lengths, which are
// not secret; spans of different lengths are simply unequal.
bool constant_time_equal(ByteSpan a, ByteSpan b);

}  // namespace qv
