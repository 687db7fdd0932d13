#include "net/bounded_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace qv {
namespace {

TEST(BoundedQueue, RefusesWhenFullAndKeepsTheValue) {
  auto [tx, rx] = BoundedQueue<std::unique_ptr<int>>::make(2);
  for (int i = 0; i < 2; ++i) {
    auto value = std::make_unique<int>(i);
    ASSERT_EQ(tx.try_push(value), PushStatus::kPushed);
    EXPECT_EQ(value, nullptr);
  }
  auto extra = std::make_unique<int>(7);
  EXPECT_EQ(tx.try_push(extra), PushStatus::kFull);
  ASSERT_NE(extra, nullptr);  // still the caller's, ready for another attempt
  EXPECT_EQ(**rx.try_pop(), 0);
  EXPECT_EQ(tx.try_push(extra), PushStatus::kPushed);
  EXPECT_EQ(**rx.try_pop(), 1);
  EXPECT_EQ(**rx.try_pop(), 7);
  EXPECT_FALSE(rx.try_pop());
}

TEST(BoundedQueue, ReceiverSeesTheLastSenderGoAfterWhatItSent) {
  auto [tx, rx] = BoundedQueue<int>::make(4);
  std::optional<QueueSender<int>> copy(tx);
  int one = 1;
  int two = 2;
  ASSERT_EQ(tx.try_push(one), PushStatus::kPushed);
  { auto gone = std::move(tx); }
  EXPECT_FALSE(rx.senders_gone());  // the copy still sends
  ASSERT_EQ(copy->try_push(two), PushStatus::kPushed);
  copy.reset();
  EXPECT_TRUE(rx.senders_gone());
  EXPECT_EQ(rx.try_pop(), 1);
  EXPECT_EQ(rx.try_pop(), 2);
  EXPECT_FALSE(rx.try_pop());
}

TEST(BoundedQueue, ReceiverGoingAwayReleasesWhatWaitedAndRefusesPushes) {
  auto [tx, rx] = BoundedQueue<std::shared_ptr<int>>::make(4);
  auto token = std::make_shared<int>(0);
  const std::weak_ptr<int> watch = token;
  ASSERT_EQ(tx.try_push(token), PushStatus::kPushed);
  { auto gone = std::move(rx); }
  EXPECT_TRUE(watch.expired());
  auto value = std::make_shared<int>(2);
  EXPECT_EQ(tx.try_push(value), PushStatus::kClosed);
  EXPECT_NE(value, nullptr);
}

TEST(BoundedQueue, WakesOnEveryPushAndOnTheLastSender) {
  auto wakes = std::make_shared<std::atomic<int>>(0);
  auto [tx, rx] = BoundedQueue<int>::make(1, [wakes] { ++*wakes; });
  int value = 1;
  ASSERT_EQ(tx.try_push(value), PushStatus::kPushed);
  EXPECT_EQ(tx.try_push(value), PushStatus::kFull);  // a refusal wakes nobody
  EXPECT_EQ(*wakes, 1);
  {
    auto copy = tx;
    auto last = std::move(tx);
  }
  EXPECT_EQ(*wakes, 2);
}

// Several producers push as fast as they can into a small queue while one consumer drains it.
// Every value must arrive exactly once and in each producer's own order. Run it under the
// thread sanitizer to see that the ends share nothing unguarded.
TEST(BoundedQueue, ConcurrentProducersLoseNothing) {
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 20'000;
  struct Item {
    int producer;
    int sequence;
  };
  std::atomic<int> wakes{0};
  auto [tx, rx] = BoundedQueue<Item>::make(64, [&wakes] { wakes.fetch_add(1); });

  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([p, sender = tx]() mutable {
      for (int i = 0; i < kPerProducer; ++i) {
        Item item{p, i};
        PushStatus status;
        while ((status = sender.try_push(item)) == PushStatus::kFull) std::this_thread::yield();
        if (status == PushStatus::kClosed) return;  // the consumer gave up
      }
    });
  }
  { auto drop = std::move(tx); }  // only the producers' copies are left

  std::vector<int> next(kProducers, 0);
  int received = 0;
  bool in_order = true;
  bool timed_out = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (in_order) {
    const bool finished = rx.senders_gone();  // asked first: nothing can arrive after it
    auto item = rx.try_pop();
    if (!item) {
      if (finished) break;
      if (std::chrono::steady_clock::now() > deadline) {
        timed_out = true;
        break;
      }
      std::this_thread::yield();
      continue;
    }
    in_order = item->sequence == next[item->producer];
    ++next[item->producer];
    ++received;
  }
  { auto stop = std::move(rx); }  // lets the producers end if we stopped early
  for (auto& producer : producers) producer.join();

  EXPECT_TRUE(in_order);
  EXPECT_FALSE(timed_out);
  EXPECT_EQ(received, kProducers * kPerProducer);
  EXPECT_EQ(wakes.load(), kProducers * kPerProducer + 1);
}

}  // namespace
}  // namespace qv
