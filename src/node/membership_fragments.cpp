/*
 * Splits a reply into numbered pieces that each carry the piece count and the whole reply's hash,
 * and rebuilds it from pieces arriving in any order, with the first accepted piece fixing the hash
 * and count the rest must match.
 */
#include "node/membership_fragments.h"

#include <algorithm>
#include <utility>

#include "crypto/hash.h"

namespace qv {

Result<std::vector<IntroductionBody::MembershipFragment>> cut_reply(ByteSpan reply) {
  // Rounds up: 40,000 bytes give 3 pieces of 18,432, 18,432 and 3,136 bytes.
  const std::size_t count = std::max<std::size_t>(1, (reply.size() + kFragmentBytes - 1) / kFragmentBytes);
  // The upper limit also keeps index and count within their 8-bit fields.
  if (reply.empty() || count > kMaxFragments) {
    return fail("Server profile too large for text-only join");
  }
  const Bytes32 digest = blake3_hash(reply);
  std::vector<IntroductionBody::MembershipFragment> pieces;
  pieces.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t start = i * kFragmentBytes;
    const std::size_t size = std::min(kFragmentBytes, reply.size() - start);
    pieces.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(count), digest,
                      Bytes(reply.begin() + static_cast<std::ptrdiff_t>(start),
                            reply.begin() + static_cast<std::ptrdiff_t>(start + size))});
  }
  return pieces;
}

Result<std::optional<Bytes>> FragmentAssembly::take(
    const IntroductionBody::MembershipFragment& fragment) {
  const std::size_t count = fragment.count;
  const std::size_t size = fragment.data.size();
  const bool last = fragment.index + 1u == count;
  if (count < 1 || count > kMaxFragments || fragment.index >= count || size < 1 ||
      size > kFragmentBytes || (!last && size != kFragmentBytes)) {
    return fail("Invalid membership fragment");
  }
  // The equal count matters too: it keeps the index below within slots_.
  if (digest_ && (*digest_ != fragment.digest || slots_.size() != count)) {
    return fail("Mixed membership replies");
  }
  if (!digest_) {
    digest_ = fragment.digest;
    slots_.assign(count, std::nullopt);
  }
  std::optional<Bytes>& slot = slots_[fragment.index];
  if (!slot) slot = fragment.data;
  if (std::any_of(slots_.begin(), slots_.end(), [](const auto& s) { return !s; })) {
    return std::optional<Bytes>{};
  }
  Bytes joined;
  for (const auto& piece : slots_) joined.insert(joined.end(), piece->begin(), piece->end());
  // Until here the digest was only the pieces' own claim; now the joined bytes must hash to it.
  if (blake3_hash(joined) != *digest_) return fail("Incomplete membership reply");
  return std::optional<Bytes>{std::move(joined)};
}

}  // namespace qv
