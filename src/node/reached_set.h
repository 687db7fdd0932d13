// The set of members a live entry has been delivered to, as it travels with the entry: bit i
// stands for the i-th member of the server's member list (in key order) at the entry's policy
// revision. It lets a device that passes an entry on skip the members who already have it.
//
// Thread-safety: plain functions on values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>

#include "crypto/public_key.h"
#include "encoding/u128.h"
#include "model/community.h"

namespace qv {

// The member's position in the policy's member list; none when it is not a member or sits
// beyond the 128 positions the set can name.
inline std::optional<unsigned> member_position(const Policy& policy, const PublicKey& member) {
  const auto found = policy.members.find(member);
  if (found == policy.members.end()) return std::nullopt;
  const auto position = std::distance(policy.members.begin(), found);
  if (position >= 128) return std::nullopt;
  return static_cast<unsigned>(position);
}

inline bool reached_has(const U128& set, unsigned position) {
  const std::uint64_t word = position < 64 ? set.lo : set.hi;
  return ((word >> (position % 64)) & 1u) != 0;
}

inline void reached_add(U128& set, unsigned position) {
  std::uint64_t& word = position < 64 ? set.lo : set.hi;
  word |= std::uint64_t{1} << (position % 64);
}

// Whether the set names `member`; a member without a position is never named.
inline bool reached_has(const U128& set, const Policy& policy, const PublicKey& member) {
  const std::optional<unsigned> position = member_position(policy, member);
  return position && reached_has(set, *position);
}

inline void reached_add(U128& set, const Policy& policy, const PublicKey& member) {
  if (const std::optional<unsigned> position = member_position(policy, member)) {
    reached_add(set, *position);
  }
}

}  // namespace qv
