// Randomness for keys, nonces and identifiers: the RandomSource interface and the system's
// source (platform/random_source.h), and what the crypto layer draws from them.
//
// Code that needs randomness takes a RandomSource& so that tests can substitute a seeded,
// repeatable one. Production code passes system_random().
//
// Thread-safety: SystemRandom is safe from any thread.
#pragma once

#include <cstdint>

#include "platform/bytes.h"
#include "platform/random_source.h"

namespace qv {

// An identifier for servers, channels and nonces: random and never 0, because 0 means "none"
// throughout the program. A drawn 0 becomes 1 (one draw, so the cost is fixed).
std::uint64_t random_id(RandomSource& random);

}  // namespace qv
