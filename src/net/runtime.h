// Runtime: the threads on which every network task runs.
//
// One io_context, run by exactly two threads named "quorveline-quic". Connections, dials,
// browser sessions and their timers all live on it; the node reaches them only through the
// queues of its links and the event queue, never by running code on these threads.
//
// The io_context is made with the concurrency hint 1: it keeps its locking, so both threads
// run it safely, but work that a handler queues stays on that handler's thread instead of
// waking the other one for it. Each endpoint's work is one strand anyway; waking the second
// thread for every follow-up cost more (a futex and a context switch per datagram) than it
// ever won.
//
// Stopping (the destructor) ends both threads and then destroys the io_context, which drops
// every task still queued on it without running it: nothing is delivered after that.
//
// Thread-safety: executor() may be used from any thread. The destructor must not
// run on one of the runtime's own threads (it would wait for itself); doing so is a program
// fault and ends the process.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "platform/result.h"

namespace qv {

inline constexpr int kRuntimeThreads = 2;
inline constexpr std::string_view kRuntimeThreadName = "quorveline-quic";

class Runtime {
 public:
  // Starts the threads; fails with the system's reason when a thread cannot be made.
  static Result<std::unique_ptr<Runtime>> start();

  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::any_io_executor executor() { return context_.get_executor(); }

  // Whether the calling thread is one of this runtime's.
  bool on_runtime_thread() const;

 private:
  Runtime();
  void run_thread();

  asio::io_context context_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
};

}  // namespace qv
