/*
 * Runs one io_context on a fixed set of threads, created by start and held in run() until the
 * destructor stops and joins them.
 */
#include "net/runtime.h"

#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/fatal.h"
#include "platform/thread_name.h"

namespace qv {

// The work guard keeps run() from returning while nothing is queued; without it the threads could
// end before the first task arrives.
Runtime::Runtime() : context_(1), work_(asio::make_work_guard(context_)) {}

Result<std::unique_ptr<Runtime>> Runtime::start() {
  std::unique_ptr<Runtime> runtime;
  try {
    runtime.reset(new Runtime());
    runtime->threads_.reserve(kRuntimeThreads);
    for (int i = 0; i < kRuntimeThreads; ++i) {
      runtime->threads_.emplace_back([raw = runtime.get()] { raw->run_thread(); });
    }
  } catch (const std::system_error& e) {
    // Whichever threads did start are stopped and joined as `runtime` goes.
    return fail(std::string("Could not start the network threads: ") + e.what());
  }
  return runtime;
}

Runtime::~Runtime() {
  if (on_runtime_thread()) {
    report_fatal("The network runtime was stopped from one of its own threads");
    std::abort();
  }
  work_.reset();
  // stop() makes run() return without waiting for queued tasks. The joins must finish before the
  // members are destroyed, as the threads still use context_.
  context_.stop();
  for (auto& thread : threads_) thread.join();
  // context_ goes last: its destructor drops the tasks that never ran.
}

bool Runtime::on_runtime_thread() const {
  const auto self = std::this_thread::get_id();
  for (const auto& thread : threads_) {
    if (thread.get_id() == self) return true;
  }
  return false;
}

void Runtime::run_thread() {
  set_current_thread_name(kRuntimeThreadName);
  context_.run();
}

}  // namespace qv
