// LinkState: the node's record of one peer link.
//
// One record per link the transport handed over, keyed by the link's identifier. A link is
// tied to one server and one peer device from the start (the transport knows both); it becomes
// confirmed once the welcome exchange put it into service, and only then may the peer ask
// anything of us beyond the welcome itself. The record also carries the history exchange in
// progress with that peer, the flood meter, and the presence we last told it.
//
// Thread-safety: owned by the Node, behind the client's lock.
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

// A served level of 255: this peer watches nothing of ours.
inline constexpr std::uint8_t kNotWatching = 0xFF;

struct OutstandingEntryRequest {
  std::uint64_t channel = 0;
  std::vector<Id16> ids;
  std::chrono::steady_clock::time_point sent_at;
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
  bool media = false;

  // The history exchange: channels still to compare with this peer, the front one in progress.
  std::deque<std::uint64_t> sync_queue;
  std::optional<Id16> cached_summary;  // of the front channel
  std::optional<Id16> page_cursor;
  std::optional<Instant> next_page_at;  // no history request before this
  std::optional<Instant> awaiting_ids;  // a history request is out since
  std::optional<Instant> opened_at;     // not yet confirmed, since
  std::optional<OutstandingEntryRequest> entry_request;
  // Channel identifiers to offer to the server's other members.
  std::optional<std::vector<std::uint64_t>> pending_offer;

  Instant last_packet_at{};
  FloodMeter flood;

  std::optional<Presence> last_sent_presence;

  std::uint64_t watched_stream = 0;
  std::uint8_t watch_quality = kNotWatching;
  bool viewer_changed = false;

  bool is_open() const { return link && link->is_open(); }
};

}  // namespace qv
