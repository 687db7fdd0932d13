/*
 * Keeps either one waiter or one remembered notify under the mutex, never both, and posts handlers
 * to their executor outside the lock.
 */
#include "net/wake_signal.h"

#include <utility>

#include <asio/post.hpp>

namespace qv {

void WakeSignal::notify() {
  std::optional<Waiter> waiter;
  {
    std::lock_guard lock(mutex_);
    if (!waiter_) {
      pending_ = true;
      return;
    }
    waiter.swap(waiter_);
  }
  asio::post(waiter->executor, std::move(waiter->handler));
}

void WakeSignal::async_wait(asio::any_io_executor executor, std::function<void()> handler) {
  std::optional<Waiter> replaced;
  {
    std::lock_guard lock(mutex_);
    if (!pending_) {
      replaced.swap(waiter_);
      waiter_.emplace(Waiter{std::move(executor), std::move(handler)});
      return;
    }
    pending_ = false;
  }
  asio::post(executor, std::move(handler));
}

void WakeSignal::cancel() {
  // Declared before the lock, so the handler is destroyed after unlocking and its destructor may
  // call back into this object.
  std::optional<Waiter> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(waiter_);
}

}  // namespace qv
