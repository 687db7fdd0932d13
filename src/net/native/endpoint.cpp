#include "net/native/endpoint.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <future>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <asio/bind_executor.hpp>
#include <asio/ip/udp.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>
#include <asio/socket_base.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include "net/native/connection_service.h"
#include "net/native/quic_listener.h"
#include "net/native/tls_identity.h"
#include "net/native/udp_address.h"
#include "net/native/udp_batch.h"
#include "net/runtime.h"

namespace qv {
namespace {

using Strand = asio::strand<asio::any_io_executor>;
using Work = std::function<void(ConnectionService&, QuicInstant)>;

// Room for bursts of a few 1 MiB frames, so the kernel does not drop what QUIC would then
// have to send again.
constexpr int kSocketBufferBytes = 4 * 1024 * 1024;
// Full batches of messages (kReceiveSlots each) read in one wake-up before the socket is
// left to the next readiness, so that a flood cannot keep the strand from its other work.
constexpr int kReceiveRounds = 4;
// Datagrams handed to the connections before they are served.
constexpr std::size_t kServeEvery = 64;
// Runs of packets one connection writes in one turn of the strand (about 256 KiB). A
// connection with more to send goes on in a later turn, so that work queued meanwhile (a
// voice datagram from the node) is not held up behind a whole window of a transfer.
constexpr int kRunsPerTurn = 4;

QuicInstant now() { return std::chrono::steady_clock::now(); }

std::optional<UdpAddress> to_udp_address(const SocketAddress& address) {
  Result<UdpAddress> converted = fail("");
  if (address.is_v4()) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(address.port);
    std::memcpy(&v4.sin_addr, address.address_bytes().data(), 4);
    converted = UdpAddress::from_sockaddr(reinterpret_cast<const sockaddr*>(&v4), sizeof v4);
  } else {
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(address.port);
    std::memcpy(&v6.sin6_addr, address.address_bytes().data(), 16);
    converted = UdpAddress::from_sockaddr(reinterpret_cast<const sockaddr*>(&v6), sizeof v6);
  }
  if (!converted) return std::nullopt;
  return *converted;
}

}  // namespace

// Everything that lives on the strand: the sockets, their listeners with every connection,
// and the connections' services. Code off the strand reaches it only through post().
//
// There is one path per address family: the IPv4 socket always, an IPv6 socket when the host
// has IPv6. Each path is one socket with its listener; a connection stays on the path it
// started on. The cap on incoming connections is the endpoint's, so each listener gets the
// whole cap and the core refuses what goes over it in total.
class NativeNet::Core : public std::enable_shared_from_this<Core> {
 public:
  Core(const asio::any_io_executor& context, std::vector<asio::ip::udp::socket> sockets,
       std::shared_ptr<const TlsIdentity> identity, NetEventSender events,
       RandomSource& random, const NativeNetOptions& options)
      : strand_(asio::make_strand(context)),
        timer_(std::in_place, context),
        events_(std::move(events)),
        random_(random),
        options_(options) {
    for (auto& socket : sockets) {
      asio::error_code error;
      const auto local = socket.local_endpoint(error);
      Path path;
      path.v4 = local.address().is_v4();
      path.port = local.port();
      path.local = UdpAddress::from_sockaddr(local.data(), static_cast<socklen_t>(local.size()))
                       .value_or(UdpAddress());
      QuicOptions quic;
      quic.hold_callers_back = true;  // until the caller's first frame has passed its check
      path.listener = std::make_unique<QuicListener>(identity, path.local, random_,
                                                     std::move(quic), options_.max_incoming);
      path.io = std::make_unique<UdpBatch>(
          socket.native_handle(), UdpBatchOptions{options_.udp_segmentation});
      path.socket.emplace(std::move(socket));
      paths_.push_back(std::move(path));
    }
  }

  void begin() {
    asio::post(*strand_, [self = shared_from_this()] {
      for (std::size_t i = 0; i < self->paths_.size(); ++i) self->wait_readable(i);
    });
  }

