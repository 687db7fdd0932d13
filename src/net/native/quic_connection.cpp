#include "net/native/quic_connection.h"

#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include "net/native/tls_session.h"

namespace qv {
namespace {

// Voice datagrams waiting for the congestion window; the oldest goes first when more come.
// Sixteen 20 ms frames are a third of a second: later than that they are no use anyway.
constexpr std::size_t kMaxQueuedDatagrams = 16;

// Pieces of one stream's unsent data handed to ngtcp2 in one call.
constexpr std::size_t kMaxStreamVecs = 16;

// Stream data yields to a short queue on the path, so that a voice datagram sent during a
// transfer does not wait behind megabytes of it: no new stream data goes out while the
// latest round trip is longer than the shortest one by more than this (or by a quarter of
// the shortest, on a long path), unless less than kBulkInFlightFloor is in flight. CUBIC
// still decides how much may be in flight; this only keeps the transfer from filling every
// buffer between the two ends, which it would on a path that never loses a packet.
constexpr std::chrono::microseconds kQueueDelayTarget{1'000};
constexpr std::uint64_t kBulkInFlightFloor = 128 * 1024;

// A DATAGRAM frame is a type byte, a length (2 bytes for any size we send) and the payload; the
// short-header packet around it has a first byte, the destination ID, up to 4 bytes of packet
// number and a 16-byte AEAD tag.
constexpr std::size_t kDatagramFrameOverhead = 1 + 2;
constexpr std::size_t kShortPacketOverhead = 1 + NGTCP2_MAX_CIDLEN + 4 + 16;

constexpr const char* kNotOpen = "The connection is not open";
constexpr const char* kUnknownStream = "No such stream on this connection";

ngtcp2_tstamp timestamp(QuicInstant t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch());
  return ns.count() < 0 ? 0 : static_cast<ngtcp2_tstamp>(ns.count());
}

QuicInstant instant(ngtcp2_tstamp ts) {
  if (ts > static_cast<ngtcp2_tstamp>(std::numeric_limits<std::int64_t>::max())) {
    return QuicInstant::max();
  }
  return QuicInstant(std::chrono::duration_cast<QuicInstant::duration>(
      std::chrono::nanoseconds(static_cast<std::int64_t>(ts))));
}

ngtcp2_duration duration(std::chrono::nanoseconds d) {
  return static_cast<ngtcp2_duration>(d.count());
}

ngtcp2_addr as_ngtcp2(const UdpAddress& address) {
  return ngtcp2_addr{const_cast<ngtcp2_sockaddr*>(address.sockaddr_ptr()), address.size()};
}

UdpAddress from_ngtcp2(const ngtcp2_addr& address) {
  return UdpAddress::from_sockaddr(address.addr, address.addrlen).value_or(UdpAddress());
}

void fill_settings(ngtcp2_settings& settings, QuicInstant now, RandomSource& random) {
  ngtcp2_settings_default(&settings);
  settings.initial_ts = timestamp(now);
  settings.initial_rtt = duration(kInitialRtt);
  settings.max_tx_udp_payload_size = kMaxQuicPacket;
  settings.rand_ctx.native_handle = &random;
}

void fill_transport_params(ngtcp2_transport_params& params, bool server, bool held_back) {
  ngtcp2_transport_params_default(&params);
  params.initial_max_stream_data_bidi_local = kStreamWindow;
  params.initial_max_stream_data_bidi_remote = held_back ? kIntroductionWindow : kStreamWindow;
  params.initial_max_stream_data_uni = kStreamWindow;
  params.initial_max_data = held_back ? kIntroductionWindow : kConnectionWindow;
  // The dialing side opens the one control stream; the accepting side never opens one.
  params.initial_max_streams_bidi = server ? 1 : 0;
  params.initial_max_streams_uni = held_back ? 0 : kMaxOpenUniStreams;
  params.max_idle_timeout = duration(kIdleTimeout);
  params.max_datagram_frame_size = kMaxDatagramFrame;
}

// The sending half of a stream. Written bytes stay in `chunks` until the peer acknowledges
// them, because ngtcp2 resends lost data straight from our buffers.
struct SendSide {
  std::deque<Bytes> chunks;
  std::uint64_t chunks_offset = 0;  // stream offset of chunks.front()[0]
  std::uint64_t written = 0;        // by the application
  std::uint64_t handed = 0;         // taken by ngtcp2 into packets
  std::uint64_t acked = 0;          // acknowledged without a gap
  bool fin_requested = false;
  bool fin_handed = false;
  bool fin_with_data = false;  // the frame that carried the last byte carried the end too
  bool fin_acked = false;
  bool queued = false;  // in send_queue_
};

struct ReceiveSide {
  Bytes data;
  std::size_t read_position = 0;
  bool fin = false;
  bool consumed = false;  // read to its end, or its reset reported to a reader
  bool notified = false;  // kStreamReadable raised and no read since
};

struct Stream {
  std::optional<SendSide> send;
  std::optional<ReceiveSide> receive;
  bool reset = false;
  bool announced = false;  // ngtcp2 reported it with stream_open, so its credit is ours to give
  bool closed = false;     // ngtcp2 has let go of it
};

}  // namespace

QuicConnectionIdTable::~QuicConnectionIdTable() = default;

class QuicConnection::Impl {
 public:
  Impl(std::shared_ptr<const TlsIdentity> identity, const UdpAddress& local, RandomSource& random,
       bool server)
      : identity_(std::move(identity)), local_(local), random_(random), server_(server) {}

  ~Impl() {
    if (table_ != nullptr) {
      for (const Bytes& id : ids_) table_->remove_connection_id(id, *owner_);
    }
    if (conn_ != nullptr) ngtcp2_conn_del(conn_);
  }

  Status start_client(const PublicKey& expected_peer, const UdpAddress& remote, QuicInstant now,
                      const QuicOptions& options);
  Status start_server(ByteSpan initial_packet, const UdpAddress& remote, QuicInstant now,
                      const QuicOptions& options);

  void on_datagram(ByteSpan datagram, const UdpAddress& from, QuicInstant now);
  QuicPacket poll_send_run(std::span<std::uint8_t> buffer, QuicInstant now,
                           std::size_t max_packets);
  QuicInstant deadline() const;
  void on_timeout(QuicInstant now);

  std::optional<QuicEvent> poll_event() {
    if (events_.empty()) return std::nullopt;
    QuicEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
  }

  bool is_server() const { return server_; }
  bool connected() const { return phase_ == Phase::kConnected; }
  bool closed() const { return close_reason_.has_value(); }
  bool finished() const { return phase_ == Phase::kFinished; }
  const std::optional<PublicKey>& peer_key() const { return peer_key_; }
  const std::optional<QuicCloseReason>& close_reason() const { return close_reason_; }

