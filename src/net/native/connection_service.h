// ConnectionService: everything one native connection does, from its handshake to its end.
//
// A connection we accept must, within the contact time-out, prove its key in the handshake,
// open a two-way stream and send as its first frame (at most kMaxFirstFrameBytes) the
// caller's ContactHello, whose card must name the key the handshake proved. Until that frame
// has passed, the caller has only a window of kIntroductionWindow bytes and no video streams;
// the full windows are granted when it has. A connection we dial writes our own hello as its
// first frame as soon as the handshake is confirmed. From then on both are served alike: the
// service makes the PeerLink, hands it to the node in a LinkUp, and moves traffic until either
// side ends the connection:
//
//   control out   the link's control queue, one StreamFrame per packet on the two-way stream;
//                 when the node drops the link the stream is finished, and the connection
//                 ends once the peer has the end, or after the FIN wait
//   control in    StreamFrames of at most kMaxControlFrameBytes, one ControlPacket each,
//                 pushed to the node's queue, or handed over with deliver_event when the
//                 queue is full; the next frame is read only after that
//   voice in      datagrams of at most kMaxVoiceDatagramBytes, one VoicePacket each, offered
//                 once, from a peer the node wants them from and within the link's rate
//                 (datagram_gate.h); others, and longer or undecodable ones, are dropped and
//                 the connection goes on
//   video in      one one-way stream per VideoPacket, read one after the other, at most
//                 kMaxVideoFrameBytes, each within the video stream time-out from when the
//                 reader takes it up; offered once
//   video out     the link's raw queue, one one-way stream per frame
//   close watch   the connection closing for any reason ends the service
//
// Any failure of a branch ends the connection with code 0 and "bye" and the node hears Closed.
// Nothing goes back to the peer but that close: no error text of ours, and certainly none of
// the operating system's.
//
// The service is sans-I/O like the connection it drives: its endpoint feeds it the
// connection's events, asks it to pump after anything changed, sends what the connection then
// has to send, and wakes it at deadline(). Work that starts off the strand (a push into a
// link queue, a voice packet, the link closing) comes back through ServiceContext::post.
//
// Thread-safety: none; everything but the link it hands out runs on the endpoint's strand.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "crypto/public_key.h"
#include "crypto/random.h"
#include "model/contact_card.h"
#include "net/bounded_queue.h"
#include "net/link_connection.h"
#include "net/native/datagram_gate.h"
#include "net/native/quic_connection.h"
#include "net/net_event.h"
#include "platform/bytes.h"

