/*
 * Checks the two kinds of link the node can hold: a native one over a fake connection, and a
 * channel-backed one whose other end belongs to a browser session. Control packets are the strict
 * lane, where a packet that cannot be queued ends the link; voice and video that do not fit are
 * dropped and the link stays open. The browser tests work the node's end and the session's end
 * from one thread, so the effect of each call on the opposite end can be checked right after it.
 */
#include "net/peer_link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <asio/io_context.hpp>

#include "model/packet_limits.h"
#include "net/fake_connection.h"
#include "net/link_test_support.h"
#include "net/net_event.h"

namespace qv {
namespace {

using test::FakeConnection;
using test::key_of;
using test::NativeLink;
using test::packet_of_encoded_size;

// Expected for an oversized packet and for a missing reader as well, not just for a full queue.
const FakeConnection::CloseReason kQueueFull{1, "control queue full"};

// A browser link already handed to the node, as the node holds it.
struct BrowserLink {
  // The queue is declared before the two ends, so it outlives them: link is destroyed first, then
  // end, which may still report its going to the queue.
  NetEventSender events;
  NetEventReceiver node;
  std::unique_ptr<ChannelLinkEnd> end;
  std::unique_ptr<PeerLink> link;

  // Takes the link the way the node would: the session's end is made first, flushing it queues a
  // LinkUp, and the link is moved out of that event. The queue is therefore empty again when a
  // test starts. EXPECT is used because the fatal ASSERT macros cannot be used in a constructor.
  explicit BrowserLink(std::optional<ContactHello> hello = std::nullopt) {
    auto [tx, rx] = make_net_event_queue();
    // Structured bindings can only introduce new names, so the pair is unpacked into locals and
    // moved into the members.
    events = std::move(tx);
    node = std::move(rx);
    end = PeerLink::new_channel_backed(21, key_of(3), 42, std::move(hello), events);
    EXPECT_TRUE(end->flush_held_packet());
    auto up = node.try_pop();
    EXPECT_TRUE(up);
    link = std::move(std::get<NetEvent::LinkUp>(up->value).link);
  }
};

TEST(NativeLink, ControlPacketThatCannotBeQueuedClosesTheConnection) {
  const ControlPacket small = ControlPacket::Removed{1};
  struct Case {
    const char* name;
    std::size_t encoded_size;
    bool fill_queue_first;
    bool reader_gone;
    bool sent;
  };
  // The size limit is inclusive. The last two cases use a 20-byte packet, far from the limit, so
  // that the refusal can come only from the queue or its reader.
  const Case cases[] = {
      {"exactly the limit", kMaxControlPacketBytes, false, false, true},
      {"one byte over the limit", kMaxControlPacketBytes + 1, false, false, false},
      {"full queue", 20, true, false, false},
      {"reader gone", 20, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NativeLink native;
    if (c.fill_queue_first) {
      for (std::size_t i = 0; i < kControlQueueCapacity; ++i) {
        ASSERT_TRUE(native.link->send_control(small));
      }
    }
    // The receiving end moves into a local that dies at the closing brace, which leaves the queue
    // without a reader.
    if (c.reader_gone) {
      auto gone = std::move(native.control);
    }
    EXPECT_EQ(native.link->send_control(packet_of_encoded_size(c.encoded_size)), c.sent);
    // Sending and staying open go together: a refused control packet must leave the link closed by
    // the time the call returns.
    EXPECT_EQ(native.link->is_open(), c.sent);
    if (c.sent) {
      EXPECT_FALSE(native.connection->close_reason());
      auto queued = native.control.try_pop();
      ASSERT_TRUE(queued);
      EXPECT_EQ(queued->size(), c.encoded_size);
    } else {
      EXPECT_EQ(native.connection->close_reason(), kQueueFull);
    }
  }
}

// The node sends from its thread while another thread watches the link: the close must show
// there without any lock of the node's (the thread sanitizer checks the flag is shared safely).
TEST(NativeLink, CloseIsSeenFromAnyThread) {
  NativeLink native;
  std::atomic<bool> seen{false};
  std::thread watcher([&] {
    // Bounds the spin, so a close that is not seen fails the test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (native.link->is_open() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    // Asked again, because the loop also ends when the deadline passes.
    seen = !native.link->is_open();
  });
  const ControlPacket packet = ControlPacket::Removed{1};
  int sent = 0;
  while (native.link->send_control(packet)) ++sent;
  watcher.join();
  // Nothing reads the control queue here, so it takes exactly its capacity and the next send
  // closes the link, which ends both loops.
  EXPECT_EQ(sent, static_cast<int>(kControlQueueCapacity));
  EXPECT_TRUE(seen.load());
}

TEST(NativeLink, FollowsAConnectionClosedElsewhere) {
  NativeLink native;
  EXPECT_TRUE(native.link->is_open());
  native.connection->close(0, "bye");
  EXPECT_FALSE(native.link->is_open());
}

TEST(NativeLink, VoiceAndVideoNeverEndTheLink) {
  NativeLink native;
  native.link->send_media(Bytes{1, 2, 3});
  // The inner parentheses keep the preprocessor from splitting the macro's arguments at the commas
  // between the bytes.
  EXPECT_EQ(native.connection->datagrams(), std::vector<Bytes>{(Bytes{1, 2, 3})});

  // Refused for its size and takes up no slot: the loop below still fits the full capacity. Raw
  // packets share the control packets' size limit, again inclusive.
  EXPECT_FALSE(native.link->send_raw(Bytes(kMaxControlPacketBytes + 1, 0)));
  for (std::size_t i = 0; i < kVideoQueueCapacity; ++i) {
    EXPECT_TRUE(native.link->send_raw(Bytes(i == 0 ? kMaxControlPacketBytes : 10, 0)));
  }
  EXPECT_FALSE(native.link->send_raw(Bytes{9}));
  EXPECT_TRUE(native.link->is_open());
  // The first packet queued was the big one, so this checks the order as well as the size.
  EXPECT_EQ(native.raw.try_pop()->size(), kMaxControlPacketBytes);
}

TEST(BrowserLink, KeyFrameRequestWakesTheSessionInsteadOfCrossingTheChannel) {
  BrowserLink browser;
  asio::io_context io;
  bool woken = false;
  browser.end->wake_signal().async_wait(io.get_executor(), [&] { woken = true; });
  EXPECT_TRUE(browser.link->send_control(ControlPacket::KeyFrameRequest{5}));
  // Runs what is ready and returns, so a wake that did not come shows as a failed check and not as
  // a hang.
  io.poll();
  EXPECT_TRUE(woken);
  EXPECT_FALSE(browser.end->next_outbound_chunk());
  // Taking the request clears it, so one request is reported once.
  EXPECT_TRUE(browser.end->take_key_frame_wanted());
  EXPECT_FALSE(browser.end->take_key_frame_wanted());
}

TEST(BrowserLink, ControlPacketThatCannotBeQueuedMarksTheLinkDead) {
  const ControlPacket small = ControlPacket::Removed{1};
  {
    BrowserLink browser;
    EXPECT_TRUE(browser.link->send_control(packet_of_encoded_size(kMaxControlPacketBytes)));
    // The packet before it still sits in the queue, but it is the size, one byte over, that is
    // refused here.
    EXPECT_FALSE(browser.link->send_control(packet_of_encoded_size(kMaxControlPacketBytes + 1)));
    EXPECT_FALSE(browser.link->is_open());
    EXPECT_FALSE(browser.end->alive());
  }
  {
    BrowserLink browser;
    for (std::size_t i = 0; i < kControlQueueCapacity; ++i) {
      ASSERT_TRUE(browser.link->send_control(small));
    }
    EXPECT_FALSE(browser.link->send_control(small));
    EXPECT_FALSE(browser.link->is_open());
  }
}

TEST(BrowserLink, FullVoiceQueueDropsTheNewestAndStaysOpen) {
  BrowserLink browser;
  // Sends one more packet than fits, each holding its own number: with a capacity of 3 that would
  // be 0, 1, 2 and 3, and 3 would be lost. The 8-bit counter needs a capacity below 255, or the
  // condition would hold forever.
  for (std::uint8_t i = 0; i <= kVoiceQueueCapacity; ++i) browser.link->send_media(Bytes{i});
  EXPECT_TRUE(browser.link->is_open());
  for (std::uint8_t i = 0; i < kVoiceQueueCapacity; ++i) {
    EXPECT_EQ(browser.end->voice_queue().try_pop(), Bytes{i});
  }
  EXPECT_FALSE(browser.end->voice_queue().try_pop());

  for (std::size_t i = 0; i < kVideoQueueCapacity; ++i) {
    EXPECT_TRUE(browser.link->send_raw(Bytes{1}));
  }
  EXPECT_FALSE(browser.link->send_raw(Bytes{1}));
  EXPECT_TRUE(browser.link->is_open());
}

TEST(BrowserLink, HeldLinkIsHandedOverOnce) {
  auto [tx, rx] = make_net_event_queue();
  ContactHello hello;
  hello.contact.card.server_id = 42;
  auto end = PeerLink::new_channel_backed(21, key_of(3), 42, hello, tx);
  // Set while the end still holds the link back; the link that comes out of the queue must carry
  // it.
  end->set_vp8(true);
  ASSERT_TRUE(end->flush_held_packet());
  ASSERT_TRUE(end->flush_held_packet());  // nothing more to hand over
  auto event = rx.try_pop();
  ASSERT_TRUE(event);
  EXPECT_FALSE(rx.try_pop());
  auto& up = std::get<NetEvent::LinkUp>(event->value);
  EXPECT_EQ(up.hello, hello);
  EXPECT_EQ(up.link->link_id(), 21u);
  EXPECT_EQ(up.link->peer_key(), key_of(3));
  EXPECT_EQ(up.link->server_id(), 42u);
  EXPECT_FALSE(up.link->no_card());
  EXPECT_TRUE(up.link->vp8());

  // Refused by a full queue: the link is dropped and the session ends.
  auto [full_tx, full_rx] = BoundedQueue<NetEvent>::make(1);
  // Takes the only slot, so the hand-over below meets a full queue.
  ASSERT_TRUE(deliver_event_once(full_tx, NetEvent::Closed{1}));
  auto refused = PeerLink::new_channel_backed(22, key_of(3), 42, std::nullopt, full_tx);
  // The flush reports the refusal in its result instead of retrying, and the session is left to
  // act on it.
  EXPECT_EQ(refused->flush_held_packet().error().message, "Connection queue full");
}

TEST(BrowserLink, EndsOfTheLinkSeeEachOtherGo) {
  BrowserLink browser;
  asio::io_context io;
  bool woken = false;
  browser.end->wake_signal().async_wait(io.get_executor(), [&] { woken = true; });
  EXPECT_FALSE(browser.end->link_dropped());
  // Destroying the link is the whole signal: it wakes the session's end, which then finds
  // link_dropped() set.
  browser.link.reset();  // the node drops the link
  io.poll();
  EXPECT_TRUE(woken);
  EXPECT_TRUE(browser.end->link_dropped());

  BrowserLink second;
  second.end.reset();  // the session ends
  EXPECT_FALSE(second.link->is_open());
  // The node is told by an event too, with the link's id, so it need not poll is_open() to learn
  // that the session ended.
  auto event = second.node.try_pop();
  ASSERT_TRUE(event);
  EXPECT_EQ(std::get<NetEvent::BrowserFailed>(event->value).link_id, 21u);
}

}  // namespace
}  // namespace qv