  Result<StreamId> open_stream(bool bidirectional);
  std::uint64_t uni_stream_credit() const {
    return connected() ? ngtcp2_conn_get_streams_uni_left(conn_) : 0;
  }
  void grant_full_windows(StreamId stream);
  Status write_stream(StreamId id, Bytes data, bool fin);
  std::size_t unacked_bytes(StreamId id) const;
  Result<ReadResult> read_stream(StreamId id, std::span<std::uint8_t> out);
  Result<Readable> peek_stream(StreamId id);
  void consume_stream(StreamId id, std::size_t size);
  std::size_t readable_bytes(StreamId id) const;

  std::size_t max_datagram_payload() const;
  Status send_datagram(Bytes&& payload);

  void close(std::uint64_t code, std::string_view reason, QuicInstant now);
  void attach(QuicConnectionIdTable* table);

  QuicConnection* owner_ = nullptr;

 private:
  enum class Phase {
    kHandshake,
    kConnected,
    kClosing,   // our CONNECTION_CLOSE is out; we repeat it to late packets for a while
    kDraining,  // the peer closed; we stay silent for a while
    kFinished,
  };

  Status create(const ngtcp2_cid& dcid, const ngtcp2_cid& scid, const UdpAddress& remote,
                std::uint32_t version, QuicInstant now, const ngtcp2_transport_params& params);
  ngtcp2_path path_to(const UdpAddress& remote) const;
  // One packet into `buffer` (kMaxQuicPacket bytes), or 0. The caller paces: it tells ngtcp2
  // once about all the packets it sends together.
  std::size_t write_one(std::span<std::uint8_t> buffer, QuicInstant now,
                        ngtcp2_path_storage& path);
  std::size_t write_datagram(std::span<std::uint8_t> buffer, QuicInstant now,
                             ngtcp2_path_storage& path);
  std::size_t write_streams(std::span<std::uint8_t> buffer, QuicInstant now,
                            ngtcp2_path_storage& path);
  bool path_has_room_for_streams() const;
  // Gives back what `side` holds unread (counted against the windows) and forgets it.
  void release_unread(StreamId id, ReceiveSide& side);

  void fail_with(int liberr, QuicInstant now);
  void send_close(const ngtcp2_ccerr& error, QuicCloseReason reason, QuicInstant now);
  void enter_draining(QuicCloseReason reason, QuicInstant now);
  void finish(QuicCloseReason reason);
  void set_closed(QuicCloseReason reason);
  void set_connected();

  Stream* remote_stream(StreamId id, bool announced);
  void maybe_forget(StreamId id);
  void register_id(ByteSpan id);
  void unregister_id(ByteSpan id);
  void push(QuicEvent::Kind kind, StreamId stream = -1, std::uint64_t code = 0) {
    QuicEvent event;
    event.kind = kind;
    event.stream = stream;
    event.code = code;
    events_.push_back(std::move(event));
  }

  static const ngtcp2_callbacks& callbacks();
  static Impl* self(void* user_data) { return static_cast<Impl*>(user_data); }
  static int on_handshake_completed(ngtcp2_conn*, void* user_data);
  static int on_handshake_confirmed(ngtcp2_conn*, void* user_data);
  static int on_stream_open(ngtcp2_conn*, std::int64_t id, void* user_data);
  static int on_recv_stream_data(ngtcp2_conn*, std::uint32_t flags, std::int64_t id,
                                 std::uint64_t offset, const std::uint8_t* data, std::size_t size,
                                 void* user_data, void*);
  static int on_acked_stream_data(ngtcp2_conn*, std::int64_t id, std::uint64_t offset,
                                  std::uint64_t size, void* user_data, void*);
  static int on_stream_close(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t code,
                             void* user_data, void*);
  static int on_stream_reset(ngtcp2_conn*, std::int64_t id, std::uint64_t final_size,
                             std::uint64_t code, void* user_data, void*);
  static int on_extend_uni_streams(ngtcp2_conn*, std::uint64_t, void* user_data);
  static int on_recv_datagram(ngtcp2_conn*, std::uint32_t, const std::uint8_t* data,
                              std::size_t size, void* user_data);
  static void on_rand(std::uint8_t* out, std::size_t size, const ngtcp2_rand_ctx* context);
  static int on_new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token,
                                  std::size_t size, void* user_data);
  static int on_remove_connection_id(ngtcp2_conn*, const ngtcp2_cid* cid, void* user_data);
  static int on_path_challenge_data(ngtcp2_conn*, std::uint8_t* data, void* user_data);

  std::shared_ptr<const TlsIdentity> identity_;
  UdpAddress local_;
  RandomSource& random_;
  bool held_back_ = false;  // accepted with the introduction's limits, not yet granted more
  const bool server_;
  std::unique_ptr<TlsSession> tls_;
  ngtcp2_conn* conn_ = nullptr;

  Phase phase_ = Phase::kHandshake;
  std::optional<PublicKey> peer_key_;
  std::optional<QuicCloseReason> close_reason_;
  std::optional<std::uint8_t> refusal_alert_;  // set when our own completion check refused
  std::deque<QuicEvent> events_;

  std::map<StreamId, Stream> streams_;
  std::deque<StreamId> send_queue_;  // streams with bytes or an end to hand over, in turn
  std::deque<Bytes> datagrams_;
  // A packet a run had no room for (longer than the run's packets, or for another address):
  // the next run starts with it.
  Bytes held_packet_;
  UdpAddress held_destination_;

  // Closing and draining.
  Bytes close_packet_;
  UdpAddress close_destination_;
  bool close_pending_ = false;
  std::uint64_t packets_after_close_ = 0;
  QuicInstant close_deadline_ = QuicInstant::max();

  // Connection IDs the peer may send to us, for routing.
  std::vector<Bytes> ids_;
  QuicConnectionIdTable* table_ = nullptr;
};

// --- Set-up ------------------------------------------------------------------------------

