// Sealed introductions: how a signal for a device that cannot be dialled is made and how a
// received one is opened and checked.
//
// A signal is an Introduction signed with the sender's device key, encoded, and sealed to the
// recipient's rendezvous key, so only the recipient can read it and only the sender can have
// made it. Opening checks, in this order, the seal, the encoding (nothing may follow the
// record), the addressing and the time (kIntroductionSkewMs either way), the signature, and
// last the replay ring, so the ring changes only for a signal that passed everything else.
//
// Thread-safety: pure functions; a ReplayRing is a value owned by one caller.
#pragma once

#include <cstdint>
#include <deque>
#include <set>
#include <string_view>

#include "crypto/ed25519.h"
#include "crypto/x25519.h"
#include "model/introduction.h"
#include "platform/bytes.h"
#include "platform/result.h"

namespace qv {

// The largest sealed signal the mailbox takes.
inline constexpr std::size_t kMaxSealedSignalBytes = 20'480;
// How far a signal's time may lie from ours, in either direction.
inline constexpr std::int64_t kIntroductionSkewMs = 60'000;
inline constexpr std::size_t kReplayRingSize = 1024;

inline constexpr std::string_view kNoRendezvousKey = "Ask the owner for an updated invitation";
inline constexpr std::string_view kStaleIntroduction = "Stale introduction";
inline constexpr std::string_view kDuplicateIntroduction = "Duplicate introduction";

// The identifiers of the most recent accepted introductions; the oldest goes beyond
// kReplayRingSize.
class ReplayRing {
 public:
  bool contains(const Id16& id) const { return known_.count(id) != 0; }
  void add(const Id16& id);
  std::size_t size() const { return order_.size(); }

 private:
  std::deque<Id16> order_;
  std::set<Id16> known_;
};

// Signs `introduction` with `key` and seals it to `recipient`; "Connection description too
// large" when the sealed bytes would exceed kMaxSealedSignalBytes.
Result<Bytes> seal_introduction(Introduction introduction, const SigningKey& key,
                                const Bytes32& recipient);

// Opens sealed bytes meant for `own` (whose rendezvous secret is `secret`) at `now_ms`.
Result<Introduction> open_introduction(ReplayRing& ring, const PublicKey& own,
                                       const X25519KeyPair& secret, ByteSpan sealed,
                                       std::int64_t now_ms);

}  // namespace qv
