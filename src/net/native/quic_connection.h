// QuicConnection: one QUIC connection between two devices, without any I/O of its own.
//
// The connection is a state machine over ngtcp2 and GnuTLS. Whoever owns the UDP socket feeds
// it the datagrams that arrive (on_datagram), sends what it produces (poll_send), wakes it at
// its deadline (on_timeout), and reads what happened (poll_event). Time comes in as an
// argument, so the same code runs on a real clock or a test's clock.
//
// What a device connection carries, and what this layer guarantees for it:
// - mutual authentication by Ed25519 keys (tls_session.h) and the one ALPN "quorveline/5";
// - one bidirectional stream opened by the dialing side, for control frames;
// - unidirectional streams in either direction, one per video frame. Credit for new streams
//   comes back as the reader finishes old ones, so streams never run out on a long call;
// - stream and connection flow-control windows that hold a whole 1 MiB frame (quic_limits.h);
//   a window reopens as the application reads, so a reader that stops holds the sender back;
//   an accepting side may hold a caller to the small window of an introduction, and to no
//   one-way streams, until it grants the full ones (QuicOptions::hold_callers_back);
// - DATAGRAM frames for voice, accepted from the peer up to kMaxDatagramFrame; ours go out
//   ahead of stream data, and those waiting together share packets;
// - new stream data waits while the path's queue is long (the latest round trip well above
//   the shortest), so that a transfer does not fill every buffer in front of the voice;
// - an application close with a code and reason that the peer sees.
//
// After the TLS 1.3 handshake the dialing side finishes before the accepting side has judged
// its key, so kConnected on the dialing side waits for the handshake's confirmation.
//
// Thread-safety: none. One strand owns a connection and everything made from it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "crypto/public_key.h"
#include "crypto/random.h"
#include "net/native/quic_event.h"
#include "net/native/quic_limits.h"
#include "net/native/tls_identity.h"
#include "net/native/udp_address.h"
#include "platform/bytes.h"
#include "platform/result.h"

namespace qv {

using QuicInstant = std::chrono::steady_clock::time_point;

class QuicConnection;

struct QuicOptions {
  // The application protocol offered when dialing and required when accepting; empty offers
  // none (only a test does that, to see it refused).
  std::string alpn{kQuorvelineAlpn};
  // A connection we accept starts with kIntroductionWindow on the caller's two-way stream and
  // the connection, and without one-way streams, until grant_full_windows.
  bool hold_callers_back = false;
};

// What poll_send wrote into the caller's buffer: one packet, or for poll_send_run several
// written back to back, all `segment` bytes long but the last, which may be shorter.
struct QuicPacket {
  std::size_t size = 0;  // 0: nothing to send now
  UdpAddress destination;
  std::size_t segment = 0;  // 0: one packet of `size` bytes
};

// Told of every connection ID a connection gives the peer, and of every one retired, so that
// packets arriving on a shared socket can be routed by their destination ID.
class QuicConnectionIdTable {
 public:
  virtual ~QuicConnectionIdTable();
  virtual void add_connection_id(ByteSpan id, QuicConnection& connection) = 0;
  virtual void remove_connection_id(ByteSpan id, QuicConnection& connection) = 0;
};

class QuicConnection {
 public:
  struct ReadResult {
    std::size_t size = 0;  // bytes copied out
    bool fin = false;      // the stream's end was reached: nothing follows these bytes
  };
  // What arrived on a stream and was not consumed yet, in place in the connection's buffer.
  struct Readable {
    ByteSpan bytes;    // valid until the next call on this connection
    bool fin = false;  // the peer ended the stream: nothing follows these bytes
  };

  // Dials `remote` from the socket bound to `local`, accepting only a peer that proves
  // `expected_peer`. Send the first packet with poll_send. `random` must outlive the
  // connection.
  static Result<std::unique_ptr<QuicConnection>> connect(
      std::shared_ptr<const TlsIdentity> identity, const PublicKey& expected_peer,
      const UdpAddress& local, const UdpAddress& remote, QuicInstant now, RandomSource& random,
      const QuicOptions& options = {});

