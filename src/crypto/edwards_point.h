// The lenient "is this an Ed25519 point?" check used when reading public keys from records.
//
// We accept every encoding whose y (the low 255 bits, reduced modulo p = 2^255 - 19) has some x
// on the curve. The sign bit is ignored, non-canonical y values are reduced rather than
// refused, and small-order points pass: the reader only wants to reject bytes that cannot be a
// point at all. Signature verification (ed25519.h) applies the strict rules on its own.
//
// Thread-safety: safe from any thread; each thread remembers the last few keys that decoded,
// which changes no answer, only how soon it comes.
#pragma once

#include "platform/bytes.h"

namespace qv {

bool ed25519_point_decodes(const Bytes32& encoded);

}  // namespace qv
