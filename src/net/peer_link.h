// PeerLink: the node's handle on one connected peer device, and the browser session's end of
// the same link.
//
// A link is backed either by a native connection or by a browser member's data channel. The
// node sends through it without ever waiting: control packets, voice packets and encoded video
// frames go into bounded queues that a task on the network runtime drains (a native
// connection's read loop, or the browser session). A control packet that cannot be queued ends
// the link, because the peer would otherwise miss a packet and drift out of step with us;
// voice and video are dropped instead, since a late frame is worth nothing.
//
//   queue          native link                      browser link
//   control (96)   written as stream frames         cut into data-channel chunks
//   voice (20)     none: each packet is a datagram  written on the audio track
//   video (4)      one one-way stream per frame     written on the video track
//
// A browser link starts inside its ChannelLinkEnd, held there as the link-up event that the
// session hands to the node once the data channel opens. The link end also cuts outbound
// packets into chunks and puts received chunks back together (chunking.h).
//
// Thread-safety: the node uses a PeerLink from its worker and interface threads under its own
// lock, so the send operations need not be safe against each other; is_open and the flags it
// reads are atomic and may be read from any thread while the runtime closes the link. A
// ChannelLinkEnd belongs to its session task and is used from one thread at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "crypto/public_key.h"
#include "model/contact_card.h"
#include "model/control_packet.h"
#include "net/bounded_queue.h"
#include "net/chunking.h"
#include "net/link_connection.h"
#include "net/wake_signal.h"
#include "platform/bytes.h"
#include "platform/result.h"

namespace qv {

struct NetEvent;
class ChannelLinkEnd;

inline constexpr std::size_t kControlQueueCapacity = 96;
inline constexpr std::size_t kVoiceQueueCapacity = 20;
inline constexpr std::size_t kVideoQueueCapacity = 4;

// How a native link is closed when a control packet cannot be queued.
inline constexpr std::uint64_t kControlQueueFullCode = 1;
inline constexpr std::string_view kControlQueueFullReason = "control queue full";

// A browser session ends with this when the node's event queue refuses one of its events.
inline constexpr std::string_view kConnectionQueueFull = "Connection queue full";

class PeerLink {
 public:
  // A link over a native connection. `control` and `raw` are the sending ends of the
  // connection task's control queue (kControlQueueCapacity encoded packets) and video queue
  // (kVideoQueueCapacity frames). `no_card` is true when the peer presented no contact card
  // (a connection we dialed).
  static std::unique_ptr<PeerLink> new_quic_backed(std::uint64_t link_id, const PublicKey& peer,
                                                   std::uint64_t server_id, bool no_card,
                                                   std::shared_ptr<LinkConnection> connection,
                                                   QueueSender<Bytes> control,
                                                   QueueSender<Bytes> raw);

  // A link over a browser member's data channel: makes its three queues and shared flags and
  // returns the session's end, which holds the new link until flush_held_packet hands it to
  // the node. The no-card flag is set when no introduction came with the browser's offer.
  static std::unique_ptr<ChannelLinkEnd> new_channel_backed(std::uint64_t link_id,
                                                            const PublicKey& peer,
                                                            std::uint64_t server_id,
                                                            std::optional<ContactHello> hello,
                                                            QueueSender<NetEvent> events);

  ~PeerLink();
  PeerLink(const PeerLink&) = delete;
  PeerLink& operator=(const PeerLink&) = delete;

  std::uint64_t link_id() const { return link_id_; }
  const PublicKey& peer_key() const { return peer_; }
  std::uint64_t server_id() const { return server_id_; }
  bool no_card() const { return no_card_; }
  // Set on a browser link whose negotiated video codec is VP8; false on native links.
  bool vp8() const { return vp8_; }

  // Queues one control packet. False, with the link ended, when its encoding exceeds
  // kMaxControlPacketBytes or the control queue is full or no longer read: a native link is
  // closed with kControlQueueFullCode and kControlQueueFullReason, a browser link marked dead.
  // On a browser link a KeyFrameRequest never reaches the data channel: the session asks the
  // browser for a key frame instead, and the result is true.
  bool send_control(const ControlPacket& packet);
  // The same for a packet already encoded (never a KeyFrameRequest, which a browser link
  // answers on its own): the sharer of a file reads each part straight into its packet.
  bool send_encoded_control(Bytes encoded);

  // Sends one encoded VoicePacket: a datagram on a native link, the voice queue on a browser
  // link. Dropped without a word when it cannot go.
  void send_media(Bytes voice_packet);

