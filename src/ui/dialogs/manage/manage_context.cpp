/*
 * Derives from a server's policy what this device may do, and hands the pages' changes to the
 * sink. manage_gates answers for the server as a whole and manageable for one member. Neither
 * keeps its result, so a changed policy counts from the next call.
 */
#include "ui/dialogs/manage/manage_context.h"

#include "model/permissions.h"
#include "platform/bytes.h"

namespace qv {

ManageGates manage_gates(const Policy& policy, const PublicKey& self) {
  const auto has = [&](Permissions bits) { return policy.has_server_permission(self, bits); };
  ManageGates gates;
  gates.owner = policy.owner == self;
  gates.manage_server = has(MANAGE_SERVER);
  gates.invite = has(INVITE_MEMBERS);
  gates.kick = has(KICK_AND_TIME_OUT);
  gates.ban = has(BAN_AND_UNBAN);
  gates.manage_channels = has(MANAGE_CHANNELS);
  gates.manage_roles = has(MANAGE_ROLES);
  gates.administrator = has(ADMINISTRATOR);
  return gates;
}

bool manageable(const Policy& policy, const PublicKey& self, const PublicKey& member) {
  // Tested before ownership, so that the owner cannot manage itself either.
  if (member == self) return false;
  if (policy.owner == self) return true;
  if (member == policy.owner) return false;
  if (policy.has_server_permission(member, ADMINISTRATOR)) return false;
  const Permissions mine = server_permissions(policy, self);
  // Leaves the bits that the member has and self lacks: with 0b0110 for self and 0b0011 for the
  // member, 0b0001 remains and the answer is false.
  return (server_permissions(policy, member) & ~mine) == 0;
}

DialogOutcome ManageContext::submit(PolicyAction action) {
  if (Status taken = sink.change(std::move(action)); !taken) {
    return tl::unexpected(taken.error());
  }
  return DialogResult{true, true};
}


std::string short_device_id(const PublicKey& key) {
  return to_hex(ByteSpan(key.bytes.data(), 5));
}
std::string full_device_id(const PublicKey& key) { return to_hex(key.bytes); }

}  // namespace qv