const ngtcp2_callbacks& QuicConnection::Impl::callbacks() {
  static const ngtcp2_callbacks table = [] {
    ngtcp2_callbacks c{};
    c.client_initial = ngtcp2_crypto_client_initial_cb;
    c.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
    c.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    c.encrypt = ngtcp2_crypto_encrypt_cb;
    c.decrypt = ngtcp2_crypto_decrypt_cb;
    c.hp_mask = ngtcp2_crypto_hp_mask_cb;
    c.recv_retry = ngtcp2_crypto_recv_retry_cb;
    c.update_key = ngtcp2_crypto_update_key_cb;
    c.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    c.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    c.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    c.handshake_completed = on_handshake_completed;
    c.handshake_confirmed = on_handshake_confirmed;
    c.stream_open = on_stream_open;
    c.recv_stream_data = on_recv_stream_data;
    c.acked_stream_data_offset = on_acked_stream_data;
    c.stream_close = on_stream_close;
    c.stream_reset = on_stream_reset;
    c.extend_max_local_streams_uni = on_extend_uni_streams;
    c.recv_datagram = on_recv_datagram;
    c.rand = on_rand;
    c.get_new_connection_id = on_new_connection_id;
    c.remove_connection_id = on_remove_connection_id;
    c.get_path_challenge_data = on_path_challenge_data;
    return c;
  }();
  return table;
}

Status QuicConnection::Impl::create(const ngtcp2_cid& dcid, const ngtcp2_cid& scid,
                                    const UdpAddress& remote, std::uint32_t version,
                                    QuicInstant now, const ngtcp2_transport_params& params) {
  ngtcp2_settings settings;
  fill_settings(settings, now, random_);
  const ngtcp2_path path = path_to(remote);
  const int rv = server_ ? ngtcp2_conn_server_new(&conn_, &dcid, &scid, &path, version,
                                                  &callbacks(), &settings, &params, nullptr, this)
                         : ngtcp2_conn_client_new(&conn_, &dcid, &scid, &path, version,
                                                  &callbacks(), &settings, &params, nullptr, this);
  if (rv != 0) {
    conn_ = nullptr;
    return fail(std::string("Could not start the connection (") + ngtcp2_strerror(rv) + ")");
  }
  tls_->attach(conn_);
  ngtcp2_conn_set_tls_native_handle(conn_, tls_->native_handle());
  register_id(ByteSpan(scid.data, scid.datalen));
  return ok();
}

Status QuicConnection::Impl::start_client(const PublicKey& expected_peer, const UdpAddress& remote,
                                          QuicInstant now, const QuicOptions& options) {
  QV_TRY(tls_, TlsSession::client(identity_, expected_peer, options.alpn));
  ngtcp2_cid dcid{};
  ngtcp2_cid scid{};
  dcid.datalen = kConnectionIdLength;
  scid.datalen = kConnectionIdLength;
  random_.fill(std::span<std::uint8_t>(dcid.data, dcid.datalen));
  random_.fill(std::span<std::uint8_t>(scid.data, scid.datalen));
  ngtcp2_transport_params params;
  fill_transport_params(params, /*server=*/false, /*held_back=*/false);
  return create(dcid, scid, remote, NGTCP2_PROTO_VER_V1, now, params);
}

Status QuicConnection::Impl::start_server(ByteSpan initial_packet, const UdpAddress& remote,
                                          QuicInstant now, const QuicOptions& options) {
  ngtcp2_pkt_hd header;
  if (ngtcp2_accept(&header, initial_packet.data(), initial_packet.size()) != 0) {
    return fail("Not the first packet of a connection");
  }
  QV_TRY(tls_, TlsSession::server(identity_, options.alpn));
  ngtcp2_cid scid{};
  scid.datalen = kConnectionIdLength;
  random_.fill(std::span<std::uint8_t>(scid.data, scid.datalen));
  ngtcp2_transport_params params;
  held_back_ = options.hold_callers_back;
  fill_transport_params(params, /*server=*/true, held_back_);
  params.original_dcid = header.dcid;
  params.original_dcid_present = 1;
  QV_CHECK(create(header.scid, scid, remote, header.version, now, params));
  // The client keeps sending its Initial packets to the ID it made up until it hears ours.
  register_id(ByteSpan(header.dcid.data, header.dcid.datalen));
  return ok();
}

ngtcp2_path QuicConnection::Impl::path_to(const UdpAddress& remote) const {
  ngtcp2_path path{};
  path.local = as_ngtcp2(local_);
  path.remote = as_ngtcp2(remote);
  return path;
}

void QuicConnection::Impl::attach(QuicConnectionIdTable* table) {
  table_ = table;
  if (table_ != nullptr) {
    for (const Bytes& id : ids_) table_->add_connection_id(id, *owner_);
  }
}

void QuicConnection::Impl::register_id(ByteSpan id) {
  ids_.emplace_back(id.begin(), id.end());
  if (table_ != nullptr) table_->add_connection_id(id, *owner_);
}

void QuicConnection::Impl::unregister_id(ByteSpan id) {
  const auto it = std::find_if(ids_.begin(), ids_.end(), [&](const Bytes& known) {
    return std::equal(known.begin(), known.end(), id.begin(), id.end());
  });
  if (it == ids_.end()) return;
  if (table_ != nullptr) table_->remove_connection_id(id, *owner_);
  ids_.erase(it);
}

// --- Packets in and out ------------------------------------------------------------------

void QuicConnection::Impl::on_datagram(ByteSpan datagram, const UdpAddress& from, QuicInstant now) {
  switch (phase_) {
    case Phase::kClosing:
      // A peer that missed our close keeps sending: answer it again, on the 1st, 2nd, 4th,
      // 8th... late packet so a flood does not make us a reflector.
      ++packets_after_close_;
      if ((packets_after_close_ & (packets_after_close_ - 1)) == 0) close_pending_ = true;
      return;
    case Phase::kDraining:
    case Phase::kFinished:
      return;
    case Phase::kHandshake:
    case Phase::kConnected:
      break;
  }
  const ngtcp2_path path = path_to(from);
  ngtcp2_pkt_info info{};
  const int rv =
      ngtcp2_conn_read_pkt(conn_, &path, &info, datagram.data(), datagram.size(), timestamp(now));
  if (rv != 0) fail_with(rv, now);
}

namespace {

bool same_address(const ngtcp2_addr& a, const UdpAddress& b) {
  return a.addrlen == b.size() && std::memcmp(a.addr, b.sockaddr_ptr(), a.addrlen) == 0;
}

}  // namespace

