// ServerState: the live state of one server this device belongs to.
//
// The signed policy is what every check reads; the member cards are the latest signed card of
// each current member (our own included), which is how we dial them and show their names; the
// presences are what each connected member last told us, already reduced to what it may show.
//
// Thread-safety: owned by the Node and reached by its parts through their context
// (node_context.h), behind the client's lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "crypto/public_key.h"
#include "model/community.h"
#include "model/contact_card.h"
#include "model/control_packet.h"
#include "model/signed_policy.h"

namespace qv {

inline constexpr std::string_view kFormerMember = "Former member";

struct ServerState {
  SignedPolicy policy;
  std::map<PublicKey, SignedContactCard> cards;
  std::map<PublicKey, Presence> presences;

  std::uint64_t id() const { return policy.policy.server_id; }
  const PublicKey& owner() const { return policy.policy.owner; }
  bool is_member(const PublicKey& key) const { return policy.policy.members.count(key) != 0; }

  // The member's card when we hold one, else its record in the policy; none for a stranger.
  using MemberLookup = std::variant<const SignedContactCard*, const Member*>;
  std::optional<MemberLookup> find_member(const PublicKey& key) const;

  // The name to show for a device: its card's, else the policy's, else kFormerMember.
  std::string member_name(const PublicKey& key) const;
};

// The servers the profile belongs to, by identifier.
using ServerMap = std::map<std::uint64_t, ServerState>;

// Whether each identifier is greater than the one before it, bytewise (the order of two
// big-endian u64 halves).
bool ids_strictly_ascending(const std::vector<Id16>& ids);

}  // namespace qv
