/*
 * Drives events into the bounded queue the node reads, by the single try, by the retrying delivery
 * and by the link-up delivery that turns into a failure event when refused. Apart from the last
 * test, everything runs on a bare io_context, so retries happen inside io.run() and the injected
 * wait decides what the node has popped by a given pause. The completion callback writes into an
 * optional, which tells "not called yet" from "called with false". The last test uses a real
 * runtime and a second thread instead.
 */
#include "net/net_event.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include "net/link_test_support.h"
#include "net/runtime.h"

namespace qv {
namespace {

using std::chrono::milliseconds;
using test::key_of;
using test::NativeLink;

// Ids start at 1, in queue order. A failed ASSERT in here returns from this helper alone; the
// calling test would carry on with a queue that is not full.
void fill_queue(NetEventSender& events) {
  for (std::size_t i = 0; i < kNetEventQueueCapacity; ++i) {
    ASSERT_TRUE(deliver_event_once(events, NetEvent::Closed{i + 1}));
  }
}

// Stands in for the runtime's timer: records each pause, lets the test act on the node's side
// at a chosen pause, and resumes at once.
struct RecordedWaits {
  explicit RecordedWaits(asio::io_context& context) : io(context) {}

  asio::io_context& io;
  std::vector<milliseconds> delays;
  std::function<void(std::size_t index)> at_wait = [](std::size_t) {};

