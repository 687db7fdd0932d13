/*
 * Keeps queued samples in a circular vector where front_ marks the oldest and size_ counts those
 * waiting. Pushes and pops go through an Access that owns the mutex, and a push into a full vector
 * doubles it first.
 */
#include "media/audio/playback_ring.h"

#include <algorithm>

namespace qv {

// A room of zero becomes 1, because the index arithmetic divides by the capacity and doubling zero
// would never make space.
PlaybackRing::PlaybackRing(std::size_t room) : storage_(std::max<std::size_t>(room, 1)) {}

PlaybackRing::Access PlaybackRing::access() {
  return Access(*this, std::unique_lock<std::mutex>(mutex_));
}

std::optional<PlaybackRing::Access> PlaybackRing::try_access() {
  std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  return Access(*this, std::move(lock));
}

void PlaybackRing::grow() {
  std::vector<float> larger(storage_.size() * 2);
  // Unwraps the samples in play order: with capacity 4 and front_ 3, old slots 3, 0, 1, 2 become
  // 0, 1, 2, 3.
  for (std::size_t i = 0; i < size_; ++i) {
    larger[i] = storage_[(front_ + i) % storage_.size()];
  }
  storage_ = std::move(larger);
  front_ = 0;
}

void PlaybackRing::Access::push_back(float sample) {
  PlaybackRing& r = *ring_;
  if (r.size_ == r.storage_.size()) r.grow();
  r.storage_[(r.front_ + r.size_) % r.storage_.size()] = sample;
  ++r.size_;
}

float PlaybackRing::Access::pop_front() {
  PlaybackRing& r = *ring_;
  if (r.size_ == 0) return 0;
  const float sample = r.storage_[r.front_];
  r.front_ = (r.front_ + 1) % r.storage_.size();
  --r.size_;
  return sample;
}

std::size_t PlaybackRing::Access::size() const { return ring_->size_; }

void PlaybackRing::Access::clear() {
  ring_->front_ = 0;
  ring_->size_ = 0;
}

}  // namespace qv
