#include "model/permissions.h"

#include "crypto/constant_time.h"
#include "model/community.h"
#include "model/now.h"

namespace qv {

namespace {

bool is_owner(const Policy& policy, const PublicKey& key) {
  return constant_time_equal(policy.owner.bytes, key.bytes);
}

// The member's roles, then Everyone. An id that names no role adds nothing.
Permissions fold_role_permissions(const Policy& policy, const Member& member) {
  Permissions bits = 0;
  const auto add = [&](std::uint64_t id) {
    const auto role = policy.roles.find(id);
    if (role != policy.roles.end()) bits |= role->second.permissions;
  };
  for (const std::uint64_t id : member.roles) add(id);
  add(kEveryoneRole);
  return bits;
}

// Whether two ordered id sets share an element; a merge walk, so nothing is allocated.
bool share_an_id(const std::set<std::uint64_t>& a, const std::set<std::uint64_t>& b) {
  auto i = a.begin();
  auto j = b.begin();
  while (i != a.end() && j != b.end()) {
    if (*i == *j) return true;
    if (*i < *j) {
      ++i;
    } else {
      ++j;
    }
  }
  return false;
}

}  // namespace

Permissions server_permissions(const Policy& policy, const PublicKey& key) {
  if (is_owner(policy, key)) return ALL_PERMISSIONS;
  const auto member = policy.members.find(key);
  if (member == policy.members.end()) return 0;
  const Permissions bits = fold_role_permissions(policy, member->second);
  return (bits & ADMINISTRATOR) != 0 ? ALL_PERMISSIONS : bits;
}

Permissions channel_permissions(const Policy& policy, const PublicKey& key, const Channel& channel) {
  if (is_owner(policy, key)) return ALL_PERMISSIONS;
  const auto found = policy.members.find(key);
  if (found == policy.members.end()) return 0;
  const Member& member = found->second;

  Permissions bits = fold_role_permissions(policy, member);
  // Administrators see every channel with every bit: no gate or override applies to them.
  if ((bits & ADMINISTRATOR) != 0) return ALL_PERMISSIONS;

  if (channel.hidden && channel.members.count(key) == 0 && !share_an_id(member.roles, channel.roles)) {
    return 0;
  }

  const auto everyone = channel.overrides.find(kEveryoneRole);
  if (everyone != channel.overrides.end()) {
    bits = (bits & ~everyone->second.deny) | everyone->second.allow;
  }

  // The member's role overrides act together: an allow from one role beats a deny from another.
  Permissions allowed = 0;
  Permissions denied = 0;
  for (const std::uint64_t id : member.roles) {
    const auto o = channel.overrides.find(id);
    if (o == channel.overrides.end()) continue;
    allowed |= o->second.allow;
    denied |= o->second.deny;
  }
  bits = (bits & ~denied) | allowed;

  return (bits & VIEW_CHANNELS) != 0 ? bits : 0;
}

bool Policy::has_server_permission(const PublicKey& key, Permissions requested) const {
  return (requested & ~server_permissions(*this, key)) == 0;
}

bool Policy::can(const PublicKey& key, const Channel& channel, Permissions requested,
                 Clock& clock) const {
  if ((requested & ~TIMEOUT_PERMISSIONS) != 0) {
    const auto member = members.find(key);
    if (member != members.end() && member->second.timeout_until > now_ms(clock)) return false;
  }
  return (requested & ~channel_permissions(*this, key, channel)) == 0;
}

}  // namespace qv