QuicPacket QuicConnection::Impl::poll_send_run(std::span<std::uint8_t> buffer, QuicInstant now,
                                               std::size_t max_packets) {
  if (phase_ == Phase::kClosing) {
    if (!close_pending_ || buffer.size() < close_packet_.size()) return {};
    close_pending_ = false;
    std::memcpy(buffer.data(), close_packet_.data(), close_packet_.size());
    return QuicPacket{close_packet_.size(), close_destination_};
  }
  if (phase_ != Phase::kHandshake && phase_ != Phase::kConnected) return {};
  if (!held_packet_.empty()) {
    if (buffer.size() < held_packet_.size()) return {};
    const std::size_t size = held_packet_.size();
    std::memcpy(buffer.data(), held_packet_.data(), size);
    held_packet_.clear();
    return QuicPacket{size, held_destination_};
  }

  // As many packets as the pacer lets go at once, never more than the buffer holds.
  std::size_t limit = std::min(max_packets, buffer.size() / kMaxQuicPacket);
  if (limit > 1) {
    const std::size_t packet_size =
        std::max<std::size_t>(ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_), 1);
    limit = std::clamp<std::size_t>(ngtcp2_conn_get_send_quantum(conn_) / packet_size, 1, limit);
  }
  QuicPacket run;
  std::size_t used = 0;
  for (std::size_t count = 0; count < limit; ++count) {
    ngtcp2_path_storage path;
    ngtcp2_path_storage_zero(&path);
    const std::size_t n = write_one(buffer.subspan(used, kMaxQuicPacket), now, path);
    if (n == 0) break;
    if (count == 0) {
      run.destination = from_ngtcp2(path.path.remote);
      run.segment = n;
    } else if (n > run.segment || !same_address(path.path.remote, run.destination)) {
      // All but the last packet of a run have one size, and the run has one destination:
      // this one starts the next run.
      held_packet_.assign(buffer.begin() + static_cast<std::ptrdiff_t>(used),
                          buffer.begin() + static_cast<std::ptrdiff_t>(used + n));
      held_destination_ = from_ngtcp2(path.path.remote);
      break;
    }
    used += n;
    if (n < run.segment) break;  // a shorter packet ends the run
  }
  if (used == 0) {
    // A write that failed has just made the close: that goes out now.
    if (phase_ == Phase::kClosing) return poll_send_run(buffer, now, max_packets);
    return {};
  }
  ngtcp2_conn_update_pkt_tx_time(conn_, timestamp(now));
  run.size = used;
  if (run.size == run.segment) run.segment = 0;
  return run;
}

std::size_t QuicConnection::Impl::write_one(std::span<std::uint8_t> buffer, QuicInstant now,
                                            ngtcp2_path_storage& path) {
  if (phase_ == Phase::kConnected) {
    // Voice first: it is the traffic that cannot wait.
    std::size_t n = write_datagram(buffer, now, path);
    if (n > 0) return n;
    if (phase_ == Phase::kConnected) n = write_streams(buffer, now, path);
    if (n > 0) return n;
    if (phase_ != Phase::kConnected) return 0;  // a write failed: the close is next
  }
  if (phase_ != Phase::kHandshake && phase_ != Phase::kConnected) return 0;
  ngtcp2_pkt_info info{};
  const ngtcp2_ssize n =
      ngtcp2_conn_write_pkt(conn_, &path.path, &info, buffer.data(), buffer.size(), timestamp(now));
  if (n < 0) {
    fail_with(static_cast<int>(n), now);
    return 0;
  }
  return static_cast<std::size_t>(n);
}

std::size_t QuicConnection::Impl::write_datagram(std::span<std::uint8_t> buffer, QuicInstant now,
                                                 ngtcp2_path_storage& path) {
  // Datagrams waiting together share packets: a burst of voice costs a packet, its
  // encryption and its acknowledgement per few datagrams instead of per datagram.
  ngtcp2_pkt_info info{};
  bool packing = false;  // a packet is begun and must be completed by the next write
  while (!datagrams_.empty()) {
    const Bytes& payload = datagrams_.front();
    ngtcp2_vec vec{const_cast<std::uint8_t*>(payload.data()), payload.size()};
    int accepted = 0;
    const std::uint32_t flags = datagrams_.size() > 1 ? NGTCP2_WRITE_DATAGRAM_FLAG_MORE
                                                      : NGTCP2_WRITE_DATAGRAM_FLAG_NONE;
    const ngtcp2_ssize n =
        ngtcp2_conn_writev_datagram(conn_, &path.path, &info, buffer.data(), buffer.size(),
                                    &accepted, flags, 0, &vec, 1, timestamp(now));
    if (n == NGTCP2_ERR_WRITE_MORE) {
      datagrams_.pop_front();  // in the packet; the next one may join it
      packing = true;
      continue;
    }
    if (n == NGTCP2_ERR_INVALID_ARGUMENT || n == NGTCP2_ERR_INVALID_STATE) {
      datagrams_.pop_front();  // does not fit what the peer takes: drop it, as QUIC may
      continue;
    }
    if (n < 0) {
      fail_with(static_cast<int>(n), now);
      return 0;
    }
    if (accepted != 0) datagrams_.pop_front();
    if (n == 0) break;  // no room now; streams and acknowledgements may still go
    return static_cast<std::size_t>(n);
  }
  if (!packing) return 0;
  // The last datagram was dropped after the packet was begun: complete it as it is.
  const ngtcp2_ssize n =
      ngtcp2_conn_writev_stream(conn_, &path.path, &info, buffer.data(), buffer.size(), nullptr,
                                NGTCP2_WRITE_STREAM_FLAG_NONE, -1, nullptr, 0, timestamp(now));
  if (n < 0) {
    fail_with(static_cast<int>(n), now);
    return 0;
  }
  return static_cast<std::size_t>(n);
}

bool QuicConnection::Impl::path_has_room_for_streams() const {
  ngtcp2_conn_info info;
  ngtcp2_conn_get_conn_info(conn_, &info);
  if (info.bytes_in_flight < kBulkInFlightFloor) return true;
  if (info.min_rtt == 0 || info.min_rtt == UINT64_MAX || info.latest_rtt == 0) return true;
  const ngtcp2_duration target =
      std::max<ngtcp2_duration>(duration(kQueueDelayTarget), info.min_rtt / 4);
  // Every acknowledgement brings a new sample, and the connection is served on each one.
  return info.latest_rtt <= info.min_rtt + target;
}

