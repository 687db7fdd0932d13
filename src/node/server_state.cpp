/*
 * Looks up members by key, preferring the signed card to the policy's record, and checks the order
 * of identifier lists.
 */
#include "node/server_state.h"

namespace qv {

// The pointer leads into `cards` or `policy`, so it must not be kept across a change to either.
std::optional<ServerState::MemberLookup> ServerState::find_member(const PublicKey& key) const {
  if (auto card = cards.find(key); card != cards.end()) return MemberLookup(&card->second);
  const auto& members = policy.policy.members;
  if (auto member = members.find(key); member != members.end()) {
    return MemberLookup(&member->second);
  }
  return std::nullopt;
}

std::string ServerState::member_name(const PublicKey& key) const {
  const auto found = find_member(key);
  if (!found) return std::string(kFormerMember);
  if (const auto* card = std::get_if<const SignedContactCard*>(&*found)) {
    return (*card)->card.profile.display_name;
  }
  return std::get<const Member*>(*found)->profile.display_name;
}

bool ids_strictly_ascending(const std::vector<Id16>& ids) {
  // Starting at 1 lets empty and single-entry lists pass; equal neighbours fail, which rules out
  // duplicates.
  for (std::size_t i = 1; i < ids.size(); ++i) {
    if (!(ids[i - 1] < ids[i])) return false;
  }
  return true;
}

}  // namespace qv
