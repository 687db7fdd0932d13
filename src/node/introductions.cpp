/*
 * Seals a signed introduction for one recipient, and opens a received one while refusing repeats.
 * The caller supplies the clock and keeps the ReplayRing between calls, since repeats are
 * recognised only through the same ring.
 */
#include "node/introductions.h"

#include <string>
#include <utility>

#include "crypto/constant_time.h"
#include "model/signed_bytes.h"

namespace qv {
namespace {

bool all_zero(const Bytes32& bytes) { return bytes == Bytes32{}; }

}  // namespace

// `order_` keeps the age and `known_` answers lookups, and both must hold the same identifiers. A
// repeat returns early and keeps its old place; adding the 1025th identifier drops the oldest.
void ReplayRing::add(const Id16& id) {
  if (!known_.insert(id).second) return;
  order_.push_back(id);
  if (order_.size() > kReplayRingSize) {
    known_.erase(order_.front());
    order_.pop_front();
  }
}

Result<Bytes> seal_introduction(Introduction introduction, const SigningKey& key,
                                const Bytes32& recipient) {
  if (all_zero(recipient)) return fail(std::string(kNoRendezvousKey));
  const SignedIntroduction signed_introduction =
      Introduction::sign(kLabelIntroduction, std::move(introduction), key);
  auto sealed = seal_box(X25519PublicKey{recipient}, encode_introduction(signed_introduction));
  if (!sealed) return fail("Could not encrypt introduction");
  if (sealed->size() > kMaxSealedSignalBytes) return fail("Connection description too large");
  return std::move(*sealed);
}

Result<Introduction> open_introduction(ReplayRing& ring, const PublicKey& own,
                                       const X25519KeyPair& secret, ByteSpan sealed,
                                       std::int64_t now_ms) {
  auto opened = open_box(secret, sealed);
  if (!opened) return fail("Invalid sealed introduction");
  QV_TRY(auto taken, take_from_bytes<SignedIntroduction>(*opened));
  if (!taken.rest.empty()) return tl::unexpected<Error>(DecodeError{DecodeErrorKind::Custom});
  SignedIntroduction& signed_introduction = taken.value;
  const Introduction& introduction = signed_introduction.introduction;
  // A time beyond the signed range can never be near ours.
  const bool in_range = introduction.time <= static_cast<std::uint64_t>(INT64_MAX);
  const std::int64_t time = in_range ? static_cast<std::int64_t>(introduction.time) : 0;
  // With now_ms at 1,000,000, times from 940,000 to 1,060,000 pass, both ends included. in_range
  // is tested too, so the 0 put in for an oversized time cannot pass as a real one.
  const bool timely = in_range && time >= now_ms - kIntroductionSkewMs &&
                      time <= now_ms + kIntroductionSkewMs;
  if (!constant_time_equal(introduction.recipient.bytes, own.bytes) ||
      constant_time_equal(introduction.sender.bytes, own.bytes) || introduction.server == 0 ||
      all_zero(introduction.ticket) || !timely) {
    return fail(std::string(kStaleIntroduction));
  }
  // The key comes from the introduction itself, so this proves only that its holder signed;
  // whether that sender is welcome is for the caller to decide.
  QV_CHECK(Introduction::verify(signed_introduction, kLabelIntroduction, introduction.sender));
  const Id16 id = Introduction::id(signed_introduction);
  if (ring.contains(id)) return fail(std::string(kDuplicateIntroduction));
  ring.add(id);
  return std::move(signed_introduction.introduction);
}

}  // namespace qv
