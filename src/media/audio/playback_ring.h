// PlaybackRing: the mixed samples waiting for the output device, at the device's own rate.
//
// The worker pushes one resampled 20 ms mix at a time at the back; the output callback pops
// from the front. The storage is a circular buffer that only the worker ever grows, so a pop
// on the device thread neither allocates nor frees.
//
// Thread-safety: every access goes through an Access, which holds the ring's mutex. The output
// callback takes it with try_access() and plays silence when the worker holds it; the worker
// takes it with access(). Nothing else is shared with the device thread.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

namespace qv {

inline constexpr std::size_t kPlaybackRingRoom = 24'000;

class PlaybackRing {
 public:
  explicit PlaybackRing(std::size_t room = kPlaybackRingRoom);
  PlaybackRing(const PlaybackRing&) = delete;
  PlaybackRing& operator=(const PlaybackRing&) = delete;

  class Access {
   public:
    // Appends one sample, growing the storage when it is full (worker only).
    void push_back(float sample);
    // The oldest sample, removed; 0 when the ring is empty. Never allocates.
    float pop_front();
    std::size_t size() const;
    void clear();

   private:
    friend class PlaybackRing;
    Access(PlaybackRing& ring, std::unique_lock<std::mutex> lock)
        : ring_(&ring), lock_(std::move(lock)) {}
    PlaybackRing* ring_;
    std::unique_lock<std::mutex> lock_;
  };

  // Waits for the lock. For the worker.
  Access access();
  // Takes the lock only if it is free at once; none when the worker holds it. For the device.
  std::optional<Access> try_access();

 private:
  void grow();

  std::mutex mutex_;
  std::vector<float> storage_;
  std::size_t front_ = 0;
  std::size_t size_ = 0;
};

}  // namespace qv
