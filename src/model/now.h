// The wall clock as the records see it: Unix milliseconds, never negative.
//
// Joined times and the time-out test compare against this value. A device whose clock is set
// before 1970 reads 0 rather than failing or going negative: such a clock has no meaningful date,
// and 0 keeps every comparison well defined (its own new records then fail the time checks that
// guard them, which is the honest outcome).
//
// Thread-safety: safe from any thread, as Clock is.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace qv {

std::int64_t now_ms(Clock& clock);

}  // namespace qv
