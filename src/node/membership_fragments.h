// Membership fragments: the owner's text-only admission reply, cut into pieces small enough
// for one signal each, and joined again on the joining device.
//
// Every piece but the last holds exactly kFragmentBytes; a reply needs at most kMaxFragments.
// Each piece carries the BLAKE3 digest of the whole reply, so pieces of two replies are never
// joined into one, and a reply that was altered in transit is refused whole once complete.
//
// Thread-safety: a FragmentAssembly is a value owned by one caller; cut_reply is pure.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "model/introduction.h"
#include "platform/bytes.h"
#include "platform/result.h"

namespace qv {

inline constexpr std::size_t kFragmentBytes = 18'432;
inline constexpr std::size_t kMaxFragments = 56;

// The pieces of `reply`; "Server profile too large for text-only join" beyond kMaxFragments.
Result<std::vector<IntroductionBody::MembershipFragment>> cut_reply(ByteSpan reply);

// One reply being joined.
class FragmentAssembly {
 public:
  // Takes one piece. The joined reply once every piece is in; none while some are missing.
  // A refused piece leaves what was taken as it was; a repeat of a taken piece is dropped.
  Result<std::optional<Bytes>> take(const IntroductionBody::MembershipFragment& fragment);

 private:
  std::optional<Bytes32> digest_;
  std::vector<std::optional<Bytes>> slots_;
};

}  // namespace qv