namespace qv {

class ConnectionService;
class QuicLinkConnection;

// The limits a service works with (the endpoint's, see NativeNetOptions).
struct ServiceLimits {
  std::chrono::milliseconds contact_timeout{9'000};
  std::chrono::milliseconds fin_wait{750};
  std::chrono::milliseconds video_stream_timeout{5'000};
};

// What a service needs of its endpoint.
struct ServiceContext {
  // The endpoint's strand, on which deliver_event runs its retries and hand-overs.
  asio::any_io_executor strand;
  NetEventSender events;
  RandomSource* random = nullptr;
  ServiceLimits limits;
  // Runs `work` on the strand with this service, then pumps it and sends what it produced.
  // Safe from any thread; does nothing once the endpoint has closed or the service ended.
  std::function<void(std::function<void(ConnectionService&, QuicInstant)> work)> post;
  // Set when the endpoint starts to close: from then on no event reaches the node.
  std::shared_ptr<const std::atomic<bool>> stopping;
  // Whose voice datagrams the node wants; none when unset.
  std::shared_ptr<const DatagramGate> datagrams;
};

// A dial to one device, possibly on several addresses at once: the first attempt whose
// handshake completes is served, and the dial fails only when every attempt has failed.
struct DialAttempts {
  PublicKey peer;
  std::uint64_t server_id = 0;
  ContactHello hello;
  QuicInstant deadline;
  int pending = 0;  // attempts not yet ended or served
  bool won = false;
  bool timed_out = false;
  std::string last_error;
};

// The reason a dial that failed gives the node.
std::string dial_failure_reason(const DialAttempts& attempts);

class ConnectionService : public std::enable_shared_from_this<ConnectionService> {
 public:
  // A connection the listener accepted; the caller has until now + contact_timeout.
  static std::shared_ptr<ConnectionService> accepted(QuicConnection& connection,
                                                     ServiceContext context, QuicInstant now);
  // One attempt of `dial`.
  static std::shared_ptr<ConnectionService> dialed(QuicConnection& connection,
                                                   ServiceContext context,
                                                   std::shared_ptr<DialAttempts> dial);

  ~ConnectionService();
  ConnectionService(const ConnectionService&) = delete;
  ConnectionService& operator=(const ConnectionService&) = delete;

  QuicConnection& connection() { return connection_; }

  // Takes every event the connection has raised, then runs whatever can go on.
  void drive(QuicInstant now);
  void pump(QuicInstant now);

  // When on_timer is next due for the service's own limits; QuicInstant::max() when never.
  QuicInstant deadline() const;
  void on_timer(QuicInstant now);

  // The link's way in: its close (kept as the first reason), and the voice datagrams it
  // collected since the last time.
  void close_from_link(std::uint64_t code, std::string_view reason, QuicInstant now);
  void send_waiting_voice();

  // Ends the service as the endpoint closes: "bye" to the peer, no event to the node.
  void shut_down(QuicInstant now);

  // The service has ended; the endpoint may release its connection.
  bool done() const { return phase_ == Phase::kDone; }

 private:
  enum class Phase {
    kHandshake,     // waiting for the handshake to be confirmed
    kIntroduction,  // accepted: waiting for the caller's hello
    kHandingOver,   // LinkUp on its way to the node
    kServing,
    kDone,
  };
  struct VideoIn {
    StreamId stream = -1;
    QuicInstant accepted;  // when the reader took it up: its time limit counts from here
  };

  ConnectionService(QuicConnection& connection, ServiceContext context, bool dialing);

  void handle(const QuicEvent& event, QuicInstant now);
  void on_connected(QuicInstant now);
  void start_serving(std::optional<ContactHello> hello, const PublicKey& peer,
                     std::uint64_t server_id);
  void after_link_up(bool delivered);
  void after_packet(bool delivered, QuicInstant now);

  void pump_control_in(QuicInstant now);
  void on_first_frame(ByteSpan payload, QuicInstant now);
  void on_control_frame(ByteSpan payload, QuicInstant now);
  void pump_control_out(QuicInstant now);
  void pump_video_in(QuicInstant now);
  void pump_video_out(QuicInstant now);
  void on_datagram(const Bytes& datagram, QuicInstant now);

  // A dial attempt that did not get to serve.
  void fail_attempt(std::string error, QuicInstant now);
  // Ends the service: "bye" when the connection is still open, Closed when the node has the
  // link.
  void end(QuicInstant now);
  bool delivering_allowed() const { return !context_.stopping->load(); }

  QuicConnection& connection_;
  ServiceContext context_;
  const bool dialing_;
  std::shared_ptr<DialAttempts> dial_;
  Phase phase_ = Phase::kHandshake;
  QuicInstant contact_deadline_ = QuicInstant::max();

  std::optional<StreamId> control_stream_;
  bool control_in_busy_ = false;  // a packet is on its way to the node
  bool control_readable_ = false;  // the stream announced something since the last read
  bool draining_ = false;  // closed by the peer: only what already arrived is still read

  std::deque<StreamId> video_waiting_;  // opened by the peer, in order, not yet taken up
  std::optional<VideoIn> video_in_;     // the frame being read
  std::set<StreamId> video_readable_;   // announced something since their last read
  std::set<StreamId> video_out_;

  std::uint64_t link_id_ = 0;
  PublicKey peer_;  // whom the link is with, once serving
  DatagramBudget datagram_budget_;
  bool announced_ = false;  // the node took the LinkUp
  std::shared_ptr<QuicLinkConnection> link_connection_;
  QueueReceiver<Bytes> control_out_;
  QueueReceiver<Bytes> video_out_queue_;
  bool fin_sent_ = false;
  QuicInstant fin_deadline_ = QuicInstant::max();
  std::vector<Bytes> voice_out_;  // taken from the link, reused
  // Set while a pump asked for by the link queues is on its way, so pushes share one post.
  std::shared_ptr<std::atomic<bool>> pump_pending_ = std::make_shared<std::atomic<bool>>(false);
};

// The LinkConnection of a native PeerLink: the node's calls become work on the strand.
//
// Voice datagrams wait in a short list of their own (the newest kMaxWaitingVoice; an older
// one is worth nothing by the time it could go) and the strand is woken once for all that
// arrive before it runs, instead of once per datagram.
class QuicLinkConnection final : public LinkConnection {
 public:
  static constexpr std::size_t kMaxWaitingVoice = 16;

  explicit QuicLinkConnection(
      std::function<void(std::function<void(ConnectionService&, QuicInstant)>)> post)
      : post_(std::move(post)) {}

  void close(std::uint64_t code, std::string_view reason) override;
  bool is_closed() const override { return closed_.load(); }
  void send_datagram(Bytes datagram) override;

  // The connection has ended on its own.
  void mark_closed() { closed_.store(true); }

  // On the strand: swaps the waiting voice datagrams into `out` (emptied first), oldest first.
  void take_voice(std::vector<Bytes>& out);

 private:
  std::function<void(std::function<void(ConnectionService&, QuicInstant)>)> post_;
  std::atomic<bool> closed_{false};
  std::mutex voice_mutex_;
  std::vector<Bytes> voice_;  // guarded by voice_mutex_
  bool voice_posted_ = false;  // guarded by voice_mutex_: a take_voice is on its way
};

}  // namespace qv