  // The bound sockets, IPv4 first.
  std::vector<SocketAddress> bound() const {
    std::vector<SocketAddress> out;
    for (const Path& path : paths_) {
      out.push_back(path.v4 ? SocketAddress::v4(Ipv4Address{}, path.port)
                            : SocketAddress::v6(Ipv6Address{}, path.port));
    }
    return out;
  }

  // From any thread: runs `work` for the service `serial` on the strand, then serves it.
  void post(std::uint64_t serial, Work work) {
    std::lock_guard lock(post_mutex_);
    if (!open_) return;
    asio::post(*strand_, [weak = weak_from_this(), serial, work = std::move(work)] {
      if (auto self = weak.lock()) self->run_for(serial, work);
    });
  }

  void dial(const PublicKey& peer, std::vector<SocketAddress> addresses, std::uint64_t server,
            ContactHello own) {
    std::lock_guard lock(post_mutex_);
    if (!open_) return;
    asio::post(*strand_, [weak = weak_from_this(), peer, addresses = std::move(addresses),
                          server, own = std::move(own)]() mutable {
      if (auto self = weak.lock()) self->start_dial(peer, addresses, server, std::move(own));
    });
  }

  // Blocks the calling thread (never a runtime thread) until every connection is closed and
  // the socket is shut.
  void close() {
    std::promise<void> closed;
    auto finished = closed.get_future();
    {
      std::lock_guard lock(post_mutex_);
      if (!open_) return;
      asio::post(*strand_, [self = shared_from_this(), &closed] { self->close_all(closed); });
    }
    finished.wait();
  }

  DatagramGate& datagram_gate() { return *datagram_gate_; }
  NetEventSender event_sender() const { return events_; }
  RandomSource& random() const { return random_; }

 private:
  ServiceContext context_for(std::uint64_t serial) {
    ServiceContext context;
    context.strand = *strand_;
    context.events = events_;
    context.random = &random_;
    context.limits.contact_timeout = options_.contact_timeout;
    context.limits.fin_wait = options_.fin_wait;
    context.limits.video_stream_timeout = options_.video_stream_timeout;
    context.post = [weak = weak_from_this(), serial](Work work) {
      if (auto self = weak.lock()) self->post(serial, std::move(work));
    };
    context.stopping = stopping_;
    context.datagrams = datagram_gate_;
    return context;
  }

  void adopt(std::size_t path, QuicConnection* connection,
             std::shared_ptr<ConnectionService> service) {
    const std::uint64_t serial = next_serial_++;
    serial_of_[connection] = serial;
    services_[serial] = Served{std::move(service), path};
    dirty_.push_back(serial);
  }

  std::size_t incoming_count() const {
    std::size_t total = 0;
    for (const Path& path : paths_) total += path.listener->incoming_count();
    return total;
  }

  std::uint64_t take_serial() const { return next_serial_; }

  void run_for(std::uint64_t serial, const Work& work) {
    if (!open_on_strand_) return;
    const auto it = services_.find(serial);
    if (it == services_.end()) return;
    const QuicInstant at = now();
    work(*it->second.service, at);
    dirty_.push_back(serial);
    serve_dirty(at);
  }

  void start_dial(const PublicKey& peer, const std::vector<SocketAddress>& addresses,
                  std::uint64_t server, ContactHello own) {
    if (!open_on_strand_) return;
    const QuicInstant at = now();
    auto attempts = std::make_shared<DialAttempts>();
    attempts->peer = peer;
    attempts->server_id = server;
    attempts->hello = std::move(own);
    attempts->deadline = at + options_.dial_timeout;
    // Every address at once: the first to answer is used, so an address that is dead does not
    // cost the whole time-out when another one works.
    std::vector<SocketAddress> unique = addresses;
    std::sort(unique.begin(), unique.end());
    unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
    std::string error = "No address of the other device can be reached from here";
    for (const SocketAddress& address : unique) {
      const std::optional<UdpAddress> remote = to_udp_address(address);
      const auto path = std::find_if(paths_.begin(), paths_.end(),
                                     [&](const Path& p) { return p.v4 == address.is_v4(); });
      if (!remote || path == paths_.end()) continue;
      auto connection = path->listener->connect(peer, *remote, at);
      if (!connection) {
        error = connection.error().message;
        continue;
      }
      ++attempts->pending;
      adopt(static_cast<std::size_t>(path - paths_.begin()), *connection,
            ConnectionService::dialed(**connection, context_for(take_serial()), attempts));
    }
    if (attempts->pending == 0) {
      attempts->last_error = error;
      if (!stopping_->load()) {
        deliver_event(*strand_, events_,
                      NetEvent::DialFailed{dial_failure_reason(*attempts), server, peer}, {});
      }
      return;
    }
    serve_dirty(at);
  }

