// The node's tick: the event drain, the link walk, first contact and dropping links.
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "crypto/constant_time.h"
#include "node/node.h"
#include "store/channel_log.h"

namespace qv {

void Node::step() {
  const Instant start = clock_.now();
  drain_events(start);
  walk_links(start);
  const Instant now = clock_.now();
  if (now - last_maintenance_ >= kMaintenanceInterval) maintain(now);
}

void Node::drain_events(Instant start) {
  for (std::size_t handled = 0; handled < kMaxEventsPerStep; ++handled) {
    std::optional<NetEvent> event = transport_->events().try_pop();
    if (!event) return;
    if (Status result = handle_event(std::move(*event)); !result) {
      notices_.push_owned(std::move(result.error().message));
    }
    // The client's lock is held for the whole drain: whatever is left waits for the next tick.
    if (clock_.now() - start > kStepEventBudget) return;
  }
}

Status Node::handle_event(NetEvent event) {
  return std::visit(
      [&](auto& kind) -> Status {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, NetEvent::LinkUp>) {
          return register_link(std::move(kind));
        } else if constexpr (std::is_same_v<Kind, NetEvent::Packet>) {
          if (!kind.packet) return {};
          Status handled = handle_packet(kind.link_id, *kind.packet);
          if (handled) return {};
          // The peer hears why; a link that never became a member's is not worth keeping.
          const auto link = links_.find(kind.link_id);
          if (link == links_.end()) return {};
          link->second.link->send_control(ControlPacket::Error{handled.error().message});
          if (!link->second.member) drop_link(kind.link_id);
          return {};
        } else if constexpr (std::is_same_v<Kind, NetEvent::Closed>) {
          drop_link(kind.link_id);
          return {};
        } else if constexpr (std::is_same_v<Kind, NetEvent::DialFailed>) {
          handle_dial_failed(kind);
          return {};
        } else {
          // Browser sessions, media and key-frame requests belong to calls and streams, which
          // this device does not hold yet: there is nothing for these events to act on.
          return {};
        }
      },
      event.value);
}

Status Node::register_link(NetEvent::LinkUp up) {
  if (!up.link) return {};
  const std::uint64_t id = up.link->link_id();
  LinkState state;
  state.server_id = up.link->server_id();
  state.peer = up.link->peer_key();
  state.link = std::move(up.link);
  const Instant now = clock_.now();
  state.opened_at = now;
  state.last_packet_at = now;
  dialing_.erase(DialKey{state.server_id, state.peer});
  links_.erase(id);
  links_.emplace(id, std::move(state));
  if (Status greeted = greet_link(id, up.hello); !greeted) {
    // A refused first contact is the caller's concern, not our user's: it hears why.
    if (const auto link = links_.find(id); link != links_.end()) {
      link->second.link->send_control(ControlPacket::Error{greeted.error().message});
      drop_link(id);
    }
  }
  return {};
}

void Node::handle_dial_failed(const NetEvent::DialFailed& failed) {
  const DialKey key{failed.server_id, failed.device_key};
  const Instant now = clock_.now();
  dialing_.erase(key);
  retry_at_[key] = now + kDialRetryAfterFailure;
  recent_dials_[key] = now;
  join_dial_ended(failed.server_id, failed.device_key);
}

void Node::walk_links(Instant start) {
  std::vector<std::uint64_t> drop;
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::vector<std::uint64_t>>> offers;
  for (auto& [id, link] : links_) {
    const std::optional<Instant> waiting = link.awaiting_ids ? link.awaiting_ids : link.opened_at;
    if (waiting) {
      if (start - *waiting > kReplyTimeout) drop.push_back(id);
      continue;
    }
    if (link.next_page_at && start < *link.next_page_at) continue;
    if (!link.sync_queue.empty()) {
      const std::uint64_t channel = link.sync_queue.front();
      const auto server = servers_.find(link.server_id);
      const bool viewable =
          server != servers_.end() &&
          server->second.policy.can_in_channel(link.peer, channel, VIEW_CHANNELS, clock_) &&
          server->second.policy.can_in_channel(device_public_key(), channel, VIEW_CHANNELS, clock_);
      if (!viewable) {
        link.sync_queue.pop_front();
        link.cached_summary.reset();
        continue;
      }
      ControlPacket::HistoryRequest request;
      request.channel = channel;
      if (link.page_cursor) {
        request.before = link.page_cursor;
      } else {
        if (!link.cached_summary) {
          auto summary = log_summary(store_, link.server_id, channel);
          if (!summary) {
            notices_.push_owned(std::move(summary.error().message));
            break;
          }
          link.cached_summary = *summary;
        }
        request.summary = link.cached_summary;
      }
      if (link.link->send_control(request)) {
        link.awaiting_ids = start;
        link.next_page_at.reset();
      }
      continue;
    }
    if (link.pending_offer) {
      offers.emplace_back(id, link.server_id, std::move(*link.pending_offer));
      link.pending_offer.reset();
    }
  }
  for (const std::uint64_t id : drop) drop_link(id);
  for (auto& [source, server, channels] : offers) {
    const ControlPacket packet(ControlPacket::SyncChannels{std::move(channels)});
    for (auto& [id, link] : links_) {
      if (id != source && link.server_id == server && link.member) link.link->send_control(packet);
    }
  }
}

void Node::drop_link(std::uint64_t link_id) {
  const auto found = links_.find(link_id);
  if (found == links_.end()) return;
  const std::uint64_t server = found->second.server_id;
  const PublicKey peer = found->second.peer;
  const std::optional<std::uint64_t> join = join_waiting_on(found->second);
  links_.erase(found);
  if (join) join_link_closed(*join);
  // The peer stays shown as present while another link of the server still reaches it.
  bool still_linked = false;
  for (const auto& [id, link] : links_) {
    still_linked =
        still_linked || (link.server_id == server && link.peer == peer && link.confirmed);
  }
  if (!still_linked) {
    if (const auto state = servers_.find(server); state != servers_.end()) {
      state->second.presences.erase(peer);
    }
  }
  revalidate_media_permissions();
  note_change();
}

}  // namespace qv
