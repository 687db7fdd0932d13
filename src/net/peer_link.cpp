/*
 * Implements both ends of a peer link over bounded queues. On the node's side, each send picks its
 * path by the backing variant: a native connection with its queues, or the three queues of a
 * browser link. On the session's side, the link end pulls control packets out as chunks and turns
 * received chunks into events for the node. Both sides of a browser link share an alive flag, a
 * key-frame flag and a wake signal. The session must hand the held link over before it passes on
 * inbound messages.
 */
#include "net/peer_link.h"

#include <string>
#include <utility>

#include "model/packet_limits.h"
#include "net/net_event.h"

namespace qv {

PeerLink::PeerLink(Private, std::uint64_t link_id, const PublicKey& peer, std::uint64_t server_id,
                   bool no_card, std::variant<QuicBacking, ChannelBacking> backing)
    : link_id_(link_id),
      peer_(peer),
      server_id_(server_id),
      no_card_(no_card),
      backing_(std::move(backing)) {}

// Makes no close call of its own, so whoever drops a native link has to close the connection
// separately, as deliver_link_up does after a refusal.
PeerLink::~PeerLink() = default;

std::unique_ptr<PeerLink> PeerLink::new_quic_backed(std::uint64_t link_id, const PublicKey& peer,
                                                    std::uint64_t server_id, bool no_card,
                                                    std::shared_ptr<LinkConnection> connection,
                                                    QueueSender<Bytes> control,
                                                    QueueSender<Bytes> raw) {
  return std::make_unique<PeerLink>(
      Private{}, link_id, peer, server_id, no_card,
      QuicBacking{std::move(connection), std::move(control), std::move(raw)});
}

std::unique_ptr<ChannelLinkEnd> PeerLink::new_channel_backed(std::uint64_t link_id,
                                                             const PublicKey& peer,
                                                             std::uint64_t server_id,
                                                             std::optional<ContactHello> hello,
                                                             QueueSender<NetEvent> events) {
  auto wake = std::make_shared<WakeSignal>();
  // Every push wakes the session, and so does the node dropping the link: the last sender of
  // each queue going away is what tells the session its link is gone.
  const auto wake_session = [wake] { wake->notify(); };
  auto [control_tx, control_rx] = BoundedQueue<Bytes>::make(kControlQueueCapacity, wake_session);
  auto [voice_tx, voice_rx] = BoundedQueue<Bytes>::make(kVoiceQueueCapacity, wake_session);
  auto [video_tx, video_rx] = BoundedQueue<Bytes>::make(kVideoQueueCapacity, wake_session);
  auto key_frame_wanted = std::make_shared<std::atomic<bool>>(false);
  auto alive = std::make_shared<std::atomic<bool>>(true);

  // Read before `hello` is moved into the link end below.
  const bool no_card = !hello.has_value();
  // The flags and the wake signal are copied here and moved into the link end afterwards, so that
  // both sides point at the same objects. The link has to be built before those moves.
  auto link = std::make_unique<PeerLink>(
      Private{}, link_id, peer, server_id, no_card,
      ChannelBacking{std::move(control_tx), std::move(voice_tx), std::move(video_tx),
                     key_frame_wanted, alive, wake});

  // The constructor is private, so make_unique cannot reach it; this class is a friend.
  std::unique_ptr<ChannelLinkEnd> end(new ChannelLinkEnd());
  end->control_ = std::move(control_rx);
  end->voice_ = std::move(voice_rx);
  end->video_ = std::move(video_rx);
  end->held_link_ = std::move(link);
  end->held_hello_ = std::move(hello);
  end->key_frame_wanted_ = std::move(key_frame_wanted);
  end->alive_ = std::move(alive);
  end->wake_ = std::move(wake);
  end->link_id_ = link_id;
  end->events_ = std::move(events);
  return end;
}

// Valid on a native link only: std::get throws for the other backing.
void PeerLink::end_native_link() {
  auto& quic = std::get<QuicBacking>(backing_);
  closed_here_.store(true);
  quic.connection->close(kControlQueueFullCode, kControlQueueFullReason);
}

bool PeerLink::send_control(const ControlPacket& packet) {
  if (auto* channel = std::get_if<ChannelBacking>(&backing_);
      channel != nullptr && packet.as<ControlPacket::KeyFrameRequest>()) {
    // The flag is set before the notify, so that a woken session finds it. Requests merge: three
    // made before the session calls take_key_frame_wanted() yield a single true.
    channel->key_frame_wanted->store(true);
    channel->wake->notify();
    return true;
  }
  return send_encoded_control(to_bytes(packet));
}

bool PeerLink::send_encoded_control(Bytes encoded) {
  if (auto* quic = std::get_if<QuicBacking>(&backing_)) {
    // The size is tested first, so an oversized packet never touches the queue. A full and a
    // closed queue count the same: with 96 packets waiting, the next one ends the link.
    if (encoded.size() > kMaxControlPacketBytes ||
        quic->control.try_push(encoded) != PushStatus::kPushed) {
      end_native_link();
      return false;
    }
    return true;
  }
  auto& channel = std::get<ChannelBacking>(backing_);
  if (encoded.size() > kMaxControlPacketBytes ||
      channel.control.try_push(encoded) != PushStatus::kPushed) {
    // This is the flag that the session reads through alive() and that is_open() answers from.
    channel.alive->store(false);
    return false;
  }
  return true;  // the queue's hook has woken the session
}

// Nothing is reported back and the link's state stays as it is, whichever way the packet is lost.
void PeerLink::send_media(Bytes voice_packet) {
  if (auto* quic = std::get_if<QuicBacking>(&backing_)) {
    quic->connection->send_datagram(std::move(voice_packet));
    return;
  }
  (void)std::get<ChannelBacking>(backing_).voice.try_push(voice_packet);
}

bool PeerLink::send_raw(Bytes frame) {
  if (frame.size() > kMaxControlPacketBytes) return false;
  // Taken by reference, so the push goes through the link's own sender. With four frames waiting,
  // a fifth returns false.
  QueueSender<Bytes>& queue = std::holds_alternative<QuicBacking>(backing_)
                                  ? std::get<QuicBacking>(backing_).raw
                                  : std::get<ChannelBacking>(backing_).video;
  return queue.try_push(frame) == PushStatus::kPushed;
}

bool PeerLink::is_open() const {
  if (const auto* quic = std::get_if<QuicBacking>(&backing_)) {
    // Two conditions, since the connection can end by itself or be closed by end_native_link(),
    // whose flag counts before the connection reports it.
    return !closed_here_.load() && !quic->connection->is_closed();
  }
  return std::get<ChannelBacking>(backing_).alive->load();
}

// The body runs before the members are destroyed, so the event queue is still usable here. A link
// that was never handed over is destroyed only after the notice has been offered.
ChannelLinkEnd::~ChannelLinkEnd() {
  // The session is over: the link is dead for the node, and a node still waiting for this
  // browser to connect hears of it. For a link already up this is only a late notice.
  alive_->store(false);
  (void)deliver_event_once(events_, NetEvent::BrowserFailed{link_id_});
}

// Pops a new packet only when the splitter has finished the last one, so chunks of two packets
// never interleave. A packet of three chunks takes three calls, and the fourth moves on to the
// next packet.
std::optional<Bytes> ChannelLinkEnd::next_outbound_chunk() {
  // An empty entry has nothing to send and leaves the splitter idle: take the next.
  while (outbound_.idle()) {
    auto packet = control_.try_pop();
    if (!packet) return std::nullopt;
    outbound_.start(std::move(*packet));
  }
  return outbound_.next_chunk();
}

Status ChannelLinkEnd::push_inbound_frame(ByteSpan message) {
  // Keeps the order the node sees: no Packet event can enter the queue before the LinkUp of its
  // link.
  if (!link_handed_over_) return fail(std::string(kInvalidChunkFrame));
  QV_TRY(auto completed, inbound_.push(message));
  // The message was accepted but its packet still lacks chunks, so there is nothing to deliver
  // yet.
  if (!completed) return ok();
  QV_TRY(ControlPacket packet, read_whole_control_packet(*completed));
  if (!deliver_event_once(events_, NetEvent::Packet{std::make_unique<ControlPacket>(
                                                        std::move(packet)),
                                                    link_id_})) {
    return fail(std::string(kConnectionQueueFull));
  }
  return ok();
}

Status ChannelLinkEnd::flush_held_packet() {
  // Moving the link out below leaves this pointer null, which is what makes later calls do
  // nothing. They return ok even after a refusal, but link_handed_over_ then stays false and
  // inbound messages keep failing.
  if (!held_link_) return ok();
  NetEvent up = NetEvent::LinkUp{std::move(held_hello_), std::move(held_link_)};
  // A moved-from optional still counts as holding a value, so it is cleared explicitly.
  held_hello_.reset();
  if (!deliver_event_once(events_, std::move(up))) return fail(std::string(kConnectionQueueFull));
  link_handed_over_ = true;
  return ok();
}

// vp8_ is a plain bool, so it is written only while the session still owns the link; after the
// handover the node may be reading it, and the call has no effect.
void ChannelLinkEnd::set_vp8(bool vp8) {
  if (held_link_) held_link_->vp8_ = vp8;
}

}  // namespace qv
