// LinkState: the node's record of one peer link, and what each part keeps per link.
//
// One record per link the transport handed over, keyed by the link's identifier (link_table.h).
// The record's own fields are the link as the transport gave it and the trust the node has in
// it: a link is tied to one server and one peer device from the start (the transport knows
// both); it becomes confirmed once the welcome exchange put it into service, and only then may
// the peer ask anything of us beyond the welcome itself. The node alone changes these fields
// (node_step.cpp, first_contact.cpp, packet_gate.cpp); the parts read them.
//
// What the parts keep per link sits in one sub-record each, and each part changes only its own:
//   sync      the history exchange in progress with the peer (history_sync.h)
//   presence  the presence we last told the peer (presence.h)
//   media     what the peer watches of ours and whether the link carries media (streams.h)
//
// Thread-safety: owned by the node's link table, behind the client's lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "crypto/public_key.h"
#include "model/control_packet.h"
#include "net/peer_link.h"
#include "node/flood_meter.h"
#include "platform/bytes.h"

namespace qv {

// A link that delivered a packet this recently counts as active: posts, file parts and owner
// requests go only to active links.
inline constexpr std::chrono::seconds kActiveWindow{8};

// A served level of 255: this peer watches nothing of ours.
inline constexpr std::uint8_t kNotWatching = 0xFF;

// The entries asked of the peer with an EntryRequest, and when.
struct OutstandingEntryRequest {
  std::uint64_t channel = 0;
  std::vector<Id16> ids;
  std::chrono::steady_clock::time_point sent_at;
};

// The history exchange with one peer (history_sync.h).
struct LinkSync {
  using Instant = std::chrono::steady_clock::time_point;

  // Channels still to compare with this peer; the front one is in progress.
  std::deque<std::uint64_t> queue;
  // Our log summary of the front channel, once computed.
  std::optional<Id16> summary;
  // The last identifier of the previous full page of the front channel: the next request pages
  // on from it. None on a channel's first page.
  std::optional<Id16> page_cursor;
  std::optional<Instant> next_page_at;  // no history request before this
  std::optional<Instant> awaiting_ids;  // a history request is out since
  std::optional<OutstandingEntryRequest> entry_request;
  // Channel identifiers to offer to the server's other members.
  std::optional<std::vector<std::uint64_t>> pending_offer;
};

// The presence exchange with one peer (presence.h).
struct LinkPresence {
  // What the peer was last told, so that an unchanged presence is not sent again.
  std::optional<Presence> last_sent;
};

// Media on one link, for the stream code.
struct LinkMedia {
  bool carries_media = false;
  std::uint64_t watched_stream = 0;
  std::uint8_t watch_quality = kNotWatching;
  bool viewer_changed = false;
  // A frame to this peer was refused: only a key frame can follow.
  bool waits_for_keyframe = false;
};

struct LinkState {
  using Instant = std::chrono::steady_clock::time_point;

  std::unique_ptr<PeerLink> link;
  std::uint64_t server_id = 0;
  PublicKey peer;

  // Set once the peer is known as a member of the server; a link without it is dropped after
  // any packet error, since nothing ties it to someone we know.
  bool member = false;
  // The one flag behind "ready", "confirmed" and "handshake complete": the welcome exchange is
  // done and the link is in service.
  bool confirmed = false;
  // This device dialled the link and waits for the peer's welcome on it.
  bool awaiting_welcome = false;
  // This device dialled the link (the peer greeted us rather than we it).
  bool dialed_here = false;
  // A second link to the same peer for the same server took over (doubled_links.cpp): nothing
  // of ours goes out on this one any more but the answers the peer asks for on it, what the
  // peer still sends on it is taken, and it is dropped once quiet. Neither confirmed nor a
  // member's while retired.
  std::optional<Instant> retired_at;
  // Retired as our second dial of the same peer: the peer keeps it in service and sends on it
  // what it sends on the other, so it is dropped without waiting for it to go quiet.
  bool retired_as_redial = false;
  std::optional<Instant> opened_at;  // not yet confirmed, since

  Instant last_packet_at{};
  FloodMeter flood;

  LinkSync sync;
  LinkPresence presence;
  LinkMedia media;

  bool is_open() const { return link && link->is_open(); }

  // Whether the link delivered a packet within kActiveWindow of `now`. A clock that reads
  // earlier than the last packet cannot measure the age, and such a link counts as active.
  bool recently_active(Instant now) const {
    return now < last_packet_at || now - last_packet_at < kActiveWindow;
  }
};

}  // namespace qv
