// Which voice datagrams reach the node: only those of peers it has asked for, and on each link
// no more than a fixed rate.
//
// Datagrams are not flow-controlled, and every one that gets through takes a slot of the
// node's shared event queue. Unchecked, one member sending them as fast as it can would crowd
// out the control packets of everyone else, until their links end for want of room. So the
// node says whose datagrams it has a use for (the members it may be in voice with), every
// other datagram is dropped as it arrives, and each link passes at most
// kMaxDatagramsPerSecond on average with bursts of kDatagramBurst: four times the 50 a second
// of one voice stream in 20 ms frames, so a sender with a jittery clock or a short backlog
// loses nothing, while a flood costs the queue a bounded share.
//
// Thread-safety: DatagramGate may be set from any thread and read from any other;
// DatagramBudget belongs to the one connection it meters (its strand).
#pragma once

#include <chrono>
#include <mutex>
#include <vector>

#include "crypto/public_key.h"

namespace qv {

inline constexpr int kMaxDatagramsPerSecond = 200;
inline constexpr int kDatagramBurst = 50;

class DatagramGate {
 public:
  // From now on, datagrams from exactly these peers are wanted; an empty list wants none.
  void want_from(std::vector<PublicKey> peers);
  bool wanted(const PublicKey& peer) const;

 private:
  mutable std::mutex mutex_;
  std::vector<PublicKey> peers_;  // sorted; guarded by mutex_
};

class DatagramBudget {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  // Whether one more datagram may pass at `now`, taking it from the budget if so.
  bool take(Instant now);

 private:
  // Counted in millionths of a datagram, so that refilling by the microsecond loses nothing.
  static constexpr long long kUnit = 1'000'000;
  long long budget_ = kDatagramBurst * kUnit;
  Instant refilled_{};
  bool started_ = false;
};

}  // namespace qv
