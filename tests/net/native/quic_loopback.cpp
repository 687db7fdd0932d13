/*
 * Drives QUIC listeners and their connections in a single-threaded loop that services each device,
 * tests a condition, sleeps in poll and then receives. Incoming datagrams pass through the
 * listener, which reports the connections it accepts; these join the dialed ones in live_, the
 * list that service() walks. Events and stream bytes end up in seen_, where a test's condition
 * reads them. Dialing or writing puts nothing on the socket by itself: packets leave only in
 * service(), so progress needs run_until.
 */
#include "quic_loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <stdexcept>

#include "net/native/tls_identity.h"

namespace qv::test {
namespace {

QuicInstant now() { return std::chrono::steady_clock::now(); }

}  // namespace

Device::Device(const SigningKey& key, QuicOptions options, std::size_t max_incoming)
    : key_(key.public_key()) {
  // Non-blocking because receive() reads until the call fails; a blocking socket would hang the
  // one thread there.
  socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (socket_ < 0) throw std::runtime_error("socket");
  // The port stays zero, so the kernel picks a free one and several devices can coexist.
  // getsockname then tells which, and the listener needs that address at construction.
  sockaddr_in bind_to{};
  bind_to.sin_family = AF_INET;
  bind_to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(socket_, reinterpret_cast<sockaddr*>(&bind_to), sizeof bind_to) != 0) {
    throw std::runtime_error("bind");
  }
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  ::getsockname(socket_, reinterpret_cast<sockaddr*>(&bound), &size);
  address_ = UdpAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&bound), size).value();
  auto identity = TlsIdentity::create(key);
  if (!identity) throw std::runtime_error(identity.error().message);
  listener_ = std::make_unique<QuicListener>(*identity, address_, system_random(),
                                             std::move(options), max_incoming);
}

Device::~Device() {
  listener_.reset();
  ::close(socket_);
}

QuicConnection* Device::dial(const Device& peer) { return dial(peer.key(), peer.address()); }

QuicConnection* Device::dial(const PublicKey& expected, const UdpAddress& address) {
  auto connection = listener_->connect(expected, address, now());
  if (!connection) throw std::runtime_error(connection.error().message);
  live_.push_back(*connection);
  seen_[*connection];
  return *connection;
}

void Device::release(QuicConnection* connection) {
  // Taken off live_ first, so service() and deadline() no longer touch the pointer once the
  // listener has released it. accepted_ and seen_ keep their entries: after one release and one
  // new caller, accepted().size() is 2.
  std::erase(live_, connection);
  listener_->release(connection, now());
}

void Device::receive(QuicInstant at) {
  std::array<std::uint8_t, 65536> buffer;
  for (;;) {
    sockaddr_storage from{};
    socklen_t size = sizeof from;
    const ssize_t n = ::recvfrom(socket_, buffer.data(), buffer.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), &size);
    // Only a negative result ends the loop; an empty datagram gives 0 and is still passed on.
    if (n < 0) return;  // EAGAIN: nothing more for now
    auto sender = UdpAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&from), size);
    if (!sender) continue;
    const auto delivery =
        listener_->on_datagram(ByteSpan(buffer.data(), static_cast<std::size_t>(n)), *sender, at);
    if (delivery.accepted) {
      live_.push_back(delivery.connection);
      accepted_.push_back(delivery.connection);
      seen_[delivery.connection];
    }
  }
}