  void wait_readable(std::size_t index) {
    if (!open_on_strand_) return;
    paths_[index].socket->async_wait(
        asio::socket_base::wait_read,
        asio::bind_executor(*strand_, [self = shared_from_this(), index](
                                          const asio::error_code& error) {
          if (error || !self->open_on_strand_) return;
          self->receive(index);
          self->wait_readable(index);
        }));
  }

  void receive(std::size_t index) {
    Path& path = paths_[index];
    for (int round = 0; round < kReceiveRounds; ++round) {
      const std::span<const ReceivedDatagram> datagrams = path.io->receive();
      // Nothing more now (or a transient error: the next wait tells).
      if (datagrams.empty()) return;
      QuicInstant at = now();
      std::size_t since_served = 0;
      for (const ReceivedDatagram& datagram : datagrams) {
        if (since_served == kServeEvery) {
          // A coalesced batch can hold megabytes: serve what arrived so far, so that a voice
          // datagram in it reaches the node, and acknowledgements the sender, without
          // waiting for the rest.
          serve_dirty(at);
          if (!open_on_strand_) return;
          at = now();
          since_served = 0;
        }
        ++since_served;
        const QuicListener::Delivery delivery =
            path.listener->on_datagram(datagram.bytes, *datagram.from, at);
        if (delivery.connection == nullptr) continue;
        if (delivery.accepted) {
          // Over the cap across both families, or closing: let it go at once (the listener
          // answers it with a close).
          if (stopping_->load() || incoming_count() > options_.max_incoming) {
            path.listener->release(delivery.connection, at);
            continue;
          }
          adopt(index, delivery.connection,
                ConnectionService::accepted(*delivery.connection, context_for(take_serial()), at));
          continue;
        }
        const auto it = serial_of_.find(delivery.connection);
        if (it != serial_of_.end()) dirty_.push_back(it->second);
      }
      // Acknowledgements and answers go out before the next batch is read.
      serve_dirty(at);
      if (!open_on_strand_ || !path.io->receive_was_full()) return;
    }
  }

  // Drives every service that something happened to, sends what their connections have to
  // send, lets go of those that ended, and sets the timer for the next deadline.
  void serve_dirty(QuicInstant at) {
    while (!dirty_.empty()) {
      std::sort(dirty_.begin(), dirty_.end());
      dirty_.erase(std::unique(dirty_.begin(), dirty_.end()), dirty_.end());
      serving_.swap(dirty_);
      for (std::uint64_t serial : serving_) {
        const auto it = services_.find(serial);
        if (it == services_.end()) continue;
        ConnectionService& service = *it->second.service;
        service.drive(at);
        if (!flush(it->second.path, service.connection(), at, kRunsPerTurn)) {
          more_.push_back(serial);
        }
        if (service.done()) finish(serial, at);
      }
      serving_.clear();
      // Work a service queued for another is served in the next turn.
    }
    flush_listeners(at);
    for (Path& path : paths_) path.io->flush();
    continue_later();
    arm_timer();
  }

  void finish(std::uint64_t serial, QuicInstant at) {
    const auto it = services_.find(serial);
    if (it == services_.end()) return;
    QuicConnection* connection = &it->second.service->connection();
    const std::size_t path = it->second.path;
    serial_of_.erase(connection);
    services_.erase(it);
    paths_[path].listener->release(connection, at);
  }

  // Collects what `connection` has to send in its path's batch; the batch goes to the kernel
  // when it is full or at the end of the turn. False when the connection may have more.
  bool flush(std::size_t path, QuicConnection& connection, QuicInstant at, int runs) {
    UdpBatch& io = *paths_[path].io;
    for (int i = 0; i < runs; ++i) {
      const QuicPacket run = connection.poll_send_run(io.run_buffer(), at);
      if (run.size == 0) return true;
      io.commit(run);
    }
    return false;
  }

