// NetEvent: what the transport tells the node, and how it gets there.
//
// Every transport task (a served connection, a dial, a browser session) reports through one
// bounded queue of kNetEventQueueCapacity events that the node drains on its own tick. The node
// never blocks the transport and nothing wakes the node on a push, so a full queue is the
// transport's problem: events that matter for a link's life are retried for a bounded time
// (deliver_event), the rest are offered once (deliver_event_once) and dropped when refused.
//
//   kind             retried  notes
//   LinkUp           native   a browser's is offered once and ends the session when refused
//   Packet           native   likewise
//   Closed           yes
//   BrowserAnswer    once     a refusal ends the session
//   BrowserFailed    once
//   BrowserVoice     once
//   BrowserVideo     once
//   KeyFrameWanted   once
//   DialFailed       yes
//   Voice, Video     once     lost, never retried, when the queue is full
//
// Thread-safety: events are values; the queue ends are those of bounded_queue.h. deliver_event
// runs its retries on the runtime's timer and never blocks a thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <asio/any_io_executor.hpp>

#include "crypto/public_key.h"
#include "model/contact_card.h"
#include "model/control_packet.h"
#include "model/media_packets.h"
#include "net/bounded_queue.h"
#include "net/link_connection.h"
#include "net/peer_link.h"
#include "platform/bytes.h"

namespace qv {

struct NetEvent {
  // A new link. The peer's introduction (its signed card, and the invitation secret of a join)
  // comes with it when the peer presented one: an accepted connection, or a browser offer that
  // carried one.
  struct LinkUp {
    std::optional<ContactHello> hello;
    std::unique_ptr<PeerLink> link;
  };
  struct Packet {
    std::unique_ptr<ControlPacket> packet;
    std::uint64_t link_id = 0;
  };
  struct Closed {
    std::uint64_t link_id = 0;
  };
  struct BrowserAnswer {
    std::string sdp;
    std::uint64_t link_id = 0;
  };
  struct BrowserFailed {
    std::uint64_t link_id = 0;
  };
  struct BrowserVoice {
    Bytes opus;
    std::uint64_t link_id = 0;
    std::uint32_t sequence = 0;  // per session, from 1
  };
  struct BrowserVideo {
    Bytes frame;
    std::uint64_t link_id = 0;
    std::uint64_t sequence = 0;  // per session, from 1; a skipped number marks a gap
    std::uint8_t key_frame = 0;  // the WebRTC stack's mark, 0 when it gives none
    bool vp8 = false;            // false: H.264
  };
  struct KeyFrameWanted {
    std::uint64_t link_id = 0;
  };
  struct DialFailed {
    std::string reason;  // shown to the user
    std::uint64_t server_id = 0;
    PublicKey device_key;
  };
  struct Voice {
    std::uint64_t link_id = 0;
    VoicePacket packet;
  };
  struct Video {
    std::uint64_t link_id = 0;
    VideoPacket packet;
  };

  // The kinds in their fixed order.
  using Value = std::variant<LinkUp, Packet, Closed, BrowserAnswer, BrowserFailed, BrowserVoice,
                             BrowserVideo, KeyFrameWanted, DialFailed, Voice, Video>;

  Value value;

  template <class T>
    requires std::is_constructible_v<Value, T&&>
  NetEvent(T&& kind) : value(std::forward<T>(kind)) {}  // NOLINT: implicit on purpose
};

inline constexpr std::size_t kNetEventQueueCapacity = 512;

using NetEventSender = QueueSender<NetEvent>;
using NetEventReceiver = QueueReceiver<NetEvent>;

// The node's event queue.
std::pair<NetEventSender, NetEventReceiver> make_net_event_queue();

// What the node hears when a new native link could not be handed to it.
inline constexpr std::string_view kTooManyRequests = "Too many simultaneous requests. Try again.";

inline constexpr int kDeliverAttempts = 120;

// The pause after refused attempt `attempt` (from 0): 1 ms, 2 ms, ... then 10 ms from the
// tenth on, so 120 refusals wait 1155 ms in all.
std::chrono::milliseconds deliver_retry_delay(int attempt);

// How deliver_event waits between attempts: calls `resume` once `delay` has passed. The
// runtime's timer (timer_wait) in the program; tests substitute their own.
using RetryWait = std::function<void(std::chrono::milliseconds delay, std::function<void()> resume)>;
RetryWait timer_wait(asio::any_io_executor executor);

// Called with true when the queue took the event, false when it was dropped.
using DeliverHandler = std::function<void(bool delivered)>;

// Hands one event to the node: up to kDeliverAttempts non-blocking pushes, waiting
// deliver_retry_delay after each refusal by a full queue. The event is dropped (and what it
// carries released) after the last refusal, or at once when the node's end of the queue is
// gone. `done` may be empty; otherwise it runs on `executor`, never inside this call.
void deliver_event(asio::any_io_executor executor, NetEventSender events, NetEvent event,
                   DeliverHandler done);
void deliver_event(asio::any_io_executor executor, NetEventSender events, NetEvent event,
                   DeliverHandler done, RetryWait wait);

// One non-blocking push; a refused event is dropped. True when the queue took it.
bool deliver_event_once(NetEventSender& events, NetEvent event);

// Announces a new native link to the node with deliver_event. When the node's queue refuses
// it, the link is dropped, its connection closed, and the node is told instead, through
// deliver_event as well, that a connection to the peer failed with kTooManyRequests; `done`
// then gets false and the connection's task ends.
void deliver_link_up(asio::any_io_executor executor, NetEventSender events,
                     std::shared_ptr<LinkConnection> connection,
                     std::optional<ContactHello> hello, std::unique_ptr<PeerLink> link,
                     DeliverHandler done, RetryWait wait);
void deliver_link_up(asio::any_io_executor executor, NetEventSender events,
                     std::shared_ptr<LinkConnection> connection,
                     std::optional<ContactHello> hello, std::unique_ptr<PeerLink> link,
                     DeliverHandler done);

}  // namespace qv