void Device::drain(QuicConnection* connection) {
  Seen& seen = seen_[connection];
  while (auto event = connection->poll_event()) {
    switch (event->kind) {
      case QuicEvent::Kind::kConnected:
        seen.connected = true;
        break;
      case QuicEvent::Kind::kStreamOpened:
        seen.opened.push_back(event->stream);
        break;
      case QuicEvent::Kind::kStreamAcked:
        seen.acked.insert(event->stream);
        break;
      case QuicEvent::Kind::kStreamCredit:
        ++seen.credit_events;
        break;
      case QuicEvent::Kind::kDatagram:
        seen.datagrams.push_back(std::move(event->datagram));
        break;
      case QuicEvent::Kind::kClosed:
        seen.closed = connection->close_reason();
        break;
      case QuicEvent::Kind::kStreamReadable:
        // Only noted here and read after the event loop, so several events for one stream lead to
        // one round of reading.
        seen.to_read.insert(event->stream);
        break;
      case QuicEvent::Kind::kStreamReset:
        break;
    }
  }
  // to_read is kept on this path, so once read_streams is true again the next drain reads the
  // waiting streams without needing a new event.
  if (!read_streams) return;
  std::array<std::uint8_t, 65536> chunk;
  for (StreamId id : seen.to_read) {
    for (;;) {
      auto read = connection->read_stream(id, chunk);
      if (!read) break;
      Bytes& into = seen.received[id];
      into.insert(into.end(), chunk.begin(), chunk.begin() + read->size);
      if (read->fin) seen.finished.insert(id);
      // An empty read leaves nothing behind: the next arrival raises a new event.
      if (read->fin || read->size == 0) break;
    }
  }
  seen.to_read.clear();
}

void Device::send(const QuicPacket& packet, const std::uint8_t* data) {
  ::sendto(socket_, data, packet.size, 0, packet.destination.sockaddr_ptr(),
           packet.destination.size());
}

void Device::service(QuicInstant at) {
  std::array<std::uint8_t, kMaxQuicPacket> buffer;
  for (QuicConnection* connection : live_) {
    if (connection->deadline() <= at) connection->on_timeout(at);
    // Drained before sending, so that window space freed by reading can be announced in this same
    // turn. The second drain picks up any events raised while sending, before run_until tests its
    // condition.
    drain(connection);
    for (;;) {
      const QuicPacket packet = connection->poll_send(buffer, at);
      if (packet.size == 0) break;
      send(packet, buffer.data());
    }
    drain(connection);
  }
  if (listener_->deadline() <= at) listener_->on_timeout(at);
  for (;;) {
    const QuicPacket packet = listener_->poll_send(buffer, at);
    if (packet.size == 0) break;
    send(packet, buffer.data());
  }
}

QuicInstant Device::deadline() const {
  QuicInstant earliest = listener_->deadline();
  for (const QuicConnection* connection : live_) {
    earliest = std::min(earliest, connection->deadline());
  }
  return earliest;
}

bool Loopback::run_until(const std::function<bool()>& done, std::chrono::milliseconds limit,
                         const std::function<void()>& each_turn) {
  const QuicInstant give_up = now() + limit;
  for (;;) {
    if (each_turn) each_turn();
    for (Device* device : devices_) device->service(now());
    // Tested after servicing and before the time limit, so at least one full turn runs and a
    // condition met on the last turn still counts. A condition that is never true simply runs the
    // devices for the whole limit.
    if (done()) return true;
    if (now() >= give_up) return false;

    // Starting from give_up bounds the wait even when no device has a near deadline.
    QuicInstant wake = give_up;
    for (Device* device : devices_) wake = std::min(wake, device->deadline());
    // Rounds down: a deadline 40 ms away sleeps 5 ms after the clamp, one 0.3 ms away gives 0. A
    // deadline already past would be negative, which poll takes as waiting forever, hence the
    // lower bound of 0.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now());
    std::vector<pollfd> fds;
    for (Device* device : devices_) fds.push_back(pollfd{device->socket_, POLLIN, 0});
    // A sender's pump may have work as soon as credit comes back, so never sleep long.
    const int timeout = static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, 5));
    ::poll(fds.data(), fds.size(), timeout);
    // Every device is read whatever poll reported, since a socket with nothing waiting returns at
    // once.
    for (Device* device : devices_) device->receive(now());
  }
}

}  // namespace qv::test
