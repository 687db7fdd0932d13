#include "net/chunking.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "encoding/decode_error.h"
#include "model/packet_limits.h"
#include "net/link_test_support.h"
#include "net/net_event.h"
#include "net/peer_link.h"

namespace qv {
namespace {

using test::key_of;
using test::packet_of_encoded_size;

Bytes frame(std::uint32_t total, std::uint32_t offset, std::size_t payload_bytes) {
  return encode_data_channel_frame(total, offset, Bytes(payload_bytes, 0x5A));
}

// What a sending browser link puts on the data channel for one packet.
std::vector<Bytes> chunks_sent_for(const ControlPacket& packet) {
  auto [tx, rx] = make_net_event_queue();
  auto end = PeerLink::new_channel_backed(1, key_of(1), 42, std::nullopt, tx);
  EXPECT_TRUE(end->flush_held_packet());
  auto link = std::move(std::get<NetEvent::LinkUp>(rx.try_pop()->value).link);
  EXPECT_TRUE(link->send_control(packet));
  std::vector<Bytes> chunks;
  while (auto chunk = end->next_outbound_chunk()) chunks.push_back(std::move(*chunk));
  return chunks;
}

// Every case is a run of data-channel messages arriving at one browser link. Packets cut by the
// sending side must come out whole at the receiving side; anything else ends the session with
// its error on the message that broke the rule.
TEST(DataChannelChunks, CutAndPutTogether) {
  const std::string kFrame = "Invalid data channel frame";
  const std::string kLength = "Invalid data channel length";
  const Bytes removed = to_bytes(ControlPacket(ControlPacket::Removed{1}));
  Bytes trailing = removed;
  trailing.push_back(0);
  // 1 MiB is 85 full chunks and one of the 4,096 bytes left: 86 frames.
  std::vector<std::size_t> largest(85, 12'296);
  largest.push_back(8 + 4'096);

  struct Case {
    const char* name;
    std::optional<std::size_t> packet_size;  // cut by a sending link
    std::function<std::vector<Bytes>()> messages;  // made by hand
    std::vector<std::size_t> frame_sizes;          // of a cut packet
    std::string error;                             // empty: the packet arrives
    bool before_link_up = false;
  };
  const std::vector<Case> cases = {
      {"one full chunk", 12'288, {}, {12'296}, ""},
      {"one byte more than a chunk", 12'289, {}, {12'296, 9}, ""},
      {"largest packet", kMaxControlPacketBytes, {}, largest, ""},
      {"header only", {}, [] { return std::vector<Bytes>{Bytes(8, 0)}; }, {}, kFrame},
      {"frame too long", {}, [] { return std::vector<Bytes>{frame(20'000, 0, 12'289)}; }, {}, kFrame},
      {"total above the limit", {}, [] { return std::vector<Bytes>{frame(1'048'577, 0, 100)}; }, {},
       kLength},
      {"offset skips ahead", {},
       [] { return std::vector<Bytes>{frame(30'000, 0, 12'288), frame(30'000, 24'576, 100)}; }, {},
       kLength},
      {"new packet before the last ended", {},
       [] { return std::vector<Bytes>{frame(30'000, 0, 12'288), frame(30'000, 0, 100)}; }, {}, kLength},
      {"total changes midway", {},
       [] { return std::vector<Bytes>{frame(30'000, 0, 12'288), frame(30'001, 12'288, 100)}; }, {},
       kLength},
      {"payload beyond the total", {}, [] { return std::vector<Bytes>{frame(5, 0, 6)}; }, {}, kLength},
      {"trailing bytes", {},
       [&] { return std::vector<Bytes>{encode_data_channel_frame(static_cast<std::uint32_t>(trailing.size()), 0, trailing)}; }, {},
       "Trailing bytes in control packet"},
      {"packet that does not decode", {},
       [] { return std::vector<Bytes>{encode_data_channel_frame(1, 0, Bytes{0x7F})}; }, {},
       std::string(DecodeError{DecodeErrorKind::Custom}.text())},
      {"before the link was handed over", {},
       [&] { return std::vector<Bytes>{encode_data_channel_frame(static_cast<std::uint32_t>(removed.size()), 0, removed)}; }, {},
       kFrame, true},
  };

  // All cases share the node's queue: a session that fails must leave it working for others.
  auto [events, node] = make_net_event_queue();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ControlPacket> packet;
    std::vector<Bytes> messages;
    if (c.packet_size) {
      packet = packet_of_encoded_size(*c.packet_size);
      messages = chunks_sent_for(*packet);
      std::size_t offset = 0;
      for (const auto& message : messages) {
        auto parsed = read_data_channel_frame(message);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->total, *c.packet_size);
        EXPECT_EQ(parsed->offset, offset);
        offset += parsed->payload.size();
      }
      EXPECT_EQ(offset, *c.packet_size);
      std::vector<std::size_t> sizes;
      for (const auto& message : messages) sizes.push_back(message.size());
      EXPECT_EQ(sizes, c.frame_sizes);
    } else {
      messages = c.messages();
    }

    auto end = PeerLink::new_channel_backed(2, key_of(2), 42, std::nullopt, events);
    if (!c.before_link_up) {
      ASSERT_TRUE(end->flush_held_packet());
      ASSERT_TRUE(std::holds_alternative<NetEvent::LinkUp>(node.try_pop()->value));
    }
    Status outcome = ok();
    for (std::size_t i = 0; i < messages.size() && outcome; ++i) {
      outcome = end->push_inbound_frame(messages[i]);
      if (outcome && i + 1 < messages.size()) {
        EXPECT_FALSE(node.try_pop()) << "a packet before its last chunk";
      }
    }
    if (c.error.empty()) {
      ASSERT_TRUE(outcome) << outcome.error().message;
      auto event = node.try_pop();
      ASSERT_TRUE(event);
      const auto& arrived = std::get<NetEvent::Packet>(event->value);
      EXPECT_EQ(arrived.link_id, 2u);
      EXPECT_EQ(*arrived.packet, *packet);
    } else {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().message, c.error);
      EXPECT_FALSE(node.try_pop());
    }
    end.reset();  // the session ends
    ASSERT_TRUE(std::holds_alternative<NetEvent::BrowserFailed>(node.try_pop()->value));
  }
}

}  // namespace
}  // namespace qv
