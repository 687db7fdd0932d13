#include "net/native/quic_listener.h"

#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>

namespace qv {
namespace {

// Refusals waiting to go out. A flood of Initials beyond this gets no answer, which costs an
// honest caller nothing: it resends and is refused then.
constexpr std::size_t kMaxQueuedRefusals = 64;

}  // namespace

QuicListener::IdKey QuicListener::key(ByteSpan id) {
  IdKey key;
  key.size = static_cast<std::uint8_t>(std::min(id.size(), kMaxIdBytes));
  std::copy_n(id.begin(), key.size, key.bytes.begin());
  return key;
}

// IDs in an Initial packet are the caller's choice, so they are hashed as any outside string.
std::size_t QuicListener::IdKeyHash::operator()(const IdKey& key) const {
  return std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(key.bytes.data()), key.size));
}

QuicListener::QuicListener(std::shared_ptr<const TlsIdentity> identity, const UdpAddress& local,
                           RandomSource& random, QuicOptions options, std::size_t max_incoming)
    : identity_(std::move(identity)),
      local_(local),
      random_(random),
      options_(std::move(options)),
      max_incoming_(max_incoming) {}

QuicListener::~QuicListener() {
  // Connections unregister their IDs as they go, so they must go while the table exists.
  held_.clear();
}

QuicListener::Delivery QuicListener::on_datagram(ByteSpan datagram, const UdpAddress& from,
                                                 QuicInstant now) {
  ngtcp2_version_cid header{};
  // A version we do not speak is dropped unanswered: every device speaks QUIC version 1.
  if (ngtcp2_pkt_decode_version_cid(&header, datagram.data(), datagram.size(),
                                    kConnectionIdLength) != 0) {
    return {};
  }
  const auto route = routes_.find(key(ByteSpan(header.dcid, header.dcidlen)));
  if (route != routes_.end()) {
    QuicConnection* connection = route->second;
    connection->on_datagram(datagram, from, now);
    if (held_.at(connection).released) return {};
    return Delivery{connection, false};
  }
  if (header.version == 0) return {};  // a short-header packet for no connection of ours

  if (incoming_ >= max_incoming_) {
    refuse(datagram, from);
    return {};
  }
  auto accepted = QuicConnection::accept(identity_, datagram, local_, from, now, random_, options_);
  if (!accepted) return {};
  return Delivery{adopt(std::move(*accepted), /*incoming=*/true), true};
}

Result<QuicConnection*> QuicListener::connect(const PublicKey& expected_peer,
                                              const UdpAddress& remote, QuicInstant now) {
  QV_TRY(auto connection,
         QuicConnection::connect(identity_, expected_peer, local_, remote, now, random_, options_));
  return adopt(std::move(connection), /*incoming=*/false);
}

QuicConnection* QuicListener::adopt(std::unique_ptr<QuicConnection> connection, bool incoming) {
  QuicConnection* raw = connection.get();
  held_.emplace(raw, Held{std::move(connection), incoming, false});
  if (incoming) ++incoming_;
  raw->attach(this);
  return raw;
}

void QuicListener::refuse(ByteSpan initial_packet, const UdpAddress& from) {
  ngtcp2_pkt_hd header;
  if (ngtcp2_accept(&header, initial_packet.data(), initial_packet.size()) != 0) return;
  if (refusals_.size() >= kMaxQueuedRefusals) return;
  Bytes packet(kMaxQuicPacket);
  // Sent in an Initial packet under the client's own Initial keys, so it needs no state.
  const ngtcp2_ssize n = ngtcp2_crypto_write_connection_close(
      packet.data(), packet.size(), header.version, &header.scid, &header.dcid,
      NGTCP2_CONNECTION_REFUSED, nullptr, 0);
  if (n <= 0) return;
  packet.resize(static_cast<std::size_t>(n));
  refusals_.emplace_back(std::move(packet), from);
}

QuicPacket QuicListener::poll_send(std::span<std::uint8_t> buffer, QuicInstant now) {
  if (!refusals_.empty()) {
    auto [packet, destination] = std::move(refusals_.front());
    refusals_.pop_front();
    if (packet.size() <= buffer.size()) {
      std::memcpy(buffer.data(), packet.data(), packet.size());
      return QuicPacket{packet.size(), destination};
    }
  }
  for (QuicConnection* connection : released_) {
    const QuicPacket packet = connection->poll_send(buffer, now);
    if (packet.size > 0) return packet;
  }
  return {};
}

QuicInstant QuicListener::deadline() const {
  QuicInstant earliest = QuicInstant::max();
  for (const QuicConnection* connection : released_) {
    earliest = std::min(earliest, connection->deadline());
  }
  return earliest;
}

void QuicListener::on_timeout(QuicInstant now) {
  std::erase_if(released_, [&](QuicConnection* connection) {
    if (connection->deadline() <= now) connection->on_timeout(now);
    if (!connection->finished()) return false;
    held_.erase(connection);
    return true;
  });
}

void QuicListener::release(QuicConnection* connection, QuicInstant now) {
  const auto it = held_.find(connection);
  if (it == held_.end() || it->second.released) return;
  if (!connection->closed()) connection->close(0, "", now);
  if (it->second.incoming) --incoming_;
  if (connection->finished()) {
    held_.erase(it);
    return;
  }
  it->second.released = true;
  released_.push_back(connection);
}

// An ID already routed keeps its connection: only a client picks its own IDs (its first
// destination ID), and it must not be able to take over another caller's route that way.
void QuicListener::add_connection_id(ByteSpan id, QuicConnection& connection) {
  routes_.emplace(key(id), &connection);
}

void QuicListener::remove_connection_id(ByteSpan id, QuicConnection& connection) {
  const auto it = routes_.find(key(id));
  if (it != routes_.end() && it->second == &connection) routes_.erase(it);
}

}  // namespace qv