std::size_t QuicConnection::Impl::write_streams(std::span<std::uint8_t> buffer, QuicInstant now,
                                                ngtcp2_path_storage& path) {
  if (send_queue_.empty() || !path_has_room_for_streams()) return 0;
  // Each stream gets one packet in turn, so a video frame does not hold back control frames.
  for (std::size_t turns = send_queue_.size(); turns > 0 && !send_queue_.empty(); --turns) {
    const StreamId id = send_queue_.front();
    send_queue_.pop_front();
    const auto it = streams_.find(id);
    if (it == streams_.end() || !it->second.send) continue;
    SendSide& side = *it->second.send;
    if (it->second.reset || it->second.closed) {
      side.queued = false;  // nothing of it goes out any more
      continue;
    }
    const std::uint64_t unsent = side.written - side.handed;
    const bool fin_due = side.fin_requested && !side.fin_handed;
    if (unsent == 0 && !fin_due) {
      side.queued = false;
      continue;
    }
    if (unsent > 0 && (ngtcp2_conn_get_max_stream_data_left(conn_, id) == 0 ||
                       ngtcp2_conn_get_max_data_left(conn_) == 0)) {
      send_queue_.push_back(id);  // waits for the peer's window
      continue;
    }

    // The unsent bytes start `handed` into the stream, somewhere in the chunks.
    ngtcp2_vec vecs[kMaxStreamVecs];
    std::size_t count = 0;
    std::uint64_t covered = 0;
    std::uint64_t chunk_offset = side.chunks_offset;
    for (const Bytes& chunk : side.chunks) {
      const std::uint64_t chunk_end = chunk_offset + chunk.size();
      if (chunk_end > side.handed) {
        const std::uint64_t skip = side.handed > chunk_offset ? side.handed - chunk_offset : 0;
        vecs[count].base = const_cast<std::uint8_t*>(chunk.data()) + skip;
        vecs[count].len = static_cast<std::size_t>(chunk.size() - skip);
        covered += vecs[count].len;
        if (++count == kMaxStreamVecs) break;
      }
      chunk_offset = chunk_end;
    }
    const std::uint32_t flags =
        fin_due && covered == unsent ? NGTCP2_WRITE_STREAM_FLAG_FIN : NGTCP2_WRITE_STREAM_FLAG_NONE;

    ngtcp2_pkt_info info{};
    ngtcp2_ssize taken = -1;
    const ngtcp2_ssize n =
        ngtcp2_conn_writev_stream(conn_, &path.path, &info, buffer.data(), buffer.size(), &taken,
                                  flags, id, vecs, count, timestamp(now));
    if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
      send_queue_.push_back(id);
      continue;
    }
    if (n == NGTCP2_ERR_STREAM_SHUT_WR || n == NGTCP2_ERR_STREAM_NOT_FOUND) {
      side.queued = false;
      continue;
    }
    if (n < 0) {
      fail_with(static_cast<int>(n), now);
      return 0;
    }
    if (taken >= 0) {
      side.handed += static_cast<std::uint64_t>(taken);
      if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) != 0 && side.handed == side.written) {
        side.fin_handed = true;
        side.fin_with_data = taken > 0;
      }
    }
    if (side.handed < side.written || (side.fin_requested && !side.fin_handed)) {
      send_queue_.push_back(id);
    } else {
      side.queued = false;
    }
    if (n == 0) return 0;  // congestion or pacing: try again at the deadline
    return static_cast<std::size_t>(n);
  }
  return 0;
}

QuicInstant QuicConnection::Impl::deadline() const {
  switch (phase_) {
    case Phase::kHandshake:
    case Phase::kConnected:
      return instant(ngtcp2_conn_get_expiry(conn_));
    case Phase::kClosing:
    case Phase::kDraining:
      return close_deadline_;
    case Phase::kFinished:
      break;
  }
  return QuicInstant::max();
}

void QuicConnection::Impl::on_timeout(QuicInstant now) {
  if (phase_ == Phase::kClosing || phase_ == Phase::kDraining) {
    if (now >= close_deadline_) phase_ = Phase::kFinished;
    return;
  }
  if (phase_ == Phase::kFinished) return;
  const int rv = ngtcp2_conn_handle_expiry(conn_, timestamp(now));
  if (rv == NGTCP2_ERR_IDLE_CLOSE) {
    QuicCloseReason reason;
    reason.idle = true;
    finish(std::move(reason));  // an idle connection ends without a word to the peer
    return;
  }
  if (rv != 0) fail_with(rv, now);
}

// --- Ending ------------------------------------------------------------------------------

void QuicConnection::Impl::fail_with(int liberr, QuicInstant now) {
  if (liberr == NGTCP2_ERR_DRAINING) {
    const ngtcp2_ccerr* received = ngtcp2_conn_get_ccerr(conn_);
    QuicCloseReason reason;
    reason.by_peer = true;
    reason.application = received->type == NGTCP2_CCERR_TYPE_APPLICATION;
    reason.code = received->error_code;
    if (received->reason != nullptr) {
      reason.reason.assign(reinterpret_cast<const char*>(received->reason), received->reasonlen);
    }
    enter_draining(std::move(reason), now);
    return;
  }
  if (liberr == NGTCP2_ERR_DROP_CONN || liberr == NGTCP2_ERR_RETRY) {
    QuicCloseReason reason;
    reason.reason = "The connection attempt was dropped";
    finish(std::move(reason));
    return;
  }

  ngtcp2_ccerr error;
  ngtcp2_ccerr_default(&error);
  QuicCloseReason reason;
  if (liberr == NGTCP2_ERR_CRYPTO || (liberr == NGTCP2_ERR_CALLBACK_FAILURE && refusal_alert_)) {
    const std::uint8_t alert = refusal_alert_ ? *refusal_alert_ : ngtcp2_conn_get_tls_alert(conn_);
    ngtcp2_ccerr_set_tls_alert(&error, alert, nullptr, 0);
    reason.reason = tls_->failure(alert);
  } else {
    ngtcp2_ccerr_set_liberr(&error, liberr, nullptr, 0);
    reason.reason = std::string("The connection failed (") + ngtcp2_strerror(liberr) + ")";
  }
  reason.code = error.error_code;
  send_close(error, std::move(reason), now);
}

