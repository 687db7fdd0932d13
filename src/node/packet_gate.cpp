// What every packet passes before its kind is acted on: the flood meter, then the checks that
// tie it to a confirmed link of a known server and a member; and the dispatch by kind to the
// part that handles it.
#include <type_traits>
#include <utility>
#include <variant>

#include "node/node.h"

namespace qv {
namespace {

constexpr std::size_t kMaxShownErrorBytes = 300;
constexpr std::size_t kMaxContactsPerPacket = 128;

}  // namespace

Status Node::handle_packet(std::uint64_t link_id, const ControlPacket& packet) {
  LinkState* found = links_.find(link_id);
  if (!found) return {};
  LinkState& link = *found;
  const Instant now = clock_.now();
  link.last_packet_at = now;
  if (!link.flood.admit(packet_cost(packet), now)) {
    drop_link(link_id);
    return {};
  }

  if (const auto* removed = packet.as<ControlPacket::Removed>()) {
    return handle_removed(link, *removed);
  }
  if (const auto* error = packet.as<ControlPacket::Error>()) return handle_error(link_id, *error);
  if (const auto* welcome = packet.as<ControlPacket::Welcome>()) {
    return handle_welcome(link_id, *welcome);
  }

  // A retired link was in service and its peer may not have retired it yet: what it still
  // sends there counts as much as on the link that took over.
  if (!link.confirmed && !link.retired_at) return fail("Handshake incomplete");
  const auto server = servers_.find(link.server_id);
  if (server == servers_.end()) return fail("Unknown server");
  if (!server->second.is_member(link.peer)) return fail("Not a member");
  return handle_member_packet(link_id, packet);
}

Status Node::handle_removed(LinkState& link, const ControlPacket::Removed& removed) {
  const auto server = servers_.find(link.server_id);
  if (server == servers_.end()) return fail("Server not found");
  const ServerState& state = server->second;
  const bool from_owner = constant_time_equal(link.peer.bytes, state.owner().bytes);
  if (!from_owner || removed.revision <= state.policy.policy.revision) {
    return fail("Unconfirmed removal");
  }
  // The link belongs to the server and goes with it.
  QV_CHECK(forget_server(link.server_id));
  notices_.push("The server owner removed this device");
  return {};
}

Status Node::handle_error(std::uint64_t link_id, const ControlPacket::Error& error) {
  const LinkState& link = *links_.find(link_id);
  const std::uint64_t server_id = link.server_id;
  const auto server = servers_.find(server_id);
  const bool from_owner = server != servers_.end() &&
                          constant_time_equal(link.peer.bytes, server->second.owner().bytes);
  if (error.message.size() <= kMaxShownErrorBytes &&
      (membership_.joining(server_id) || from_owner)) {
    notices_.push(error.message);
  }
  // Only the owner we dialled, on the link we dialled it for, can call a join off: anyone
  // else's word would let a stranger cancel joins it never took part in.
  if (membership_.join_waiting_on(link)) {
    membership_.cancel_join(server_id);
    drop_link(link_id);
  }
  return {};
}

// One call per kind, to the part that owns it.
Status Node::handle_member_packet(std::uint64_t link_id, const ControlPacket& packet) {
  LinkState& link = *links_.find(link_id);
  const std::uint64_t server = link.server_id;
  const PublicKey peer = link.peer;
  return std::visit(
      [&](const auto& kind) -> Status {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, ControlPacket::Policy>) {
          return handle_policy(link_id, kind);
        } else if constexpr (std::is_same_v<Kind, ControlPacket::Contacts>) {
          return handle_contacts(link_id, kind);
        } else if constexpr (std::is_same_v<Kind, ControlPacket::Presence>) {
          QV_CHECK(presences_.receive(link, kind));
          revalidate_media_permissions();
          // A watch that waited for this streamer resumes; if it cannot, the link goes and the
          // watch waits on.
          if (!streams_.presence_received(server, peer)) drop_link(link_id);
          note_change();
          return {};
        } else if constexpr (std::is_same_v<Kind, ControlPacket::Action>) {
          if (!is_owner(servers_.at(server))) return fail("Not the owner");
          return apply_owner_action(server, peer, kind.action);
        } else if constexpr (std::is_same_v<Kind, ControlPacket::InviteRequest>) {
          QV_TRY(std::string code,
                 membership_.issue_invite(server, peer, kind.uses, kind.lifetime_hours));
          link.link->send_control(ControlPacket::InviteReply{std::move(code)});
          return {};
        } else if constexpr (std::is_same_v<Kind, ControlPacket::InviteReply>) {
          return membership_.accept_invite_reply(server, peer, kind.code);
        } else if constexpr (std::is_same_v<Kind, ControlPacket::HistoryRequest>) {
          return history_.handle_history_request(link_id, kind);
        } else if constexpr (std::is_same_v<Kind, ControlPacket::HaveIds>) {
          return history_.handle_have_ids(link_id, kind);
        } else if constexpr (std::is_same_v<Kind, ControlPacket::HistoryPage>) {
          return history_.handle_history_page(link_id, kind);
        } else if constexpr (std::is_same_v<Kind, ControlPacket::SyncChannels>) {
          return history_.handle_sync_channels(link_id, kind);
        } else if constexpr (std::is_same_v<Kind, ControlPacket::EntryRequest>) {
          return history_.handle_entry_request(link_id, kind);
        } else if constexpr (std::is_same_v<Kind, ControlPacket::ChannelPacket>) {
          return history_.handle_channel_packet(link_id, kind);
        } else if constexpr (std::is_same_v<Kind, ControlPacket::FilePartRequest>) {
          return files_.handle_file_part_request(link_id, kind);
        } else if constexpr (std::is_same_v<Kind, ControlPacket::FilePart>) {
          return files_.handle_file_part(link_id, kind);
        } else if constexpr (std::is_same_v<Kind, ControlPacket::WatchRequest>) {
          return streams_.handle_watch_request(link, kind);
        } else if constexpr (std::is_same_v<Kind, ControlPacket::KeyFrameRequest>) {
          streams_.handle_keyframe_request(link, kind);
          return {};
        } else {
          // The keep-alive (Noop) asks nothing.
          return {};
        }
      },
      packet.value);
}