  // The returned callable captures this, so the RecordedWaits has to outlive each pending retry.
  // The tests keep it on the stack until io.run() has returned.
  RetryWait wait() {
    return [this](milliseconds delay, std::function<void()> resume) {
      delays.push_back(delay);
      // Runs before the resume is posted, so a slot freed here is there for the next attempt. The
      // index counts from zero: index 4 is the fifth pause.
      at_wait(delays.size() - 1);
      // Posted rather than called, so attempts do not nest on the stack and io.run() has work left
      // until the delivery is over.
      asio::post(io, std::move(resume));
    };
  }
};

TEST(DeliverEvent, FullQueueGivesUpAfterItsRetriesAndReleasesTheEvent) {
  asio::io_context io;
  auto [tx, rx] = make_net_event_queue();
  fill_queue(tx);
  EXPECT_FALSE(deliver_event_once(tx, NetEvent::KeyFrameWanted{1}));

  NativeLink native;
  // Once the test's own reference is reset, the connection lives only through the link inside the
  // event, so its expiry shows that the event was destroyed.
  const std::weak_ptr<test::FakeConnection> watch = native.connection;
  native.connection.reset();
  RecordedWaits waits(io);
  std::optional<bool> result;
  deliver_event(io.get_executor(), tx, NetEvent::LinkUp{std::nullopt, std::move(native.link)},
                [&](bool delivered) { result = delivered; }, waits.wait());
  EXPECT_FALSE(result);  // never inside the call
  io.run();

  // An empty optional does not equal false, so this also proves that the callback ran.
  EXPECT_EQ(result, false);
  ASSERT_EQ(waits.delays.size(), 120u);
  // The pauses grow by a millisecond from 1 to 10 and then stay at 10. The first ten add up to 55
  // ms and the other 110 to 1100 ms, which gives the 1155 below.
  for (std::size_t i = 0; i < waits.delays.size(); ++i) {
    EXPECT_EQ(waits.delays[i], milliseconds(std::min<std::size_t>(i, 9) + 1)) << i;
  }
  EXPECT_EQ(std::accumulate(waits.delays.begin(), waits.delays.end(), milliseconds(0)),
            milliseconds(1155));
  EXPECT_TRUE(watch.expired());  // the boxed link went with the event
}

TEST(DeliverEvent, GivesUpAtOnceWhenTheNodeIsGone) {
  asio::io_context io;
  auto [tx, rx] = make_net_event_queue();
  { auto gone = std::move(rx); }
  RecordedWaits waits(io);
  std::optional<bool> result;
  deliver_event(io.get_executor(), tx, NetEvent::Closed{1},
                [&](bool delivered) { result = delivered; }, waits.wait());
  io.run();
  EXPECT_EQ(result, false);
  // A missing receiver is final, unlike a full queue, so no pause is asked for.
  EXPECT_TRUE(waits.delays.empty());
}

TEST(DeliverEvent, KeepsTheSameEventUntilTheNodeMakesRoom) {
  asio::io_context io;
  auto [tx, rx] = make_net_event_queue();
  fill_queue(tx);
  RecordedWaits waits(io);
  // The init-capture gives the structured binding a name of its own, since C++17 does not let a
  // lambda capture such a binding directly.
  waits.at_wait = [&node = rx](std::size_t index) {
    if (index == 4) (void)node.try_pop();
  };
  std::optional<bool> result;
  deliver_event(io.get_executor(), tx, NetEvent::Closed{9999},
                [&](bool delivered) { result = delivered; }, waits.wait());
  io.run();
  EXPECT_EQ(result, true);
  // Room appears during the fifth pause, so the attempt after it succeeds and no sixth pause
  // follows.
  EXPECT_EQ(waits.delays.size(), 5u);
  std::optional<NetEvent> last;
  while (auto event = rx.try_pop()) last = std::move(event);
  ASSERT_TRUE(last);
  EXPECT_EQ(std::get<NetEvent::Closed>(last->value).link_id, 9999u);
}

// The node's queue stays full through all of the link-up's attempts; it has room again just
// in time for the failure that replaces it.
TEST(DeliverLinkUp, RefusedLinkBecomesAFailedConnectionAndIsClosed) {
  asio::io_context io;
  auto [tx, rx] = make_net_event_queue();
  fill_queue(tx);
  NativeLink native;
  RecordedWaits waits(io);
  waits.at_wait = [&node = rx](std::size_t index) {
    // Frees a single slot, at pause number kDeliverAttempts. Room at an earlier pause would let
    // the link-up itself through and no failure would be made.
    if (index == kDeliverAttempts - 1) (void)node.try_pop();
  };
  std::optional<bool> result;
  deliver_link_up(io.get_executor(), tx, native.connection, std::nullopt, std::move(native.link),
                  [&](bool delivered) { result = delivered; }, waits.wait());
  io.run();

  // Reports on the link-up, not on its replacement: false although the failure event did get into
  // the queue.
  EXPECT_EQ(result, false);
  EXPECT_TRUE(native.connection->is_closed());
  EXPECT_TRUE(native.control.senders_gone());  // the link itself is gone
  std::optional<NetEvent> last;
  std::size_t count = 0;
  while (auto event = rx.try_pop()) {
    EXPECT_FALSE(std::holds_alternative<NetEvent::LinkUp>(event->value));
    last = std::move(event);
    ++count;
  }
  // One filler was popped and the failure took its slot, so the total is back at the capacity.
  EXPECT_EQ(count, kNetEventQueueCapacity);
  ASSERT_TRUE(last);
  const auto* failed = std::get_if<NetEvent::DialFailed>(&last->value);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->reason, "Too many simultaneous requests. Try again.");
  EXPECT_EQ(failed->server_id, 42u);
  EXPECT_EQ(failed->device_key, key_of(2));
}

TEST(DeliverLinkUp, AcceptedLinkReachesTheNodeWithItsIntroduction) {
  asio::io_context io;
  auto [tx, rx] = make_net_event_queue();
  NativeLink native;
  ContactHello hello;
  hello.contact.card.server_id = 42;
  hello.invite_secret = Bytes24{};
  hello.invite_secret->fill(3);
  std::optional<bool> result;
  // No wait is passed, so the default pauses apply, but the queue is empty and the first try goes
  // through.
  deliver_link_up(io.get_executor(), tx, native.connection, hello, std::move(native.link),
                  [&](bool delivered) { result = delivered; });
  io.run();
  EXPECT_EQ(result, true);
  EXPECT_FALSE(native.connection->is_closed());
  auto event = rx.try_pop();
  ASSERT_TRUE(event);
  auto& up = std::get<NetEvent::LinkUp>(event->value);
  EXPECT_EQ(up.hello, hello);
  ASSERT_NE(up.link, nullptr);
  EXPECT_EQ(up.link->link_id(), 11u);
  EXPECT_TRUE(up.link->is_open());
}

// The real pauses, on the runtime's own timer: the node's thread makes room a little later.
TEST(DeliverEvent, WaitsOnTheRuntimeTimer) {
  auto runtime = Runtime::start();
  ASSERT_TRUE(runtime);
  auto [tx, rx] = make_net_event_queue();
  fill_queue(tx);
  std::promise<bool> result;
  deliver_event((*runtime)->executor(), tx, NetEvent::Closed{9999},
                [&](bool delivered) { result.set_value(delivered); });
  std::thread node([&rx = rx] {
    // 20 ms is far below the 1155 ms that the retries span, so the slot opens while delivery is
    // still trying.
    std::this_thread::sleep_for(milliseconds(20));
    (void)rx.try_pop();
  });
  auto future = result.get_future();
  EXPECT_TRUE(future.get());
  // The thread holds a reference to rx, so it has to end before this scope does.
  node.join();
}

}  // namespace
}  // namespace qv
