// BoundedQueue: a fixed-size channel between threads, used through its two ends.
//
// The transport and the node never wait on each other: a push that finds the queue full is
// refused at once and the caller decides (retry later, drop, or end a link). So a queue is no
// more than a mutex around a deque with a fixed capacity, plus the two facts every user needs:
// whether the other side still exists.
//
//   QueueSender<T>    copyable; every copy may push. When the last copy is gone the receiver
//                     sees senders_gone(), after which nothing more can arrive.
//   QueueReceiver<T>  move-only; there is one. When it is gone every push answers kClosed and
//                     whatever was still queued is destroyed.
//
// An optional wake hook, fixed when the queue is made, runs after every successful push and
// when the last sender goes. A task on the network runtime that waits for the queue hooks a
// WakeSignal there; the hook runs on the pushing thread, outside the queue's lock, so it may
// take locks of its own.
//
// Thread-safety: any number of threads may push, each through its own QueueSender copy or a
// shared one; one thread at a time pops. Values are destroyed outside the lock, so a value
// whose destructor touches another queue cannot deadlock this one.
#pragma once

#include <cassert>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace qv {

enum class PushStatus {
  kPushed,
  kFull,    // the queue holds its capacity; the value stays with the caller
  kClosed,  // the receiver is gone; the value stays with the caller
};

template <class T>
class QueueSender;
template <class T>
class QueueReceiver;

template <class T>
class BoundedQueue {
 public:
  // A new queue holding at most `capacity` values (at least 1), and its two ends.
  static std::pair<QueueSender<T>, QueueReceiver<T>> make(std::size_t capacity,
                                                          std::function<void()> wake = {}) {
    auto queue = std::shared_ptr<BoundedQueue>(new BoundedQueue(capacity, std::move(wake)));
    return {QueueSender<T>(queue), QueueReceiver<T>(queue)};
  }

  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

 private:
  friend class QueueSender<T>;
  friend class QueueReceiver<T>;

  BoundedQueue(std::size_t capacity, std::function<void()> wake)
      : capacity_(capacity), wake_(std::move(wake)) {
    assert(capacity_ > 0);
  }

  PushStatus push(T& value) {
    {
      std::lock_guard lock(mutex_);
      if (!receiver_alive_) return PushStatus::kClosed;
      if (items_.size() >= capacity_) return PushStatus::kFull;
      items_.push_back(std::move(value));
    }
    if (wake_) wake_();
    return PushStatus::kPushed;
  }

  std::optional<T> pop() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    std::optional<T> value(std::move(items_.front()));
    items_.pop_front();
    return value;
  }

  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }

  void drop_sender() {
    bool last;
    {
      std::lock_guard lock(mutex_);
      last = --senders_ == 0;
    }
    if (last && wake_) wake_();
  }

  bool senders_gone() const {
    std::lock_guard lock(mutex_);
    return senders_ == 0;
  }

  void drop_receiver() {
    std::deque<T> discarded;
    {
      std::lock_guard lock(mutex_);
      receiver_alive_ = false;
      discarded.swap(items_);
    }
  }

  const std::size_t capacity_;
  const std::function<void()> wake_;
  mutable std::mutex mutex_;
  std::deque<T> items_;
  std::size_t senders_ = 0;
  bool receiver_alive_ = true;
};

template <class T>
class QueueSender {
 public:
  // An end that belongs to no queue: every push answers kClosed.
  QueueSender() = default;

  QueueSender(const QueueSender& other) : queue_(other.queue_) {
    if (queue_) queue_->add_sender();
  }
  QueueSender(QueueSender&& other) noexcept : queue_(std::move(other.queue_)) {}
  QueueSender& operator=(QueueSender other) noexcept {
    std::swap(queue_, other.queue_);
    return *this;
  }
  ~QueueSender() {
    if (queue_) queue_->drop_sender();
  }

  // Never waits. On kPushed the value has been moved into the queue; otherwise it is left
  // as it was, so the caller can try again with the same value.
  PushStatus try_push(T& value) {
    if (!queue_) return PushStatus::kClosed;
    return queue_->push(value);
  }

 private:
  friend class BoundedQueue<T>;
  explicit QueueSender(std::shared_ptr<BoundedQueue<T>> queue) : queue_(std::move(queue)) {
    queue_->add_sender();
  }

  std::shared_ptr<BoundedQueue<T>> queue_;
};

template <class T>
class QueueReceiver {
 public:
  QueueReceiver() = default;
  QueueReceiver(QueueReceiver&&) noexcept = default;
  QueueReceiver& operator=(QueueReceiver&& other) noexcept {
    QueueReceiver old(std::move(*this));
    queue_ = std::move(other.queue_);
    return *this;
  }
  QueueReceiver(const QueueReceiver&) = delete;
  QueueReceiver& operator=(const QueueReceiver&) = delete;
  ~QueueReceiver() {
    if (queue_) queue_->drop_receiver();
  }

  // The oldest value, or nothing when the queue is empty. Never waits.
  std::optional<T> try_pop() { return queue_ ? queue_->pop() : std::nullopt; }

  // True once every sender is gone. Values pushed before that may still wait in the queue,
  // so a reader drains with try_pop first and asks this when the queue came up empty.
  bool senders_gone() const { return !queue_ || queue_->senders_gone(); }

 private:
  friend class BoundedQueue<T>;
  explicit QueueReceiver(std::shared_ptr<BoundedQueue<T>> queue) : queue_(std::move(queue)) {}

  std::shared_ptr<BoundedQueue<T>> queue_;
};

}  // namespace qv
