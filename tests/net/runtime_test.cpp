/*
 * Starts real runtimes and checks that posted tasks run side by side on two named threads, and
 * that destroying a runtime destroys the handlers still waiting in it.
 */
#include "net/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "platform/thread_name.h"

namespace qv {
namespace {

// Two tasks that each wait for the other can only both finish if two threads run them.
TEST(Runtime, RunsTasksOnTwoNamedThreads) {
  auto runtime = Runtime::start();
  ASSERT_TRUE(runtime);
  std::atomic<int> arrived{0};
  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::set<std::string> names;
  std::promise<void> first_done;
  std::promise<void> second_done;
  auto task = [&](std::promise<void>& done) {
    {
      std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
      names.insert(current_thread_name());
    }
    EXPECT_TRUE((*runtime)->on_runtime_thread());
    arrived.fetch_add(1);
    // The deadline keeps a runtime with one thread from hanging the test. There the first task
    // would give up after ten seconds, the second would still raise arrived to 2, and the thread
    // count below would fail.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (arrived.load() < 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    done.set_value();
  };
  asio::post((*runtime)->executor(), [&] { task(first_done); });
  asio::post((*runtime)->executor(), [&] { task(second_done); });
  first_done.get_future().wait();
  second_done.get_future().wait();

  EXPECT_EQ(arrived.load(), 2);
  EXPECT_EQ(threads.size(), 2u);
  EXPECT_EQ(names, std::set<std::string>{"quorveline-quic"});
  EXPECT_FALSE((*runtime)->on_runtime_thread());
}

TEST(Runtime, StoppingDropsTasksThatHaveNotRun) {
  auto runtime = Runtime::start();
  ASSERT_TRUE(runtime);
  auto held = std::make_shared<int>(0);
  const std::weak_ptr<int> watch = held;
  std::atomic<bool> ran{false};
  auto timer = std::make_shared<asio::steady_timer>((*runtime)->executor(), std::chrono::hours(1));
  // The handler owns its timer and `held`, and the pending timer owns the handler. Once the local
  // pointer is reset, only the runtime's destruction can break that ring, which `watch` then
  // shows.
  timer->async_wait([timer, held = std::move(held), &ran](const std::error_code&) { ran = true; });
  timer.reset();
  runtime->reset();
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(ran.load());
}

}  // namespace
}  // namespace qv