void QuicConnection::Impl::close(std::uint64_t code, std::string_view text, QuicInstant now) {
  if (phase_ != Phase::kHandshake && phase_ != Phase::kConnected) return;
  ngtcp2_ccerr error;
  ngtcp2_ccerr_default(&error);
  ngtcp2_ccerr_set_application_error(
      &error, code, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  QuicCloseReason reason;
  reason.application = true;
  reason.code = code;
  reason.reason = std::string(text);
  send_close(error, std::move(reason), now);
}

void QuicConnection::Impl::send_close(const ngtcp2_ccerr& error, QuicCloseReason reason,
                                      QuicInstant now) {
  close_packet_.resize(kMaxQuicPacket);
  ngtcp2_path_storage path;
  ngtcp2_path_storage_zero(&path);
  ngtcp2_pkt_info info{};
  const ngtcp2_ssize n = ngtcp2_conn_write_connection_close(
      conn_, &path.path, &info, close_packet_.data(), close_packet_.size(), &error, timestamp(now));
  if (n <= 0) {
    close_packet_.clear();
    finish(std::move(reason));
    return;
  }
  close_packet_.resize(static_cast<std::size_t>(n));
  close_destination_ = from_ngtcp2(path.path.remote);
  close_pending_ = true;
  phase_ = Phase::kClosing;
  // Three probe timeouts: long enough for any of the peer's packets in flight to arrive.
  close_deadline_ = now + std::chrono::nanoseconds(3 * ngtcp2_conn_get_pto(conn_));
  set_closed(std::move(reason));
}

void QuicConnection::Impl::enter_draining(QuicCloseReason reason, QuicInstant now) {
  phase_ = Phase::kDraining;
  close_deadline_ = now + std::chrono::nanoseconds(3 * ngtcp2_conn_get_pto(conn_));
  set_closed(std::move(reason));
}

void QuicConnection::Impl::finish(QuicCloseReason reason) {
  phase_ = Phase::kFinished;
  set_closed(std::move(reason));
}

void QuicConnection::Impl::set_closed(QuicCloseReason reason) {
  datagrams_.clear();
  if (close_reason_) return;
  close_reason_ = std::move(reason);
  push(QuicEvent::Kind::kClosed);
}

void QuicConnection::Impl::set_connected() {
  if (phase_ != Phase::kHandshake) return;
  phase_ = Phase::kConnected;
  peer_key_ = tls_->peer_key();
  push(QuicEvent::Kind::kConnected);
}

// --- Streams -----------------------------------------------------------------------------

Result<StreamId> QuicConnection::Impl::open_stream(bool bidirectional) {
  if (!connected()) return fail(kNotOpen);
  StreamId id = -1;
  const int rv = bidirectional ? ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr)
                               : ngtcp2_conn_open_uni_stream(conn_, &id, nullptr);
  if (rv == NGTCP2_ERR_STREAM_ID_BLOCKED) {
    return fail("The other device allows no more streams for now");
  }
  if (rv != 0) return fail(std::string("Could not open a stream (") + ngtcp2_strerror(rv) + ")");
  Stream& stream = streams_[id];
  stream.send.emplace();
  if (bidirectional) stream.receive.emplace();
  return id;
}

Status QuicConnection::Impl::write_stream(StreamId id, Bytes data, bool fin) {
  if (!connected()) return fail(kNotOpen);
  const auto it = streams_.find(id);
  if (it == streams_.end() || !it->second.send) return fail(kUnknownStream);
  if (it->second.reset) return fail("The other device stopped the stream");
  SendSide& side = *it->second.send;
  if (side.fin_requested) return fail("The stream is already finished");
  const bool has_data = !data.empty();
  if (has_data) {
    side.written += data.size();
    side.chunks.push_back(std::move(data));
  }
  if (fin) side.fin_requested = true;
  if (!side.queued && (has_data || fin)) {
    side.queued = true;
    send_queue_.push_back(id);
  }
  return ok();
}

void QuicConnection::Impl::grant_full_windows(StreamId stream) {
  if (!held_back_ || closed()) return;
  held_back_ = false;
  // Windows slide as the reader consumes, so adding the difference gives the full window
  // beyond whatever has been read by now.
  ngtcp2_conn_extend_max_stream_offset(conn_, stream, kStreamWindow - kIntroductionWindow);
  ngtcp2_conn_extend_max_offset(conn_, kConnectionWindow - kIntroductionWindow);
  ngtcp2_conn_extend_max_streams_uni(conn_, kMaxOpenUniStreams);
}

std::size_t QuicConnection::Impl::unacked_bytes(StreamId id) const {
  const auto it = streams_.find(id);
  if (it == streams_.end() || !it->second.send) return 0;
  return static_cast<std::size_t>(it->second.send->written - it->second.send->acked);
}

Result<QuicConnection::ReadResult> QuicConnection::Impl::read_stream(StreamId id,
                                                                     std::span<std::uint8_t> out) {
  QV_TRY(const Readable readable, peek_stream(id));
  const std::size_t size = std::min(out.size(), readable.bytes.size());
  // A stream that never carried a byte has no buffer at all: memcpy must not see its null.
  if (size > 0) std::memcpy(out.data(), readable.bytes.data(), size);
  const bool fin = readable.fin && size == readable.bytes.size();
  consume_stream(id, size);
  return ReadResult{size, fin};
}

Result<QuicConnection::Readable> QuicConnection::Impl::peek_stream(StreamId id) {
  const auto it = streams_.find(id);
  if (it == streams_.end() || !it->second.receive || it->second.receive->consumed) {
    return fail(kUnknownStream);
  }
  Stream& stream = it->second;
  ReceiveSide& side = *stream.receive;
  side.notified = false;
  if (stream.reset) {
    release_unread(id, side);
    return fail("The other device reset the stream");
  }
  const std::size_t available = side.data.size() - side.read_position;
  return Readable{ByteSpan(side.data.data() + side.read_position, available), side.fin};
}

void QuicConnection::Impl::consume_stream(StreamId id, std::size_t size) {
  const auto it = streams_.find(id);
  if (it == streams_.end() || !it->second.receive || it->second.receive->consumed) return;
  ReceiveSide& side = *it->second.receive;
  size = std::min(size, side.data.size() - side.read_position);
  side.read_position += size;
  if (side.read_position == side.data.size()) {
    side.data.clear();
    side.read_position = 0;
  }
  if (size > 0 && !closed()) {
    ngtcp2_conn_extend_max_stream_offset(conn_, id, size);
    ngtcp2_conn_extend_max_offset(conn_, size);
  }
  if (side.fin && side.data.empty()) {
    side.consumed = true;
    maybe_forget(id);
  }
}

void QuicConnection::Impl::release_unread(StreamId id, ReceiveSide& side) {
  // What was never read still counts against the connection's window: give it back.
  const std::size_t available = side.data.size() - side.read_position;
  if (available > 0 && !closed()) ngtcp2_conn_extend_max_offset(conn_, available);
  side.consumed = true;
  maybe_forget(id);
}

std::size_t QuicConnection::Impl::readable_bytes(StreamId id) const {
  const auto it = streams_.find(id);
  if (it == streams_.end() || !it->second.receive) return 0;
  return it->second.receive->data.size() - it->second.receive->read_position;
}

Stream* QuicConnection::Impl::remote_stream(StreamId id, bool announced) {
  const auto it = streams_.find(id);
  if (it != streams_.end()) {
    it->second.announced = it->second.announced || announced;
    return &it->second;
  }
  if (ngtcp2_conn_is_local_stream(conn_, id)) return nullptr;  // ours, and already forgotten
  Stream& stream = streams_[id];
  stream.receive.emplace();
  if (!is_unidirectional(id)) stream.send.emplace();
  stream.announced = announced;
  push(QuicEvent::Kind::kStreamOpened, id);
  return &stream;
}

