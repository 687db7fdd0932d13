/*
 * Carries events from the network runtime into the node's bounded queue, either with one push or
 * with a timed series of them. A retried event lives in a shared Delivery that pushes, waits and
 * pushes again until the queue takes it, the queue is closed or the attempts run out. The
 * completion handler is then posted to the executor. Announcing a native link chains two such
 * deliveries: a refused link-up closes the connection and starts a second delivery that reports
 * the failure.
 */
#include "net/net_event.h"

#include <algorithm>
#include <string>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

namespace qv {
namespace {

// One event on its way, with its attempts so far. Shared between the waits, so it lives until
// the event is delivered or dropped; if the runtime stops first, its pending wait is destroyed
// and the event with it, undelivered.
struct Delivery : std::enable_shared_from_this<Delivery> {
  Delivery(asio::any_io_executor ex, NetEventSender sender, NetEvent ev, DeliverHandler on_done,
           RetryWait retry_wait)
      : executor(std::move(ex)),
        events(std::move(sender)),
        event(std::move(ev)),
        done(std::move(on_done)),
        wait(std::move(retry_wait)) {}

  void attempt() {
    // Each retry pushes this same member, so a refused push must leave the event intact.
    switch (events.try_push(event)) {
      case PushStatus::kPushed:
        return finish(true);
      case PushStatus::kClosed:
        return finish(false);
      case PushStatus::kFull:
        break;
    }
    // The delay is taken before the count goes up: the first refusal passes 0 and waits 1 ms.
    const auto delay = deliver_retry_delay(attempts);
    ++attempts;
    if (attempts == kDeliverAttempts) {
      // The last refusal still waits its pause before giving up.
      wait(delay, [self = shared_from_this()] { self->finish(false); });
      return;
    }
    wait(delay, [self = shared_from_this()] { self->attempt(); });
  }

  void finish(bool delivered) {
    // Release what the event carries now, not whenever the last reference goes.
    { NetEvent released = std::move(event); }
    if (!done) return;
    asio::post(executor, [on_done = std::move(done), delivered] { on_done(delivered); });
  }

  asio::any_io_executor executor;
  NetEventSender events;
  NetEvent event;
  DeliverHandler done;
  RetryWait wait;
  int attempts = 0;
};

}  // namespace

std::pair<NetEventSender, NetEventReceiver> make_net_event_queue() {
  return BoundedQueue<NetEvent>::make(kNetEventQueueCapacity);
}

std::chrono::milliseconds deliver_retry_delay(int attempt) {
  // Attempt 0 gives 1 ms, attempt 9 gives 10 ms, and attempt 50 is capped to 9 and gives 10 ms
  // too.
  return std::chrono::milliseconds(std::min(attempt, 9) + 1);
}

RetryWait timer_wait(asio::any_io_executor executor) {
  return [executor](std::chrono::milliseconds delay, std::function<void()> resume) {
    auto timer = std::make_shared<asio::steady_timer>(executor, delay);
    // The handler holds its own timer, which would otherwise be destroyed on return and cancel the
    // wait. The error code is ignored, so a cancelled wait resumes as well.
    timer->async_wait([timer, resume = std::move(resume)](const std::error_code&) { resume(); });
  };
}

void deliver_event(asio::any_io_executor executor, NetEventSender events, NetEvent event,
                   DeliverHandler done, RetryWait wait) {
  // Must be owned by a shared_ptr, because attempt() calls shared_from_this().
  auto delivery = std::make_shared<Delivery>(std::move(executor), std::move(events),
                                             std::move(event), std::move(done), std::move(wait));
  // The first push happens inside this call; only later ones wait for a timer.
  delivery->attempt();
}

void deliver_event(asio::any_io_executor executor, NetEventSender events, NetEvent event,
                   DeliverHandler done) {
  // Copies the executor before the next statement moves it away.
  RetryWait wait = timer_wait(executor);
  deliver_event(std::move(executor), std::move(events), std::move(event), std::move(done),
                std::move(wait));
}

bool deliver_event_once(NetEventSender& events, NetEvent event) {
  return events.try_push(event) == PushStatus::kPushed;
}

void deliver_link_up(asio::any_io_executor executor, NetEventSender events,
                     std::shared_ptr<LinkConnection> connection,
                     std::optional<ContactHello> hello, std::unique_ptr<PeerLink> link,
                     DeliverHandler done, RetryWait wait) {
  // Built while `link` is still set; the next statement moves it into the event. Kept as a
  // DialFailed because the lambda below goes into a std::function, which needs copyable captures,
  // and a NetEvent can hold a unique_ptr.
  NetEvent::DialFailed failure{std::string(kTooManyRequests), link->server_id(),
                               link->peer_key()};
  NetEvent up = NetEvent::LinkUp{std::move(hello), std::move(link)};
  auto after = [executor, events, conn = std::move(connection), refusal = std::move(failure),
                on_done = std::move(done), wait](bool delivered) mutable {
    if (delivered) {
      if (on_done) on_done(true);
      return;
    }
    // The link went with the refused event; its connection must not stay up unserved.
    conn->close(0, "");
    // The outcome of this second delivery is ignored: `done` gets false either way, but only once
    // the delivery has ended.
    deliver_event(
        executor, std::move(events), std::move(refusal),
        [finish = std::move(on_done)](bool) {
          if (finish) finish(false);
        },
        std::move(wait));
  };
  deliver_event(executor, std::move(events), std::move(up), std::move(after), wait);
}

void deliver_link_up(asio::any_io_executor executor, NetEventSender events,
                     std::shared_ptr<LinkConnection> connection,
                     std::optional<ContactHello> hello, std::unique_ptr<PeerLink> link,
                     DeliverHandler done) {
  RetryWait wait = timer_wait(executor);
  deliver_link_up(std::move(executor), std::move(events), std::move(connection),
                  std::move(hello), std::move(link), std::move(done), std::move(wait));
}

}  // namespace qv
