// WakeSignal: how a thread outside the network runtime wakes a task waiting on it.
//
// The node pushes into a link's queues from its own thread; the task that drains them lives
// on the runtime and must not poll. It waits on a WakeSignal instead, and every push (through
// the queue's wake hook, or a direct notify) wakes it. A notify that finds nobody waiting is
// remembered, so a push between the task's last look at its queues and its next wait is never
// lost; several notifies before a wait count as one.
//
// Thread-safety: every member may be called from any thread. One waiter at a time.
#pragma once

#include <functional>
#include <mutex>
#include <optional>

#include <asio/any_io_executor.hpp>

namespace qv {

class WakeSignal {
 public:
  WakeSignal() = default;
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  void notify();

  // Runs `handler` on `executor` after the next notify, or soon when one is already pending;
  // never inside this call. A second wait before the first completed replaces it.
  void async_wait(asio::any_io_executor executor, std::function<void()> handler);

  // Forgets a waiting handler without running it (a task that ends while it waits uses this,
  // so that the handler and whatever it holds are released now).
  void cancel();

 private:
  struct Waiter {
    asio::any_io_executor executor;
    std::function<void()> handler;
  };

  std::mutex mutex_;
  bool pending_ = false;
  std::optional<Waiter> waiter_;
};

}  // namespace qv
