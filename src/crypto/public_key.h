// PublicKey: an Ed25519 public key as it travels in records.
//
// A plain value with no validation of its own; whether the bytes decode to a curve point is a
// separate question (see edwards_point.h). Ordering is bytewise because records sort keys by
// their encoded bytes. Thread-safety: a value type, safe to share when not mutated.
#pragma once

#include <compare>

#include "platform/bytes.h"

namespace qv {

struct PublicKey {
  Bytes32 bytes{};

  friend auto operator<=>(const PublicKey&, const PublicKey&) = default;
};

}  // namespace qv
