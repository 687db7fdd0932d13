// The node's tick: the event drain, the link walk, a link coming up and a link going.
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "node/browser_media.h"
#include "node/node.h"

namespace qv {
namespace {

constexpr std::string_view kCouldNotExchangeDetails = "Could not exchange encrypted connection details";
constexpr std::string_view kBrowserCouldNotConnect =
    "Browser could not connect. Make sure both devices have a direct route.";

}  // namespace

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
          LinkState* link = links_.find(kind.link_id);
          if (!link) return {};
          link->link->send_control(ControlPacket::Error{handled.error().message});
          if (!link->member) drop_link(kind.link_id);
          return {};
        } else if constexpr (std::is_same_v<Kind, NetEvent::Closed>) {
          drop_link(kind.link_id);
          return {};
        } else if constexpr (std::is_same_v<Kind, NetEvent::DialFailed>) {
          handle_dial_failed(kind);
          return {};
        } else if constexpr (std::is_same_v<Kind, NetEvent::Voice>) {
          if (const LinkState* link = links_.find(kind.link_id)) {
            voice_.receive(*link, std::move(kind.packet));
          }
          return {};
        } else if constexpr (std::is_same_v<Kind, NetEvent::Video>) {
          if (const LinkState* link = links_.find(kind.link_id)) {
            streams_.receive_video(*link, std::move(kind.packet));
          }
          return {};
        } else if constexpr (std::is_same_v<Kind, NetEvent::BrowserVoice>) {
          receive_browser_voice(links_, servers_, voice_, std::move(kind));
          return {};
        } else if constexpr (std::is_same_v<Kind, NetEvent::BrowserVideo>) {
          if (const LinkState* link = links_.find(kind.link_id)) {
            streams_.receive_browser_video(*link, std::move(kind));
          }
          return {};
        } else if constexpr (std::is_same_v<Kind, NetEvent::KeyFrameWanted>) {
          if (LinkState* link = links_.find(kind.link_id)) streams_.keyframe_wanted(*link);
          return {};
        } else if constexpr (std::is_same_v<Kind, NetEvent::BrowserAnswer>) {
          if (!send_call_introduction(kind.link_id, IntroductionBody::Answer{std::move(kind.sdp)})) {
            fail_pending_call(kind.link_id, kCouldNotExchangeDetails);
          }
          return {};
        } else if constexpr (std::is_same_v<Kind, NetEvent::BrowserFailed>) {
          fail_pending_call(kind.link_id, kBrowserCouldNotConnect);
          // The event names a browser session's own link: one that came up (and so has no
          // call left) goes too.
          drop_link(kind.link_id);
          return {};
        } else {
          return {};  // a browser's voice is not taken here
        }
      },
      event.value);
}

Status Node::register_link(NetEvent::LinkUp up) {
  if (!up.link) return {};
  const std::uint64_t id = up.link->link_id();
  // A browser session's link answers the call it shares its identifier with.
  if (const PendingCall* call = calls_.find(id); call && call->purpose == CallPurpose::BrowserSession) {
    calls_.take(id);
  }
  LinkState state;
  state.server_id = up.link->server_id();
  state.peer = up.link->peer_key();
  state.link = std::move(up.link);
  const Instant now = clock_.now();
  state.opened_at = now;
  state.last_packet_at = now;
  state.dialed_here = !up.hello;
  dialer_.link_up(state.server_id, state.peer);
  links_.replace(id, std::move(state));
  if (Status greeted = greet_link(id, up.hello); !greeted) {
    // A refused first contact is the caller's concern, not our user's: it hears why.
    if (LinkState* link = links_.find(id)) {
      link->link->send_control(ControlPacket::Error{greeted.error().message});
      drop_link(id);
    }
  }
  return {};
}

void Node::handle_dial_failed(const NetEvent::DialFailed& failed) {
  dialer_.dial_failed(failed);
  // An owner we could not dial may still be asked through the mailbox.
  if (request_membership(failed.server_id, failed.device_key)) return;
  membership_.join_dial_ended(failed.server_id, failed.device_key, failed.reason);
}

void Node::walk_links(Instant start) {
  settle_retired_links(start);
  std::vector<std::uint64_t> overdue;
  std::vector<HistorySync::Offer> offers;
  for (auto& [id, link] : links_) {
    // The peer owes us an answer, to our history request or, on a link still in its welcome
    // exchange, the welcome itself: nothing else goes out on the link until it comes.
    std::optional<Instant> waiting = history_.request_out_since(link);
    if (!waiting) waiting = link.opened_at;
    if (waiting) {
      if (start - *waiting > kReplyTimeout) overdue.push_back(id);
      continue;
    }
    if (link.retired_at) continue;  // its history exchange went to the link that took over
    if (!history_.walk(id, link, start, offers)) break;
  }
  for (const std::uint64_t id : overdue) drop_link(id);
  history_.send_offers(std::move(offers));
}

void Node::drop_link(std::uint64_t link_id) {
  const LinkState* found = links_.find(link_id);
  if (!found) return;
  const std::uint64_t server = found->server_id;
  const PublicKey peer = found->peer;
  const std::optional<std::uint64_t> join = membership_.join_waiting_on(*found);
  streams_.link_dropped(*found);
  links_.erase(link_id);
  if (join) membership_.join_link_closed(*join);
  presences_.peer_unlinked(server, peer);
  revalidate_media_permissions();
  note_change();
}

}  // namespace qv