  // Serves, in a later turn of the strand, the connections that had more to send.
  void continue_later() {
    if (continuing_ || more_.empty()) return;
    continuing_ = true;
    asio::post(*strand_, [weak = weak_from_this()] {
      auto self = weak.lock();
      if (!self || !self->open_on_strand_) return;
      self->continuing_ = false;
      self->dirty_.insert(self->dirty_.end(), self->more_.begin(), self->more_.end());
      self->more_.clear();
      self->serve_dirty(now());
    });
  }

  void flush_listeners(QuicInstant at) {
    for (Path& path : paths_) {
      for (;;) {
        const QuicPacket packet = path.listener->poll_send(path.io->run_buffer(), at);
        if (packet.size == 0) break;
        path.io->commit(packet);
      }
    }
  }

  QuicInstant next_deadline() const {
    QuicInstant earliest = QuicInstant::max();
    for (const Path& path : paths_) earliest = std::min(earliest, path.listener->deadline());
    for (const auto& [serial, served] : services_) {
      earliest = std::min(
          {earliest, served.service->connection().deadline(), served.service->deadline()});
    }
    return earliest;
  }

  void arm_timer() {
    if (!timer_) return;
    const QuicInstant due = next_deadline();
    // A timer already set to fire no later is left alone: re-arming it costs system calls
    // and a cancelled wait on every packet, while an early wake-up only finds nothing due
    // and sets the timer again.
    if (timer_due_ <= due) return;
    timer_due_ = due;
    timer_->expires_at(due);
    timer_->async_wait(asio::bind_executor(
        *strand_, [self = shared_from_this(), due](const asio::error_code& error) {
          if (error || !self->open_on_strand_ || self->timer_due_ != due) return;
          self->timer_due_ = QuicInstant::max();
          self->on_timer();
        }));
  }

  void on_timer() {
    const QuicInstant at = now();
    for (Path& path : paths_) path.listener->on_timeout(at);
    for (const auto& [serial, served] : services_) {
      QuicConnection& connection = served.service->connection();
      if (connection.deadline() <= at) {
        connection.on_timeout(at);
        dirty_.push_back(serial);
      }
      if (served.service->deadline() <= at) {
        served.service->on_timer(at);
        dirty_.push_back(serial);
      }
    }
    serve_dirty(at);
  }

  void close_all(std::promise<void>& closed) {
    stopping_->store(true);
    const QuicInstant at = now();
    for (auto& [serial, served] : services_) {
      served.service->shut_down(at);
      flush(served.path, served.service->connection(), at, 1);
      paths_[served.path].listener->release(&served.service->connection(), at);
    }
    services_.clear();
    serial_of_.clear();
    flush_listeners(at);
    for (Path& path : paths_) path.io->flush();
    // The closes are out; nothing more is owed to the peers, who answer a close with
    // silence. Now the socket and the timer go, on the strand that used them, and with them
    // every path into this core from outside.
    open_on_strand_ = false;
    for (Path& path : paths_) {
      asio::error_code ignored;
      path.io.reset();
      path.socket->close(ignored);
      path.socket.reset();
    }
    timer_->cancel();
    timer_.reset();
    {
      // Dropping our strand here is safe: the handler running now holds the strand itself.
      std::lock_guard lock(post_mutex_);
      open_ = false;
      strand_.reset();
    }
    closed.set_value();
  }

  struct Path {
    bool v4 = true;
    std::uint16_t port = 0;
    UdpAddress local;
    std::optional<asio::ip::udp::socket> socket;
    std::unique_ptr<UdpBatch> io;  // on `socket`
    std::unique_ptr<QuicListener> listener;
  };
  struct Served {
    std::shared_ptr<ConnectionService> service;
    std::size_t path = 0;
  };

