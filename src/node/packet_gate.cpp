// What every packet passes before its kind is acted on: the flood meter, then the checks that
// tie it to a confirmed link of a known server and a member; and the dispatch by kind.
#include <type_traits>
#include <utility>
#include <variant>

#include "crypto/constant_time.h"
#include "model/text_rules.h"
#include "node/file_transfer.h"
#include "node/history.h"
#include "node/node.h"
#include "node/presence.h"

namespace qv {
namespace {

constexpr std::size_t kMaxShownErrorBytes = 300;
constexpr std::size_t kMaxContactsPerPacket = 128;
constexpr std::size_t kMaxStreamTitleChars = 80;

}  // namespace

Status Node::handle_packet(std::uint64_t link_id, const ControlPacket& packet) {
  const auto found = links_.find(link_id);
  if (found == links_.end()) return {};
  LinkState& link = found->second;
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

  if (!link.confirmed) return fail("Handshake incomplete");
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
  const LinkState& link = links_.at(link_id);
  const std::uint64_t server_id = link.server_id;
  const auto server = servers_.find(server_id);
  const bool from_owner = server != servers_.end() &&
                          constant_time_equal(link.peer.bytes, server->second.owner().bytes);
  if (error.message.size() <= kMaxShownErrorBytes &&
      (pending_joins_.count(server_id) != 0 || from_owner)) {
    notices_.push(error.message);
  }
  // Only the owner we dialled, on the link we dialled it for, can call a join off: anyone
  // else's word would let a stranger cancel joins it never took part in.
  if (join_waiting_on(link)) {
    pending_joins_.erase(server_id);
    note_change();
    drop_link(link_id);
  }
  return {};
}

Status Node::handle_welcome(std::uint64_t link_id, const ControlPacket::Welcome& welcome) {
  LinkState& link = links_.at(link_id);
  if (link.confirmed || !link.awaiting_welcome ||
      !constant_time_equal(link.peer.bytes, welcome.card.card.device_key.bytes)) {
    return fail("Unexpected welcome");
  }
  const std::uint64_t server = link.server_id;
  const PublicKey peer = link.peer;
  QV_CHECK(ContactCard::verify(welcome.card, server, clock_));
  QV_CHECK(receive_policy(welcome.policy, peer, server));
  QV_CHECK(store_member_card(server, welcome.card));
  complete_join(server);
  const auto still = links_.find(link_id);
  if (still == links_.end()) return {};
  const auto state = servers_.find(server);
  if (state == servers_.end()) return {};
  const SignedPolicy& ours = state->second.policy;
  if (ours.policy.revision > welcome.policy.policy.revision) {
    still->second.link->send_control(ControlPacket::Policy{channel_grants_for(ours, peer)});
  }
  return confirm_link(link_id);
}

// One call per kind. The history, live-entry and file kinds have their own handlers
// (history.h, file_transfer.h); watching streams and key frames come with streams.
Status Node::handle_member_packet(std::uint64_t link_id, const ControlPacket& packet) {
  LinkState& link = links_.at(link_id);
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
          return handle_presence(link, kind);
        } else if constexpr (std::is_same_v<Kind, ControlPacket::Action>) {
          if (!is_owner(servers_.at(server))) return fail("Not the owner");
          return apply_owner_action(server, peer, kind.action);
        } else if constexpr (std::is_same_v<Kind, ControlPacket::InviteRequest>) {
          QV_TRY(std::string code, issue_invite(server, peer, kind.uses, kind.lifetime_hours));
          link.link->send_control(ControlPacket::InviteReply{std::move(code)});
          return {};
        } else if constexpr (std::is_same_v<Kind, ControlPacket::InviteReply>) {
          return accept_invite_reply(server, peer, kind.code);
        } else if constexpr (std::is_same_v<Kind, ControlPacket::HistoryRequest>) {
          return handle_history_request(*this, link_id, kind);
        } else if constexpr (std::is_same_v<Kind, ControlPacket::HaveIds>) {
          return handle_have_ids(*this, link_id, kind);
        } else if constexpr (std::is_same_v<Kind, ControlPacket::HistoryPage>) {
          return handle_history_page(*this, link_id, kind);
        } else if constexpr (std::is_same_v<Kind, ControlPacket::SyncChannels>) {
          return handle_channel_list(*this, link_id, kind);
        } else if constexpr (std::is_same_v<Kind, ControlPacket::EntryRequest>) {
          return handle_entry_request(*this, link_id, kind);
        } else if constexpr (std::is_same_v<Kind, ControlPacket::ChannelPacket>) {
          return handle_channel_packet(*this, link_id, kind);
        } else if constexpr (std::is_same_v<Kind, ControlPacket::FilePartRequest>) {
          return handle_file_part_request(*this, link_id, kind);
        } else if constexpr (std::is_same_v<Kind, ControlPacket::FilePart>) {
          return handle_file_part(*this, link_id, kind);
        } else {
          // The keep-alive (Noop) asks nothing; watch and key-frame requests are taken and
          // left until this device can broadcast.
          return {};
        }
      },
      packet.value);
}

Status Node::handle_policy(std::uint64_t link_id, const ControlPacket::Policy& packet) {
  const LinkState& link = links_.at(link_id);
  const std::uint64_t server = link.server_id;
  const PublicKey peer = link.peer;
  const SignedPolicy& before = servers_.at(server).policy;
  const std::uint64_t revision = before.policy.revision;
  const std::size_t channels = before.channels.size();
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
  const std::uint64_t server = links_.at(link_id).server_id;
  ControlPacket::Contacts changed;
  Status outcome;
  for (const SignedContactCard& card : contacts.cards) {
    auto stored = store_member_card(server, card);
    if (!stored) {
      outcome = tl::unexpected(stored.error());
      break;
    }
    if (*stored) changed.cards.push_back(card);
  }
  // What we learned before a bad card is still news to the others.
  if (!changed.cards.empty()) relay_to_server(server, changed, link_id);
  return outcome;
}

Status Node::handle_presence(LinkState& link, const ControlPacket::Presence& packet) {
  if (packet.presence.stream && !text_ok(packet.presence.stream->title, kMaxStreamTitleChars)) {
    return fail("Invalid stream");
  }
  ServerState& state = servers_.at(link.server_id);
  state.presences[link.peer] =
      visible_media_presence(state.policy, device_public_key(), link.peer, packet.presence, clock_);
  revalidate_media_permissions();
  note_change();
  return {};
}

}  // namespace qv
