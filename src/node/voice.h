// Voice: where this device sits in voice, whether it is muted or deafened, and the voice frames
// going out to the channel's members and coming in from them.
//
// Owns: the voice seat (a voice channel of one server, or none), the mute and deafen flags, and
// the ring of received voice frames waiting for the audio engine. The seat is checked against
// the policy when it is taken and again whenever rights may have changed (revalidate); the
// audio itself is the media engine's. What the members see of the seat goes out with our
// presence (presence.h), which the node announces after every change made here.
//
// Voice frames are checked on both ends: we send only while we may speak, and only to members
// who sit in our channel, hear and may join it; we keep only frames from members who sit in our
// channel unmuted and may speak there. Whatever fails a check is dropped without a word, since
// a late or refused voice frame is worth nothing to anyone. The ring keeps the newest
// kReceivedVoiceCapacity frames, so a stalled engine costs bounded memory; joining, leaving and
// deafening empty it, so that nothing heard before plays later.
//
// Thread-safety: none of its own; used behind the client's lock, as the node is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "crypto/public_key.h"
#include "model/media_packets.h"
#include "node/link_state.h"
#include "node/node_context.h"
#include "platform/bytes.h"
#include "platform/result.h"

namespace qv {

inline constexpr std::size_t kReceivedVoiceCapacity = 96;

struct VoiceSeat {
  std::uint64_t server = 0;
  std::uint64_t channel = 0;
  friend bool operator==(const VoiceSeat&, const VoiceSeat&) = default;
};

// One received voice frame and the device that sent it.
struct HeardVoice {
  PublicKey peer;
  VoicePacket packet;
};

class Voice {
 public:
  explicit Voice(NodeContext& context) : context_(context) {}
  Voice(const Voice&) = delete;
  Voice& operator=(const Voice&) = delete;

  // Takes the seat `target` (a voice channel we may join), or leaves voice with none.
  Status join(std::optional<VoiceSeat> target);
  void set_mute_deafen(bool muted, bool deafened);
  // Leaves the seat when its channel is gone or we may no longer join it. Says nothing: the
  // caller announces the change together with whatever else it changed.
  void revalidate();

  // Sends one encoded frame to every member who sits in our channel and may hear it, each over
  // its usable link; nothing goes out unless we sit in voice, unmuted and undeafened, and may
  // join and speak there, or when the payload is empty or over kMaxVoicePayload.
  void send(std::uint32_t sequence, ByteSpan payload);
  // Keeps a frame that arrived on `link` when its sender may be heard in our channel.
  void receive(const LinkState& link, VoicePacket packet);
  // The oldest received frame not yet taken; none when the ring is empty.
  std::optional<HeardVoice> take_received();
  std::size_t received_count() const { return received_.size(); }

  const std::optional<VoiceSeat>& seat() const { return seat_; }
  bool muted() const { return muted_; }
  bool deafened() const { return deafened_; }

 private:
  bool may_speak(const PublicKey& device, const VoiceSeat& seat) const;
  // Tells the transport whose voice datagrams to let through: the other members of the seat's
  // server while we sit in voice and hear, nobody otherwise. Runs after every change of the
  // seat, the flags or the rights; the transport hears only when the list changed.
  void want_voice_from_members();

  NodeContext& context_;
  std::optional<VoiceSeat> seat_;
  bool muted_ = false;
  bool deafened_ = false;
  std::deque<HeardVoice> received_;
  std::vector<PublicKey> voice_peers_;  // the list the transport has, sorted
};

}  // namespace qv
