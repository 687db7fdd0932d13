// Joining a server with an invitation, on the joining device, and taking in every policy a
// peer or the owner sends afterwards.
//
// A join is a dial of the owner's addresses that introduces us with our card and the
// invitation's ticket. It ends well when the owner's welcome brings a policy that names us, and
// badly when the link closes first, the dial gives up, or the owner tells us why not.
#include <algorithm>
#include <utility>

#include "crypto/constant_time.h"
#include "node/node.h"

namespace qv {
namespace {

constexpr std::size_t kMaxPendingJoins = 4;
constexpr std::string_view kJoinLinkClosed = "Couldn’t join. The other device closed the connection.";
constexpr std::string_view kNoDirectConnection =
    "Could not connect directly. Check the owner is online and both devices can reach each other.";

bool all_zero(const Bytes32& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

Status Node::join_with_invite(std::string_view text) {
  QV_TRY(Invite invite, parse_invite(text, clock_));
  const std::uint64_t server = invite.server_id;
  if (constant_time_equal(invite.owner.bytes, device_public_key().bytes) ||
      servers_.count(server) != 0) {
    return fail("You are already in this server");
  }
  if (pending_joins_.size() >= kMaxPendingJoins || pending_joins_.count(server) != 0) {
    return fail("A join is already in progress");
  }
  ContactHello join_card{own_contact_card(server), invite.token};
  QV_CHECK(start_call(invite.owner, invite.addresses, invite.rendezvous_key, std::move(join_card)));
  pending_joins_.emplace(server, PendingJoin{std::move(invite), clock_.now()});
  note_change();
  return {};
}

Status Node::start_call(const PublicKey& owner, std::vector<SocketAddress> addresses,
                        const Bytes32& rendezvous_key, ContactHello join_card) {
  if (!addresses.empty()) {
    const std::uint64_t server = join_card.contact.card.server_id;
    transport_->dial(owner, std::move(addresses), server, std::move(join_card));
    return {};
  }
  if (all_zero(rendezvous_key)) return fail("Ask the owner for a new browser invitation");
  // A call through the mailbox's signals is the only way to an owner without addresses, and
  // this device cannot place one yet: say so rather than wait for nothing.
  return fail(std::string(kNoDirectConnection));
}

std::optional<std::uint64_t> Node::join_waiting_on(const LinkState& link) const {
  if (link.confirmed || !link.awaiting_welcome) return std::nullopt;
  const auto join = pending_joins_.find(link.server_id);
  if (join == pending_joins_.end()) return std::nullopt;
  if (!constant_time_equal(join->second.invite.owner.bytes, link.peer.bytes)) return std::nullopt;
  return link.server_id;
}

void Node::end_join(std::uint64_t server, std::string_view notice) {
  if (pending_joins_.erase(server) == 0) return;
  notices_.push(notice);
  note_change();
}

void Node::join_link_closed(std::uint64_t server) { end_join(server, kJoinLinkClosed); }

void Node::join_dial_ended(std::uint64_t server, const PublicKey& peer) {
  const auto join = pending_joins_.find(server);
  if (join == pending_joins_.end()) return;
  if (!constant_time_equal(join->second.invite.owner.bytes, peer.bytes)) return;
  // A link that came up after all is still being greeted: the join waits on it instead.
  for (const auto& [id, link] : links_) {
    if (join_waiting_on(link)) return;
  }
  end_join(server, kNoDirectConnection);
}

void Node::complete_join(std::uint64_t server) {
  if (pending_joins_.erase(server) == 0) return;
  if (Status published = publish_contact_card(server); !published) {
    notices_.push_owned(std::move(published.error().message));
  }
  just_joined_ = server;
  note_change();
}

Status Node::receive_policy(const SignedPolicy& received, const PublicKey& sender,
                            std::uint64_t server) {
  const auto known = servers_.find(server);
  if (known != servers_.end()) {
    const SignedPolicy& stored = known->second.policy;
    if (received.policy.server_id == stored.policy.server_id &&
        received.policy.owner == stored.policy.owner) {
      if (received.policy.revision < stored.policy.revision) return {};
      if (received.policy == stored.policy && received.signature == stored.signature) {
        const bool nothing_new = std::all_of(
            received.channels.begin(), received.channels.end(), [&](const ChannelRecord& r) {
              return stored.channel_record(r.channel.id) != nullptr;
            });
        if (nothing_new) return {};
      }
    }
  }

  PublicKey expected_owner;
  if (known != servers_.end()) {
    expected_owner = known->second.owner();
  } else if (const auto join = pending_joins_.find(server); join != pending_joins_.end()) {
    expected_owner = join->second.invite.owner;
  } else {
    return fail("Unexpected server");
  }
  QV_CHECK(received.verify(expected_owner, server, device_public_key()));

  SignedPolicy policy = received;
  if (known != servers_.end() &&
      policy.policy.revision == known->second.policy.policy.revision) {
    const SignedPolicy& stored = known->second.policy;
    if (policy.policy != stored.policy || policy.signature != stored.signature) {
      return fail("Conflicting server revision");
    }
    // The same revision with channels we were not shown yet: the owner's copy for us came
    // in parts, or another member passed on what it may see.
    std::erase_if(policy.channels, [&](const ChannelRecord& record) {
      return stored.channel_record(record.channel.id) != nullptr;
    });
    if (policy.channels.empty()) return {};
    policy.channels.insert(policy.channels.end(), stored.channels.begin(), stored.channels.end());
    std::sort(policy.channels.begin(), policy.channels.end(),
              [](const ChannelRecord& a, const ChannelRecord& b) {
                return std::pair(a.channel.position, a.channel.id) <
                       std::pair(b.channel.position, b.channel.id);
              });
    QV_CHECK(policy.verify(expected_owner, server, device_public_key()));
  }

  const bool listed = policy.policy.members.count(device_public_key()) != 0;
  if (known == servers_.end()) {
    if (!constant_time_equal(sender.bytes, expected_owner.bytes) || !listed) {
      return fail("Invite was not accepted");
    }
  } else if (!listed) {
    QV_CHECK(forget_server(server));
    notices_.push("You are no longer a member of that server");
    return {};
  }
  if (!policy.policy.mailbox_url || *policy.policy.mailbox_url != mailbox_base_url_) {
    return fail("This server needs an updated owner using the same Quorveline service");
  }
  return apply_owner_policy(policy);
}

}  // namespace qv