void QuicConnection::Impl::maybe_forget(StreamId id) {
  const auto it = streams_.find(id);
  if (it == streams_.end()) return;
  Stream& stream = it->second;
  const bool reading_done = !stream.receive || stream.receive->consumed;
  if (stream.receive && stream.receive->consumed && is_unidirectional(id) && stream.announced &&
      !ngtcp2_conn_is_local_stream(conn_, id)) {
    // The reader is done with the peer's stream: the peer may open another in its place.
    // Until then the stream's slot stays taken, however much ngtcp2 has already finished.
    ngtcp2_conn_extend_max_streams_uni(conn_, 1);
    stream.announced = false;
  }
  if (stream.closed && reading_done) streams_.erase(it);
}

// --- Datagrams ---------------------------------------------------------------------------

std::size_t QuicConnection::Impl::max_datagram_payload() const {
  if (!connected()) return 0;
  const ngtcp2_transport_params* remote = ngtcp2_conn_get_remote_transport_params(conn_);
  if (remote == nullptr || remote->max_datagram_frame_size <= kDatagramFrameOverhead) return 0;
  const std::size_t by_peer = static_cast<std::size_t>(std::min<std::uint64_t>(
                                  remote->max_datagram_frame_size, kMaxQuicPacket)) -
                              kDatagramFrameOverhead;
  const std::size_t path = ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_);
  const std::size_t overhead = kShortPacketOverhead + kDatagramFrameOverhead;
  const std::size_t by_path = path > overhead ? path - overhead : 0;
  return std::min(by_peer, by_path);
}

Status QuicConnection::Impl::send_datagram(Bytes&& payload) {
  if (!connected()) return fail(kNotOpen);
  if (payload.size() > max_datagram_payload()) return fail("The datagram is too large to send");
  if (datagrams_.size() >= kMaxQueuedDatagrams) datagrams_.pop_front();
  datagrams_.push_back(std::move(payload));
  return ok();
}

// --- ngtcp2 callbacks --------------------------------------------------------------------

int QuicConnection::Impl::on_handshake_completed(ngtcp2_conn*, void* user_data) {
  Impl* impl = self(user_data);
  impl->refusal_alert_ = impl->tls_->check_completed();
  if (impl->refusal_alert_) return NGTCP2_ERR_CALLBACK_FAILURE;
  // The accepting side's completion is the confirmation; the dialing side waits for it.
  if (impl->server_) impl->set_connected();
  return 0;
}

int QuicConnection::Impl::on_handshake_confirmed(ngtcp2_conn*, void* user_data) {
  Impl* impl = self(user_data);
  if (!impl->server_) impl->set_connected();
  return 0;
}

int QuicConnection::Impl::on_stream_open(ngtcp2_conn*, std::int64_t id, void* user_data) {
  self(user_data)->remote_stream(id, /*announced=*/true);
  return 0;
}

int QuicConnection::Impl::on_recv_stream_data(ngtcp2_conn*, std::uint32_t flags, std::int64_t id,
                                              std::uint64_t, const std::uint8_t* data,
                                              std::size_t size, void* user_data, void*) {
  Impl* impl = self(user_data);
  Stream* stream = impl->remote_stream(id, /*announced=*/false);
  if (stream == nullptr || !stream->receive || stream->receive->consumed) return 0;
  ReceiveSide& side = *stream->receive;
  // The buffer only grows when the part already read is smaller than what is still unread:
  // moving the unread part to the front is then cheaper than the copy a larger buffer takes.
  if (side.read_position > 0 && side.data.size() + size > side.data.capacity() &&
      side.read_position >= side.data.size() - side.read_position) {
    side.data.erase(side.data.begin(),
                    side.data.begin() + static_cast<std::ptrdiff_t>(side.read_position));
    side.read_position = 0;
  }
  side.data.insert(side.data.end(), data, data + size);
  if ((flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0) side.fin = true;
  if (!side.notified) {
    side.notified = true;
    impl->push(QuicEvent::Kind::kStreamReadable, id);
  }
  return 0;
}

int QuicConnection::Impl::on_acked_stream_data(ngtcp2_conn*, std::int64_t id, std::uint64_t offset,
                                               std::uint64_t size, void* user_data, void*) {
  Impl* impl = self(user_data);
  const auto it = impl->streams_.find(id);
  if (it == impl->streams_.end() || !it->second.send) return 0;
  SendSide& side = *it->second.send;
  side.acked = std::max(side.acked, offset + size);
  while (!side.chunks.empty() && side.chunks_offset + side.chunks.front().size() <= side.acked) {
    side.chunks_offset += side.chunks.front().size();
    side.chunks.pop_front();
  }
  // A bare end travels in a frame of its own and is acknowledged with size 0; an end that
  // rode with the last bytes is acknowledged with them.
  if (side.fin_handed && !side.fin_acked && side.acked == side.written &&
      (side.fin_with_data || size == 0)) {
    side.fin_acked = true;
    impl->push(QuicEvent::Kind::kStreamAcked, id);
  }
  return 0;
}

int QuicConnection::Impl::on_stream_close(ngtcp2_conn*, std::uint32_t flags, std::int64_t id,
                                          std::uint64_t code, void* user_data, void*) {
  Impl* impl = self(user_data);
  const auto it = impl->streams_.find(id);
  if (it == impl->streams_.end()) return 0;
  Stream& stream = it->second;
  stream.closed = true;
  if (stream.send) {
    SendSide& side = *stream.send;
    if (!side.fin_acked) {
      if ((flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET) != 0) {
        if (!stream.reset) {
          stream.reset = true;
          impl->push(QuicEvent::Kind::kStreamReset, id, code);
        }
      } else if (side.fin_handed) {
        side.fin_acked = true;  // a clean close means the end arrived
        impl->push(QuicEvent::Kind::kStreamAcked, id);
      }
    }
    side.chunks.clear();  // ngtcp2 never reads them again
  }
  impl->maybe_forget(id);
  return 0;
}

int QuicConnection::Impl::on_stream_reset(ngtcp2_conn*, std::int64_t id, std::uint64_t,
                                          std::uint64_t code, void* user_data, void*) {
  Impl* impl = self(user_data);
  Stream* stream = impl->remote_stream(id, /*announced=*/false);
  if (stream == nullptr || stream->reset) return 0;
  stream->reset = true;
  impl->push(QuicEvent::Kind::kStreamReset, id, code);
  return 0;
}

int QuicConnection::Impl::on_extend_uni_streams(ngtcp2_conn*, std::uint64_t, void* user_data) {
  self(user_data)->push(QuicEvent::Kind::kStreamCredit);
  return 0;
}

int QuicConnection::Impl::on_recv_datagram(ngtcp2_conn*, std::uint32_t, const std::uint8_t* data,
                                           std::size_t size, void* user_data) {
  QuicEvent event;
  event.kind = QuicEvent::Kind::kDatagram;
  event.datagram.assign(data, data + size);
  self(user_data)->events_.push_back(std::move(event));
  return 0;
}

void QuicConnection::Impl::on_rand(std::uint8_t* out, std::size_t size,
                                   const ngtcp2_rand_ctx* context) {
  static_cast<RandomSource*>(context->native_handle)->fill(std::span<std::uint8_t>(out, size));
}

int QuicConnection::Impl::on_new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token,
                                               std::size_t size, void* user_data) {
  Impl* impl = self(user_data);
  impl->random_.fill(std::span<std::uint8_t>(cid->data, size));
  cid->datalen = size;
  // We never send stateless resets, so the token only has to be unguessable.
  impl->random_.fill(std::span<std::uint8_t>(token, NGTCP2_STATELESS_RESET_TOKENLEN));
  impl->register_id(ByteSpan(cid->data, cid->datalen));
  return 0;
}

