#include "net/native/datagram_gate.h"

#include <algorithm>
#include <utility>

namespace qv {

void DatagramGate::want_from(std::vector<PublicKey> peers) {
  std::sort(peers.begin(), peers.end());
  std::lock_guard lock(mutex_);
  peers_ = std::move(peers);
}

bool DatagramGate::wanted(const PublicKey& peer) const {
  std::lock_guard lock(mutex_);
  return std::binary_search(peers_.begin(), peers_.end(), peer);
}

bool DatagramBudget::take(Instant now) {
  if (!started_) {
    started_ = true;
    refilled_ = now;
  }
  if (now > refilled_) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - refilled_);
    // A second's refill is the most that can matter: the budget never holds more than a burst.
    const long long micros = std::min<long long>(elapsed.count(), 1'000'000);
    budget_ = std::min(budget_ + micros * kMaxDatagramsPerSecond, kDatagramBurst * kUnit);
    refilled_ = now;
  }
  if (budget_ < kUnit) return false;
  budget_ -= kUnit;
  return true;
}

}  // namespace qv