Status Node::handle_policy(std::uint64_t link_id, const ControlPacket::Policy& packet) {
  const LinkState& link = *links_.find(link_id);
  const std::uint64_t server = link.server_id;
  const PublicKey peer = link.peer;
  const SignedPolicy& before = servers_.at(server).policy;
  const std::uint64_t revision = before.policy.revision;
  const std::size_t channels = before.channels.size();
  // A member shows the owner its copy to ask for the current one (mailbox_step.h).
  if (is_owner(servers_.at(server))) {
    if (packet.policy.policy.revision <= revision && servers_.at(server).is_member(peer)) {
      links_.find(link_id)->link->send_control(
          ControlPacket::Policy{channel_grants_for(before, peer)});
    }
  }
  QV_CHECK(receive_policy(packet.policy, peer, server));
  const auto after = servers_.find(server);
  if (after != servers_.end() && (after->second.policy.policy.revision > revision ||
                                  after->second.policy.channels.size() > channels)) {
    resync_link(link_id);
  }
  return {};
}

Status Node::handle_contacts(std::uint64_t link_id, const ControlPacket::Contacts& contacts) {
  if (contacts.cards.size() > kMaxContactsPerPacket) return fail("Too many contacts");
  const std::uint64_t server = links_.find(link_id)->server_id;
  ControlPacket::Contacts changed;
  Status outcome;
  for (const SignedContactCard& card : contacts.cards) {
    auto stored = cards_.store_member_card(server, card);
    if (!stored) {
      outcome = tl::unexpected(stored.error());
      break;
    }
    if (*stored) changed.cards.push_back(card);
  }
  // What we learned before a bad card is still news to the others.
  if (!changed.cards.empty()) links_.send_to_server(server, changed, link_id);
  return outcome;
}

}  // namespace qv
