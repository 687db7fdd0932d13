// Shared pieces of the link tests: device keys, control packets of an exact encoded size, and a
// native link over a fake connection with the two queues its connection task would drain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include <memory>

#include "crypto/public_key.h"
#include "model/control_packet.h"
#include "net/bounded_queue.h"
#include "net/fake_connection.h"
#include "net/peer_link.h"

namespace qv::test {

inline PublicKey key_of(std::uint8_t fill) {
  PublicKey key;
  key.bytes.fill(fill);
  return key;
}

// A FilePart whose encoding is exactly `size` bytes (at least 20): the kind byte, the 16-byte
// post, a one-byte offset, then the data with its length.
inline ControlPacket packet_of_encoded_size(std::size_t size) {
  constexpr std::size_t kFixed = 1 + 16 + 1;
  for (std::size_t length_bytes = 1; length_bytes <= 4; ++length_bytes) {
    if (size < kFixed + length_bytes) break;
    ControlPacket::FilePart part;
    part.offset = 3;
    part.data.assign(size - kFixed - length_bytes, 0);
    for (std::size_t i = 0; i < part.data.size(); ++i) {
      part.data[i] = static_cast<std::uint8_t>(i * 31 + 7);
    }
    ControlPacket packet(std::move(part));
    if (to_bytes(packet).size() == size) return packet;
  }
  throw std::invalid_argument("no packet of that size");
}

// Link 11 to the device of key_of(2), for server 42.
struct NativeLink {
  std::shared_ptr<FakeConnection> connection = std::make_shared<FakeConnection>();
  QueueReceiver<Bytes> control;
  QueueReceiver<Bytes> raw;
  std::unique_ptr<PeerLink> link;

  NativeLink() {
    auto [control_tx, control_rx] = BoundedQueue<Bytes>::make(kControlQueueCapacity);
    auto [raw_tx, raw_rx] = BoundedQueue<Bytes>::make(kVideoQueueCapacity);
    control = std::move(control_rx);
    raw = std::move(raw_rx);
    link = PeerLink::new_quic_backed(11, key_of(2), 42, true, connection, std::move(control_tx),
                                     std::move(raw_tx));
  }
};

}  // namespace qv::test
