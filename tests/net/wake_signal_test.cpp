#include "net/wake_signal.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include <asio/io_context.hpp>

namespace qv {
namespace {

TEST(WakeSignal, RemembersANotifyThatCameBeforeTheWait) {
  asio::io_context io;
  WakeSignal signal;
  signal.notify();
  signal.notify();  // counts as one
  int woken = 0;
  signal.async_wait(io.get_executor(), [&] { ++woken; });
  EXPECT_EQ(woken, 0);  // never inside the call
  io.run();
  EXPECT_EQ(woken, 1);

  signal.async_wait(io.get_executor(), [&] { ++woken; });
  io.restart();
  io.poll();
  EXPECT_EQ(woken, 1);  // both notifies were used up by the first wait
  signal.notify();
  io.restart();
  io.poll();
  EXPECT_EQ(woken, 2);
}

TEST(WakeSignal, WakesAWaiterFromAnotherThread) {
  asio::io_context io;
  WakeSignal signal;
  bool woken = false;
  signal.async_wait(io.get_executor(), [&] { woken = true; });
  auto work = asio::make_work_guard(io);
  std::thread notifier([&] { signal.notify(); });
  io.run_one();
  notifier.join();
  EXPECT_TRUE(woken);
}

TEST(WakeSignal, CancelReleasesTheWaiter) {
  asio::io_context io;
  WakeSignal signal;
  auto held = std::make_shared<int>(0);
  const std::weak_ptr<int> watch = held;
  signal.async_wait(io.get_executor(), [held = std::move(held)] { FAIL() << "ran"; });
  signal.cancel();
  EXPECT_TRUE(watch.expired());
  signal.notify();  // nobody waits now: remembered for the next wait, not run
  io.poll();
}

}  // namespace
}  // namespace qv