int QuicConnection::Impl::on_remove_connection_id(ngtcp2_conn*, const ngtcp2_cid* cid,
                                                  void* user_data) {
  self(user_data)->unregister_id(ByteSpan(cid->data, cid->datalen));
  return 0;
}

int QuicConnection::Impl::on_path_challenge_data(ngtcp2_conn*, std::uint8_t* data,
                                                 void* user_data) {
  self(user_data)->random_.fill(std::span<std::uint8_t>(data, NGTCP2_PATH_CHALLENGE_DATALEN));
  return 0;
}

// --- QuicConnection ----------------------------------------------------------------------

QuicConnection::QuicConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  impl_->owner_ = this;
}

QuicConnection::~QuicConnection() = default;

Result<std::unique_ptr<QuicConnection>> QuicConnection::connect(
    std::shared_ptr<const TlsIdentity> identity, const PublicKey& expected_peer,
    const UdpAddress& local, const UdpAddress& remote, QuicInstant now, RandomSource& random,
    const QuicOptions& options) {
  auto impl = std::make_unique<Impl>(std::move(identity), local, random, /*server=*/false);
  QV_CHECK(impl->start_client(expected_peer, remote, now, options));
  return std::unique_ptr<QuicConnection>(new QuicConnection(std::move(impl)));
}

Result<std::unique_ptr<QuicConnection>> QuicConnection::accept(
    std::shared_ptr<const TlsIdentity> identity, ByteSpan initial_packet, const UdpAddress& local,
    const UdpAddress& remote, QuicInstant now, RandomSource& random, const QuicOptions& options) {
  auto impl = std::make_unique<Impl>(std::move(identity), local, random, /*server=*/true);
  QV_CHECK(impl->start_server(initial_packet, remote, now, options));
  std::unique_ptr<QuicConnection> connection(new QuicConnection(std::move(impl)));
  connection->on_datagram(initial_packet, remote, now);
  if (connection->finished()) return fail("The connection attempt was dropped");
  return connection;
}

void QuicConnection::on_datagram(ByteSpan datagram, const UdpAddress& from, QuicInstant now) {
  impl_->on_datagram(datagram, from, now);
}
QuicPacket QuicConnection::poll_send(std::span<std::uint8_t> buffer, QuicInstant now) {
  return impl_->poll_send_run(buffer, now, 1);
}
QuicPacket QuicConnection::poll_send_run(std::span<std::uint8_t> buffer, QuicInstant now) {
  return impl_->poll_send_run(buffer, now, buffer.size() / kMaxQuicPacket);
}
QuicInstant QuicConnection::deadline() const { return impl_->deadline(); }
void QuicConnection::on_timeout(QuicInstant now) { impl_->on_timeout(now); }
std::optional<QuicEvent> QuicConnection::poll_event() { return impl_->poll_event(); }
bool QuicConnection::is_server() const { return impl_->is_server(); }
bool QuicConnection::connected() const { return impl_->connected(); }
bool QuicConnection::closed() const { return impl_->closed(); }
bool QuicConnection::finished() const { return impl_->finished(); }
const std::optional<PublicKey>& QuicConnection::peer_key() const { return impl_->peer_key(); }
const std::optional<QuicCloseReason>& QuicConnection::close_reason() const {
  return impl_->close_reason();
}
Result<StreamId> QuicConnection::open_bidi_stream() { return impl_->open_stream(true); }
Result<StreamId> QuicConnection::open_uni_stream() { return impl_->open_stream(false); }
std::uint64_t QuicConnection::uni_stream_credit() const { return impl_->uni_stream_credit(); }
void QuicConnection::grant_full_windows(StreamId stream) { impl_->grant_full_windows(stream); }
Status QuicConnection::write_stream(StreamId id, ByteSpan data) {
  return impl_->write_stream(id, Bytes(data.begin(), data.end()), /*fin=*/false);
}
Status QuicConnection::write_stream(StreamId id, Bytes&& data) {
  return impl_->write_stream(id, std::move(data), /*fin=*/false);
}
Status QuicConnection::finish_stream(StreamId id) {
  return impl_->write_stream(id, Bytes(), /*fin=*/true);
}
std::size_t QuicConnection::unacked_bytes(StreamId id) const { return impl_->unacked_bytes(id); }
Result<QuicConnection::ReadResult> QuicConnection::read_stream(StreamId id,
                                                               std::span<std::uint8_t> out) {
  return impl_->read_stream(id, out);
}
Result<QuicConnection::Readable> QuicConnection::peek_stream(StreamId id) {
  return impl_->peek_stream(id);
}
void QuicConnection::consume_stream(StreamId id, std::size_t size) {
  impl_->consume_stream(id, size);
}
std::size_t QuicConnection::readable_bytes(StreamId id) const { return impl_->readable_bytes(id); }
std::size_t QuicConnection::max_datagram_payload() const { return impl_->max_datagram_payload(); }
Status QuicConnection::send_datagram(ByteSpan payload) {
  return impl_->send_datagram(Bytes(payload.begin(), payload.end()));
}
Status QuicConnection::send_datagram(Bytes&& payload) {
  return impl_->send_datagram(std::move(payload));
}
void QuicConnection::close(std::uint64_t code, std::string_view reason, QuicInstant now) {
  impl_->close(code, reason, now);
}
void QuicConnection::attach(QuicConnectionIdTable* table) { impl_->attach(table); }

}  // namespace qv
