// Presences: the one this device announces to each member, and those the members announce.
//
// A presence names a voice channel and a stream. Whether a peer may learn them depends on both
// sides' rights in that channel: the viewer must be able to see it, and the member must be
// allowed to be there. The filter (visible_media_presence) is applied to every presence we
// receive, to our own before it goes to each peer, and again to every stored presence when a
// new policy arrives, so that a revoked right stops showing at once.
//
// Owns: the away flag and when a delayed announcement is due; per link, the presence the peer
// was last told (LinkState::presence). The members' presences live with their server
// (ServerState::presences), where only this part writes them. Our seat in voice is read from
// the voice part, our broadcast and what we watch from the streams part.
//
// Thread-safety: the filter is a pure function apart from the Clock it reads; the rest has
// none of its own and is used behind the client's lock, as the node is.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "crypto/public_key.h"
#include "model/control_packet.h"
#include "model/signed_policy.h"
#include "node/link_state.h"
#include "node/node_context.h"
#include "node/streams.h"
#include "node/voice.h"
#include "platform/clock.h"
#include "platform/result.h"

namespace qv {

// A delayed announcement waits this long at least, so that a burst of changes goes out as one.
inline constexpr std::chrono::seconds kPresenceDelay{3};

// The presence of `member` reduced to what `viewer` may see under `policy`: the voice channel
// only when it is a voice channel the viewer may view and the member may join; the stream only
// when the viewer may watch streams and the member may go live in the stream's channel.
Presence visible_media_presence(const SignedPolicy& policy, const PublicKey& viewer,
                                const PublicKey& member, Presence presence, Clock& clock);

class Presences {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  Presences(NodeContext& context, const Voice& voice, const Streams& streams, bool away)
      : context_(context), voice_(voice), streams_(streams), away_(away) {}
  Presences(const Presences&) = delete;
  Presences& operator=(const Presences&) = delete;

  // Tells every confirmed link our presence as its peer may see it, where that changed.
  void announce();
  // Announces at the first maintenance pass more than kPresenceDelay from now.
  void schedule();
  // The maintenance pass's turn: the scheduled announcement, once it is due.
  void maintain(Instant now);

  Status set_away(bool away);
  bool away() const { return away_; }

  // Keeps what the peer of `link` announced, as far as we may see it.
  Status receive(const LinkState& link, const ControlPacket::Presence& packet);
  // A peer whose link went into service starts with an empty presence.
  void peer_confirmed(ServerState& state, const PublicKey& peer);
  // A peer stays shown as present while another confirmed link of the server still reaches it.
  void peer_unlinked(std::uint64_t server, const PublicKey& peer);
  // Drops the presences of former members and reduces the rest under the server's new policy.
  void reduce(ServerState& state);

 private:
  Presence own_presence_for(std::uint64_t server) const;

  NodeContext& context_;
  const Voice& voice_;
  const Streams& streams_;
  bool away_ = false;
  std::optional<Instant> due_;
};

}  // namespace qv