  // Starts the accepting side from a client's first Initial packet (already processed on
  // return). Fails for a datagram that does not open a connection.
  static Result<std::unique_ptr<QuicConnection>> accept(std::shared_ptr<const TlsIdentity> identity,
                                                        ByteSpan initial_packet,
                                                        const UdpAddress& local,
                                                        const UdpAddress& remote, QuicInstant now,
                                                        RandomSource& random,
                                                        const QuicOptions& options = {});

  ~QuicConnection();
  QuicConnection(const QuicConnection&) = delete;
  QuicConnection& operator=(const QuicConnection&) = delete;

  // Driving.
  void on_datagram(ByteSpan datagram, const UdpAddress& from, QuicInstant now);
  // Writes the next packet to send into `buffer`, which holds at least kMaxQuicPacket bytes.
  // Call until it returns size 0, then wait for the deadline or the next datagram.
  QuicPacket poll_send(std::span<std::uint8_t> buffer, QuicInstant now);
  // Like poll_send, but fills `buffer` with as many packets for one destination as it has
  // room for (kMaxQuicPacket each) and as the pacer lets go in one go, so that they can be
  // handed to the kernel as one segmented send.
  QuicPacket poll_send_run(std::span<std::uint8_t> buffer, QuicInstant now);
  // When on_timeout is next due; QuicInstant::max() when nothing is.
  QuicInstant deadline() const;
  void on_timeout(QuicInstant now);
  std::optional<QuicEvent> poll_event();

  // State.
  bool is_server() const;
  bool connected() const;  // kConnected was raised and the connection has not ended
  bool closed() const;     // kClosed was raised
  // The connection has nothing more to do (its closing period is over); it may be destroyed.
  bool finished() const;
  // The peer's Ed25519 key, proven by the handshake.
  const std::optional<PublicKey>& peer_key() const;
  const std::optional<QuicCloseReason>& close_reason() const;

  // Streams (only once connected). Written bytes are kept until acknowledged: a span is
  // copied, a buffer handed over by value is kept as it is.
  Result<StreamId> open_bidi_stream();
  Result<StreamId> open_uni_stream();
  std::uint64_t uni_stream_credit() const;  // how many more open_uni_stream may open now
  // An accepted connection that was held back (QuicOptions::hold_callers_back) gets the full
  // windows of quic_limits.h on `stream`, the caller's two-way stream, and on the connection,
  // and its one-way streams; once only, and nothing for any other connection.
  void grant_full_windows(StreamId stream);
  Status write_stream(StreamId id, ByteSpan data);
  Status write_stream(StreamId id, Bytes&& data);
  Status finish_stream(StreamId id);
  std::size_t unacked_bytes(StreamId id) const;  // written, not yet acknowledged
  Result<ReadResult> read_stream(StreamId id, std::span<std::uint8_t> out);
  // Reading without a copy: peek_stream shows what arrived (failing as read_stream does for
  // a stream that is unknown, read to its end, or reset), consume_stream marks the first
  // `size` bytes of it read. A window reopens only as far as the reader consumes; consuming
  // a finished stream to its end is reading it to its end.
  Result<Readable> peek_stream(StreamId id);
  void consume_stream(StreamId id, std::size_t size);
  std::size_t readable_bytes(StreamId id) const;

  // Datagrams. The largest payload that can go out now: 0 until connected, and it grows when
  // path MTU discovery finds room. A larger payload is refused; an accepted one is sent with
  // the next poll_send, or dropped if the connection cannot send it soon.
  std::size_t max_datagram_payload() const;
  Status send_datagram(ByteSpan payload);
  Status send_datagram(Bytes&& payload);

  // Ends the connection with an application error code and reason that the peer sees.
  void close(std::uint64_t code, std::string_view reason, QuicInstant now);

  // Reports this connection's IDs to `table` now and as they change, until destruction.
  void attach(QuicConnectionIdTable* table);

  class Impl;

 private:
  explicit QuicConnection(std::unique_ptr<Impl> impl);

  std::unique_ptr<Impl> impl_;
};

}  // namespace qv
