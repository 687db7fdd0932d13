// Policy::validate and Channel::validate: the limits a policy and its channels must keep before
// the owner signs them and whenever a member's device receives them, whoever produced the bytes.

#include "model/community.h"
#include "model/mailbox_url.h"
#include "model/text_rules.h"

namespace qv {

namespace {

constexpr std::size_t kMaxServerName = 48;
constexpr std::size_t kMaxMembers = 128;
constexpr std::size_t kMaxBans = 512;
constexpr std::size_t kMaxRoles = 48;
constexpr std::size_t kMaxRoleName = 32;
constexpr std::size_t kMaxBannedName = 32;
constexpr std::size_t kMaxChannelName = 40;
constexpr std::size_t kMaxTopic = 160;

}  // namespace

Status Policy::validate() const {
  if (mailbox_url) QV_CHECK(check_mailbox_base_url(*mailbox_url));

  if (revision == 0 || !text_ok(name, kMaxServerName)) {
    return fail("Choose a server name of 1–48 characters");
  }

  if (members.count(owner) == 0 || members.size() > kMaxMembers) return fail("Invalid member list");

  if (bans.size() > kMaxBans) return fail("Invalid ban list");
  for (const auto& [key, banned_name] : bans) {
    if (!text_ok(banned_name, kMaxBannedName)) return fail("Invalid ban list");
  }

  if (roles.size() > kMaxRoles || roles.count(kEveryoneRole) == 0) return fail("Invalid roles");
  for (const auto& [id, role] : roles) {
    if (id != role.id || !text_ok(role.name, kMaxRoleName) || role.permissions > ALL_PERMISSIONS) {
      return fail("Invalid role");
    }
  }

  for (const auto& [key, member] : members) {
    QV_CHECK(member.profile.validate());
    if (bans.count(key) != 0) return fail("Invalid membership");
    for (const std::uint64_t id : member.roles) {
      if (id == kEveryoneRole || roles.count(id) == 0) return fail("Invalid membership");
    }
  }
  return ok();
}

Status Channel::validate(const Policy& policy) const {
  if (id == 0 || !text_ok(name, kMaxChannelName)) return fail("Channel names need 1–40 characters");

  // Topics are free text: spaces at either end and bidirectional marks are allowed, controls
  // (line breaks among them) are not.
  if (scalar_count(topic) > kMaxTopic || has_control_characters(topic)) {
    return fail("Topics can be up to 160 characters");
  }

  for (const std::uint64_t role : roles) {
    if (policy.roles.count(role) == 0) return fail("Unknown channel member or role");
  }
  for (const PublicKey& key : members) {
    if (policy.members.count(key) == 0) return fail("Unknown channel member or role");
  }

  for (const auto& [role, o] : overrides) {
    if (policy.roles.count(role) == 0 || ((o.allow | o.deny) & ~CHANNEL_PERMISSIONS) != 0 ||
        (o.allow & o.deny) != 0) {
      return fail("Invalid channel permissions");
    }
  }
  return ok();
}

}  // namespace qv
