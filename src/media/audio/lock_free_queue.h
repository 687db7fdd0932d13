// LockFreeQueue: a fixed-capacity queue between the device threads and the worker.
//
// The device callbacks must never wait and never allocate, so offering to a full queue drops
// the item at once instead of blocking, and the storage is a fixed array of slots. Each slot
// carries a turn counter (the bounded multi-producer queue of D. Vyukov): a producer claims
// the next position with a compare-and-swap and publishes the slot with a release store, a
// consumer claims it the same way, so no lock is shared with a device thread.
// The network's BoundedQueue (net/bounded_queue.h) takes a lock, which no device thread may.
//
// Thread-safety: try_push and try_pop may be called from any number of threads at once.
// T must be cheap to copy in place (a frame of samples, a short fixed text).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace qv {

template <class T, std::size_t Capacity>
class LockFreeQueue {
  static_assert(Capacity > 0);

 public:
  LockFreeQueue() {
    for (std::size_t i = 0; i < Capacity; ++i) slots_[i].turn.store(i, std::memory_order_relaxed);
  }
  LockFreeQueue(const LockFreeQueue&) = delete;
  LockFreeQueue& operator=(const LockFreeQueue&) = delete;

  static constexpr std::size_t capacity() { return Capacity; }

  // Copies the item in; false (item dropped) when the queue is full. Never waits.
  bool try_push(const T& item) {
    std::uint64_t position = tail_.load(std::memory_order_relaxed);
    for (;;) {
      Slot& slot = slots_[position % Capacity];
      const std::uint64_t turn = slot.turn.load(std::memory_order_acquire);
      if (turn == position) {
        if (tail_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
          slot.item = item;
          slot.turn.store(position + 1, std::memory_order_release);
          return true;
        }
      } else if (turn < position) {
        return false;  // the slot still holds an item from one lap ago: full
      } else {
        position = tail_.load(std::memory_order_relaxed);
      }
    }
  }

  // The oldest item, or none when the queue is empty. Never waits.
  std::optional<T> try_pop() {
    std::uint64_t position = head_.load(std::memory_order_relaxed);
    for (;;) {
      Slot& slot = slots_[position % Capacity];
      const std::uint64_t turn = slot.turn.load(std::memory_order_acquire);
      if (turn == position + 1) {
        if (head_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
          std::optional<T> item(slot.item);
          slot.turn.store(position + Capacity, std::memory_order_release);
          return item;
        }
      } else if (turn < position + 1) {
        return std::nullopt;
      } else {
        position = head_.load(std::memory_order_relaxed);
      }
    }
  }

 private:
  struct Slot {
    std::atomic<std::uint64_t> turn{0};
    T item{};
  };

  std::array<Slot, Capacity> slots_{};
  alignas(64) std::atomic<std::uint64_t> tail_{0};
  alignas(64) std::atomic<std::uint64_t> head_{0};
};

}  // namespace qv