  // Queues one encoded video frame. False when it is larger than kMaxControlPacketBytes or the
  // video queue is full or no longer read; the link stays open either way.
  bool send_raw(Bytes frame);

  // False once the link has ended, whoever ended it.
  bool is_open() const;

 private:
  friend class ChannelLinkEnd;
  struct Private {};

  struct QuicBacking {
    std::shared_ptr<LinkConnection> connection;
    QueueSender<Bytes> control;
    QueueSender<Bytes> raw;
  };
  struct ChannelBacking {
    QueueSender<Bytes> control;
    QueueSender<Bytes> voice;
    QueueSender<Bytes> video;
    std::shared_ptr<std::atomic<bool>> key_frame_wanted;
    std::shared_ptr<std::atomic<bool>> alive;
    std::shared_ptr<WakeSignal> wake;
  };

 public:
  // Use the factories; the tag keeps this constructor theirs.
  PeerLink(Private, std::uint64_t link_id, const PublicKey& peer, std::uint64_t server_id,
           bool no_card, std::variant<QuicBacking, ChannelBacking> backing);

 private:
  void end_native_link();

  const std::uint64_t link_id_;
  const PublicKey peer_;
  const std::uint64_t server_id_;
  const bool no_card_;
  bool vp8_ = false;
  // Set when this link closed its own connection, so is_open answers false at once even when
  // the connection carries out the close a little later on its own thread.
  std::atomic<bool> closed_here_{false};
  std::variant<QuicBacking, ChannelBacking> backing_;
};

// The browser session's end of a data-channel link.
class ChannelLinkEnd {
 public:
  ~ChannelLinkEnd();
  ChannelLinkEnd(const ChannelLinkEnd&) = delete;
  ChannelLinkEnd& operator=(const ChannelLinkEnd&) = delete;

  std::uint64_t link_id() const { return link_id_; }

  // The next DataChannelFrame to write, or nothing when no control packet waits.
  std::optional<Bytes> next_outbound_chunk();

  // Takes one binary message received on the data channel. A completed packet goes to the node
  // as a Packet event. Errors end the session: kInvalidChunkFrame (also for any message before
  // the link was handed to the node), kInvalidChunkLength, the packet's decoding error,
  // kTrailingControlBytes, or kConnectionQueueFull when the node's queue refuses the packet.
  Status push_inbound_frame(ByteSpan message);

  // Hands the held link to the node as a LinkUp event, once: later calls do nothing. A refusal
  // drops the link and fails with kConnectionQueueFull.
  Status flush_held_packet();

  // Marks the held link as carrying VP8 video; only before it is handed over.
  void set_vp8(bool vp8);

  // What the session writes on the media tracks.
  QueueReceiver<Bytes>& voice_queue() { return voice_; }
  QueueReceiver<Bytes>& video_queue() { return video_; }
  // Whether the node asked for a key frame of the browser's video since the last call.
  bool take_key_frame_wanted() { return key_frame_wanted_->exchange(false); }

  // Notified on every send by the node and when the node drops the link.
  WakeSignal& wake_signal() { return *wake_; }
  // The alive flag shared with the link: the node clears it to end the session, the link
  // clears it when a control packet could not be queued.
  const std::shared_ptr<std::atomic<bool>>& alive_flag() const { return alive_; }
  bool alive() const { return alive_->load(); }
  // True once the node has dropped the link (after it was handed over).
  bool link_dropped() const { return control_.senders_gone(); }

  // The node's event queue, for the session's own single-shot events.
  QueueSender<NetEvent>& events() { return events_; }

 private:
  friend class PeerLink;
  ChannelLinkEnd() = default;  // PeerLink::new_channel_backed fills it in

  QueueReceiver<Bytes> control_;
  QueueReceiver<Bytes> voice_;
  QueueReceiver<Bytes> video_;
  ChunkSplitter outbound_;
  ChunkReassembler inbound_;
  std::unique_ptr<PeerLink> held_link_;
  std::optional<ContactHello> held_hello_;
  bool link_handed_over_ = false;
  std::shared_ptr<std::atomic<bool>> key_frame_wanted_;
  std::shared_ptr<std::atomic<bool>> alive_;
  std::shared_ptr<WakeSignal> wake_;
  std::uint64_t link_id_ = 0;
  QueueSender<NetEvent> events_;
};

}  // namespace qv