  std::optional<Strand> strand_;
  std::vector<Path> paths_;
  bool open_on_strand_ = true;  // false once close_all has run
  std::optional<asio::steady_timer> timer_;
  QuicInstant timer_due_ = QuicInstant::max();
  NetEventSender events_;
  RandomSource& random_;
  NativeNetOptions options_;
  std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<DatagramGate> datagram_gate_ = std::make_shared<DatagramGate>();

  std::uint64_t next_serial_ = 1;
  std::unordered_map<std::uint64_t, Served> services_;
  std::unordered_map<QuicConnection*, std::uint64_t> serial_of_;
  std::vector<std::uint64_t> dirty_;
  std::vector<std::uint64_t> serving_;
  std::vector<std::uint64_t> more_;  // connections with more to send than one turn takes
  bool continuing_ = false;          // continue_later has posted its turn

  std::mutex post_mutex_;
  bool open_ = true;
};

Result<std::unique_ptr<NativeNet>> NativeNet::start(const SigningKey& identity,
                                                    std::uint16_t port, RandomSource& random,
                                                    const NativeNetOptions& options) {
  QV_TRY(auto runtime, Runtime::start());
  QV_TRY(auto tls, TlsIdentity::create(identity));

  std::vector<asio::ip::udp::socket> sockets;
  asio::ip::udp::socket v4(runtime->executor());
  asio::error_code error;
  v4.open(asio::ip::udp::v4(), error);
  if (error) return fail(std::string(kNoIpv4Socket));
  v4.set_option(asio::socket_base::receive_buffer_size(kSocketBufferBytes), error);
  v4.set_option(asio::socket_base::send_buffer_size(kSocketBufferBytes), error);
  v4.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), port), error);
  if (error) return fail(error.message());
  v4.non_blocking(true, error);
  const auto local = v4.local_endpoint(error);
  if (error || !local.address().is_v4()) return fail(std::string(kNoIpv4Socket));
  sockets.push_back(std::move(v4));

  // IPv6 beside it when the host has it, on the same port if that is free there too; a host
  // without IPv6 simply has no such socket.
  for (const std::uint16_t v6_port : {local.port(), std::uint16_t{0}}) {
    asio::ip::udp::socket v6(runtime->executor());
    asio::error_code v6_error;
    v6.open(asio::ip::udp::v6(), v6_error);
    if (v6_error) break;
    v6.set_option(asio::ip::v6_only(true), v6_error);
    v6.set_option(asio::socket_base::receive_buffer_size(kSocketBufferBytes), v6_error);
    v6.set_option(asio::socket_base::send_buffer_size(kSocketBufferBytes), v6_error);
    v6.bind(asio::ip::udp::endpoint(asio::ip::address_v6::any(), v6_port), v6_error);
    if (v6_error) continue;
    v6.non_blocking(true, v6_error);
    sockets.push_back(std::move(v6));
    break;
  }

  auto [sender, receiver] = make_net_event_queue();
  std::unique_ptr<NativeNet> net(new NativeNet());
  net->port_ = local.port();
  net->events_ = std::move(receiver);
  net->core_ = std::make_shared<Core>(runtime->executor(), std::move(sockets), std::move(tls),
                                      std::move(sender), random, options);
  net->runtime_ = std::move(runtime);
  net->core_->begin();
  return net;
}

asio::any_io_executor NativeNet::executor() { return runtime_->executor(); }

NetEventSender NativeNet::event_sender() const { return core_->event_sender(); }

RandomSource& NativeNet::random() const { return core_->random(); }

NativeNet::~NativeNet() {
  if (core_) core_->close();
  // The runtime stops before the core goes: its threads and the handlers still queued on it
  // are gone first, so nothing can reach the core, or the node, after this.
  runtime_.reset();
  core_.reset();
}

void NativeNet::dial_peer(const PublicKey& peer, std::vector<SocketAddress> addresses,
                          std::uint64_t server, ContactHello own) {
  core_->dial(peer, std::move(addresses), server, std::move(own));
}

void NativeNet::want_datagrams_from(std::vector<PublicKey> peers) {
  core_->datagram_gate().want_from(std::move(peers));
}

std::vector<SocketAddress> NativeNet::local_addresses() const {
  return select_local_addresses(interface_addresses(), core_->bound(), port_);
}

}  // namespace qv
