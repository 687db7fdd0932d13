#include "net/native/connection_service.h"

#include <algorithm>
#include <array>
#include <utility>

#include "encoding/codec.h"
#include "model/control_packet.h"
#include "model/media_packets.h"
#include "net/native/endpoint.h"
#include "net/peer_link.h"
#include "net/stream_frame.h"

namespace qv {
namespace {

// How much of our own writing may wait unacknowledged before we stop taking more from the
// link's queues. Past this the queues fill and the node sees its sends refused, which is the
// back-pressure it expects; below it a whole 1 MiB frame is always in flight.
constexpr std::size_t kControlBacklog = 3 * kMaxControlFrameBytes;
constexpr std::size_t kVideoBacklog = 4 * kMaxVideoFrameBytes;

static_assert(kIntroductionWindow >= kStreamFrameHeaderBytes + kMaxFirstFrameBytes,
              "a caller's first frame must fit the window it gets before the check");


}  // namespace

std::string dial_failure_reason(const DialAttempts& attempts) {
  if (attempts.timed_out) return std::string(kDialTimedOut);
  return std::string(kConnectionFailedPrefix) + attempts.last_error;
}

// --- QuicLinkConnection -----------------------------------------------------------------

void QuicLinkConnection::close(std::uint64_t code, std::string_view reason) {
  if (closed_.exchange(true)) return;  // the first reason stands
  post_([code, text = std::string(reason)](ConnectionService& service, QuicInstant now) {
    service.close_from_link(code, text, now);
  });
}

void QuicLinkConnection::send_datagram(Bytes datagram) {
  if (closed_.load()) return;
  {
    std::lock_guard lock(voice_mutex_);
    if (voice_.size() >= kMaxWaitingVoice) voice_.erase(voice_.begin());
    voice_.push_back(std::move(datagram));
    if (voice_posted_) return;  // the strand takes this one with the others
    voice_posted_ = true;
  }
  post_([](ConnectionService& service, QuicInstant) { service.send_waiting_voice(); });
}

void QuicLinkConnection::take_voice(std::vector<Bytes>& out) {
  out.clear();
  std::lock_guard lock(voice_mutex_);
  out.swap(voice_);
  voice_posted_ = false;
}

// --- ConnectionService --------------------------------------------------------------------

ConnectionService::ConnectionService(QuicConnection& connection, ServiceContext context,
                                     bool dialing)
    : connection_(connection), context_(std::move(context)), dialing_(dialing) {}

ConnectionService::~ConnectionService() {
  if (link_connection_) link_connection_->mark_closed();
}

std::shared_ptr<ConnectionService> ConnectionService::accepted(QuicConnection& connection,
                                                               ServiceContext context,
                                                               QuicInstant now) {
  const auto timeout = context.limits.contact_timeout;
  std::shared_ptr<ConnectionService> service(
      new ConnectionService(connection, std::move(context), /*dialing=*/false));
  service->contact_deadline_ = now + timeout;
  return service;
}

std::shared_ptr<ConnectionService> ConnectionService::dialed(QuicConnection& connection,
                                                             ServiceContext context,
                                                             std::shared_ptr<DialAttempts> dial) {
  std::shared_ptr<ConnectionService> service(
      new ConnectionService(connection, std::move(context), /*dialing=*/true));
  service->contact_deadline_ = dial->deadline;
  service->dial_ = std::move(dial);
  return service;
}

void ConnectionService::drive(QuicInstant now) {
  while (phase_ != Phase::kDone) {
    std::optional<QuicEvent> event = connection_.poll_event();
    if (!event) break;
    handle(*event, now);
  }
  pump(now);
}

void ConnectionService::handle(const QuicEvent& event, QuicInstant now) {
  switch (event.kind) {
    case QuicEvent::Kind::kConnected:
      on_connected(now);
      break;
    case QuicEvent::Kind::kStreamOpened:
      if (is_unidirectional(event.stream)) {
        video_waiting_.push_back(event.stream);
      } else if (!dialing_ && !control_stream_) {
        // The caller's first two-way stream is the control stream; any later one is left
        // unread, so its window stays shut and it costs us nothing.
        control_stream_ = event.stream;
      }
      break;
    case QuicEvent::Kind::kStreamReadable:
      if (event.stream == control_stream_) control_readable_ = true;
      if (is_unidirectional(event.stream)) video_readable_.insert(event.stream);
      break;
    case QuicEvent::Kind::kStreamReset:
      if (event.stream == control_stream_ || is_unidirectional(event.stream)) {
        end(now);
      }
      break;
    case QuicEvent::Kind::kStreamAcked:
      if (event.stream == control_stream_ && fin_sent_) {
        end(now);  // the peer has everything we sent, the end included
      } else {
        video_out_.erase(event.stream);
      }
      break;
    case QuicEvent::Kind::kStreamCredit:
      break;  // pump() opens streams as credit allows
    case QuicEvent::Kind::kDatagram:
      on_datagram(event.datagram, now);
      break;
    case QuicEvent::Kind::kClosed:
      if (phase_ == Phase::kHandshake && dialing_) {
        const auto& reason = connection_.close_reason();
        fail_attempt(reason ? reason->message() : "The connection failed", now);
      } else if (phase_ == Phase::kServing && control_stream_) {
        // A peer that ends the connection right after its last packets (as we do once the
        // end of the stream is acknowledged) must not lose them: the packets that arrived
        // whole still go to the node before the link ends. pump() does that, then ends.
        draining_ = true;
        if (link_connection_) link_connection_->mark_closed();
      } else {
        end(now);
      }
      break;
  }
}

void ConnectionService::on_connected(QuicInstant now) {
  if (phase_ != Phase::kHandshake) return;
  if (!dialing_) {
    phase_ = Phase::kIntroduction;
    return;
  }
  if (dial_->won) {
    // Another address answered first; this attempt is not needed.
    --dial_->pending;
    end(now);
    return;
  }
  auto stream = connection_.open_bidi_stream();
  if (!stream) return fail_attempt(stream.error().message, now);
  const Bytes hello = to_bytes(dial_->hello);
  auto header = stream_frame_header(hello.size());
  if (!header) return fail_attempt(header.error().message, now);
  if (hello.size() > kMaxFirstFrameBytes) return fail_attempt(std::string(kInvalidFrameSize), now);
  if (auto written = connection_.write_stream(*stream, *header); !written) {
    return fail_attempt(written.error().message, now);
  }
  if (auto written = connection_.write_stream(*stream, ByteSpan(hello)); !written) {
    return fail_attempt(written.error().message, now);
  }
  control_stream_ = *stream;
  dial_->won = true;
  --dial_->pending;
  // The dialer knows whom it dialed: the link comes up without the peer's card.
  start_serving(std::nullopt, dial_->peer, dial_->server_id);
}

void ConnectionService::fail_attempt(std::string error, QuicInstant now) {
  if (phase_ == Phase::kDone) return;
  std::shared_ptr<DialAttempts> dial = dial_;
  end(now);
  if (!dial || dial->won) return;
  dial->last_error = std::move(error);
  if (--dial->pending > 0) return;
  if (!delivering_allowed()) return;
  deliver_event(context_.strand, context_.events,
                NetEvent::DialFailed{dial_failure_reason(*dial), dial->server_id, dial->peer},
                {});
}

void ConnectionService::start_serving(std::optional<ContactHello> hello, const PublicKey& peer,
                                      std::uint64_t server_id) {
  phase_ = Phase::kHandingOver;
  contact_deadline_ = QuicInstant::max();
  link_id_ = random_id(*context_.random);
  peer_ = peer;

  // A push from the node's thread, or its last sender going, asks for one pump; pushes that
  // come while that pump is still pending ride along with it.
  auto wake = [post = context_.post, pending = pump_pending_] {
    if (pending->exchange(true)) return;
    post([pending](ConnectionService&, QuicInstant) { pending->store(false); });
  };
  auto [control_sender, control_receiver] = BoundedQueue<Bytes>::make(kControlQueueCapacity, wake);
  auto [raw_sender, raw_receiver] = BoundedQueue<Bytes>::make(kVideoQueueCapacity, wake);
  control_out_ = std::move(control_receiver);
  video_out_queue_ = std::move(raw_receiver);
  link_connection_ = std::make_shared<QuicLinkConnection>(context_.post);
  std::unique_ptr<PeerLink> link =
      PeerLink::new_quic_backed(link_id_, peer, server_id, /*no_card=*/!hello.has_value(),
                                link_connection_, std::move(control_sender), std::move(raw_sender));
  if (!delivering_allowed()) return;  // the link goes, and with it the connection
  deliver_link_up(context_.strand, context_.events, link_connection_, std::move(hello),
                  std::move(link),
                  [self = weak_from_this(), post = context_.post, strand = context_.strand,
                   events = context_.events, stopping = context_.stopping,
                   link_id = link_id_](bool delivered) {
                    // This runs on the strand, so the service cannot go while it looks.
                    const std::shared_ptr<ConnectionService> service = self.lock();
                    if (!service) {
                      // The service ended and is gone while the link was on its way.
                      if (delivered && !stopping->load()) {
                        deliver_event(strand, events, NetEvent::Closed{link_id}, {});
                      }
                      return;
                    }
                    service->after_link_up(delivered);
                    // Frames may have waited for the hand-over: pump and send.
                    post([](ConnectionService&, QuicInstant) {});
                  });
}

void ConnectionService::after_link_up(bool delivered) {
  if (phase_ == Phase::kDone) {
    // The connection ended while the link was on its way: the node has it now, so it must
    // hear that it is gone.
    if (delivered && delivering_allowed()) {
      deliver_event(context_.strand, context_.events, NetEvent::Closed{link_id_}, {});
    }
    return;
  }
  if (phase_ != Phase::kHandingOver) return;
  if (!delivered) {
    // The node was told of a failed connection instead, and the dropped link has closed the
    // connection (its close arrives through post); nothing more is owed to the node.
    return;
  }
  announced_ = true;
  phase_ = Phase::kServing;
}

void ConnectionService::pump(QuicInstant now) {
  if (phase_ == Phase::kHandshake && dialing_ && dial_->won) {
    --dial_->pending;
    end(now);
  }
  if (phase_ == Phase::kIntroduction) pump_control_in(now);
  if (phase_ != Phase::kServing) return;
  if (draining_) {
    pump_control_in(now);
    if (!control_in_busy_) end(now);
    return;
  }
  pump_control_in(now);
  if (phase_ == Phase::kServing) pump_video_in(now);
  if (phase_ == Phase::kServing) pump_control_out(now);
  if (phase_ == Phase::kServing) pump_video_out(now);
}

void ConnectionService::pump_control_in(QuicInstant now) {
  if (!control_stream_) return;
  const std::size_t limit =
      phase_ == Phase::kIntroduction ? kMaxFirstFrameBytes : kMaxControlFrameBytes;
  while (!control_in_busy_ && (phase_ == Phase::kIntroduction || phase_ == Phase::kServing)) {
    // Only a stream with bytes, or one that announced its end or reset, is worth a look;
    // after the connection has closed only bytes are, since the link ends next anyway.
    if (connection_.readable_bytes(*control_stream_) == 0 && (!control_readable_ || draining_)) {
      return;
    }
    control_readable_ = false;
    // Frames are decoded where they arrived, in the connection's buffer, and consumed one by
    // one: what follows the current frame stays unread there, so the stream's flow control
    // holds a peer back while the node is slow to take packets.
    auto readable = connection_.peek_stream(*control_stream_);
    if (!readable) return end(now);
    const ByteSpan bytes = readable->bytes;
    if (bytes.size() >= kStreamFrameHeaderBytes) {
      ByteArray<kStreamFrameHeaderBytes> header;
      std::copy_n(bytes.begin(), header.size(), header.begin());
      auto length = stream_frame_length(header, limit);
      if (!length) return end(now);
      const std::size_t whole = kStreamFrameHeaderBytes + *length;
      if (bytes.size() >= whole) {
        const ByteSpan payload = bytes.subspan(kStreamFrameHeaderBytes, *length);
        if (phase_ == Phase::kIntroduction) {
          on_first_frame(payload, now);
        } else {
          on_control_frame(payload, now);
        }
        connection_.consume_stream(*control_stream_, whole);
        // The stream may hold the next frame already, with no event to say so.
        control_readable_ = true;
        continue;
      }
    }
    // The peer ended the stream: whatever frame is not whole by now never will be.
    if (readable->fin) return end(now);
    return;  // wait for more
  }
}

void ConnectionService::on_first_frame(ByteSpan payload, QuicInstant now) {
  auto hello = from_bytes<ContactHello>(payload);
  if (!hello) return end(now);
  const auto& proven = connection_.peer_key();
  if (!proven || hello->contact.card.device_key != *proven) {
    // kWrongContact: the card is not the caller's own. Dropped without a word.
    return end(now);
  }
  const std::uint64_t server_id = hello->contact.card.server_id;
  // Only now may the caller send more than its introduction, and open video streams.
  connection_.grant_full_windows(*control_stream_);
  start_serving(std::move(*hello), *proven, server_id);
}

void ConnectionService::on_control_frame(ByteSpan payload, QuicInstant now) {
  auto packet = from_bytes<ControlPacket>(payload);
  if (!packet) return end(now);
  if (!delivering_allowed()) return;
  NetEvent event =
      NetEvent::Packet{std::make_unique<ControlPacket>(std::move(*packet)), link_id_};
  // The node's queue mostly has room: then the packet is handed over here and the next frame
  // is read at once. Only a full queue needs deliver_event's retries, and the reader waits.
  switch (context_.events.try_push(event)) {
    case PushStatus::kPushed:
      return;
    case PushStatus::kClosed:
      return end(now);  // the node is gone: nobody takes this link's packets any more
    case PushStatus::kFull:
      break;
  }
  control_in_busy_ = true;
  deliver_event(context_.strand, context_.events, std::move(event),
                [post = context_.post](bool delivered) {
                  post([delivered](ConnectionService& service, QuicInstant at) {
                    service.after_packet(delivered, at);
                  });
                });
}

void ConnectionService::after_packet(bool delivered, QuicInstant now) {
  control_in_busy_ = false;
  if (!delivered) end(now);  // the node fell too far behind to keep this peer in step
}

void ConnectionService::on_datagram(const Bytes& datagram, QuicInstant now) {
  if (phase_ != Phase::kServing || datagram.size() > kMaxVoiceDatagramBytes) return;
  // Judged before anything is decoded: a flood costs no more than these two looks.
  if (!context_.datagrams || !context_.datagrams->wanted(peer_)) return;
  if (!datagram_budget_.take(now)) return;
  auto packet = read_voice_frame(datagram);
  if (!packet) return;
  if (!delivering_allowed()) return;
  deliver_event_once(context_.events, NetEvent::Voice{link_id_, std::move(*packet)});
}

void ConnectionService::pump_video_in(QuicInstant now) {
  while (phase_ == Phase::kServing) {
    if (!video_in_) {
      if (video_waiting_.empty()) return;
      // One frame at a time, like any reader of a stream of frames: the ones behind it wait
      // inside the connection, whose window then bounds what a peer can make us hold.
      video_in_ = VideoIn{video_waiting_.front(), now};
      video_waiting_.pop_front();
    }
    const StreamId id = video_in_->stream;
    // A frame is decoded once it is whole, where it arrived. A bare end is never looked for:
    // an empty frame would not decode anyway, and its time limit ends the connection.
    if (connection_.readable_bytes(id) == 0) return;
    if (video_readable_.erase(id) == 0) return;  // nothing new since the last look
    auto readable = connection_.peek_stream(id);
    if (!readable) return end(now);
    if (readable->bytes.size() > kMaxVideoFrameBytes) return end(now);
    if (!readable->fin) return;  // wait for more of this frame
    auto packet = read_video_frame(readable->bytes);
    connection_.consume_stream(id, readable->bytes.size());
    video_in_.reset();
    if (!packet) return end(now);
    if (delivering_allowed()) {
      deliver_event_once(context_.events, NetEvent::Video{link_id_, std::move(*packet)});
    }
  }
}

void ConnectionService::pump_control_out(QuicInstant now) {
  if (!control_stream_ || fin_sent_) return;
  bool drained = false;
  while (connection_.unacked_bytes(*control_stream_) < kControlBacklog) {
    std::optional<Bytes> packet = control_out_.try_pop();
    if (!packet) {
      drained = true;
      break;
    }
    // The packet was encoded once, by the link; its frame header goes beside it, and the
    // connection keeps both as they are until they are acknowledged.
    auto header = stream_frame_header(packet->size());
    if (!header) return end(now);
    if (!connection_.write_stream(*control_stream_, *header) ||
        !connection_.write_stream(*control_stream_, std::move(*packet))) {
      return end(now);
    }
  }
  if (drained && control_out_.senders_gone()) {
    // The node dropped the link. What it queued is written; give the peer a moment to take
    // the end of the stream so it sees an orderly finish rather than a cut.
    if (!connection_.finish_stream(*control_stream_)) return end(now);
    fin_sent_ = true;
    fin_deadline_ = now + context_.limits.fin_wait;
  }
}

void ConnectionService::pump_video_out(QuicInstant now) {
  std::size_t backlog = 0;
  for (StreamId id : video_out_) backlog += connection_.unacked_bytes(id);
  while (backlog < kVideoBacklog && connection_.uni_stream_credit() > 0) {
    std::optional<Bytes> frame = video_out_queue_.try_pop();
    if (!frame) return;  // also when the node dropped the link: the branch idles
    auto stream = connection_.open_uni_stream();
    if (!stream) return end(now);
    const std::size_t size = frame->size();
    if (!connection_.write_stream(*stream, std::move(*frame)) ||
        !connection_.finish_stream(*stream)) {
      return end(now);
    }
    video_out_.insert(*stream);
    backlog += size;
  }
}

QuicInstant ConnectionService::deadline() const {
  if (phase_ == Phase::kDone) return QuicInstant::max();
  QuicInstant earliest = std::min(contact_deadline_, fin_deadline_);
  if (video_in_) {
    earliest = std::min(earliest, video_in_->accepted + context_.limits.video_stream_timeout);
  }
  return earliest;
}

void ConnectionService::on_timer(QuicInstant now) {
  if (phase_ == Phase::kDone) return;
  if (contact_deadline_ <= now) {
    if (dialing_ && phase_ == Phase::kHandshake) {
      if (dial_ && !dial_->won) dial_->timed_out = true;
      return fail_attempt("timed out", now);
    }
    if (phase_ == Phase::kHandshake || phase_ == Phase::kIntroduction) return end(now);
  }
  if (fin_deadline_ <= now) return end(now);
  if (video_in_ && video_in_->accepted + context_.limits.video_stream_timeout <= now) {
    return end(now);
  }
}

void ConnectionService::close_from_link(std::uint64_t code, std::string_view reason,
                                        QuicInstant now) {
  if (phase_ == Phase::kDone) return;
  if (!connection_.closed()) connection_.close(code, reason, now);
  end(now);
}

void ConnectionService::send_waiting_voice() {
  if (!link_connection_) return;
  link_connection_->take_voice(voice_out_);
  if (phase_ != Phase::kServing || connection_.closed()) return;
  for (Bytes& datagram : voice_out_) {
    (void)connection_.send_datagram(std::move(datagram));  // a voice packet that cannot go is lost
  }
}

void ConnectionService::shut_down(QuicInstant now) {
  if (phase_ == Phase::kDone) return;
  if (!connection_.closed()) connection_.close(0, "bye", now);
  phase_ = Phase::kDone;
  if (link_connection_) link_connection_->mark_closed();
}

void ConnectionService::end(QuicInstant now) {
  if (phase_ == Phase::kDone) return;
  const bool announce = announced_;
  phase_ = Phase::kDone;
  if (!connection_.closed()) connection_.close(0, "bye", now);
  if (link_connection_) link_connection_->mark_closed();
  control_out_ = QueueReceiver<Bytes>();
  video_out_queue_ = QueueReceiver<Bytes>();
  if (announce && delivering_allowed()) {
    deliver_event(context_.strand, context_.events, NetEvent::Closed{link_id_}, {});
  }
}

}  // namespace qv
