// Admitting a device that calls in with an invitation, on the owner's device.
//
// The ticket is checked before anything is signed, and spent in the same transaction that
// stores the policy naming the new member: a crash between the two can neither admit a device
// for free nor spend a use for nobody, and two callers racing for the last use cannot both get
// in.
#include "crypto/constant_time.h"
#include "model/admission.h"
#include "node/node.h"
#include "store/invites.h"

namespace qv {

Status Node::check_invite_digest(std::uint64_t server, const PublicKey& caller,
                                 const std::optional<Bytes32>& rendezvous_key,
                                 const ContactHello& join_card) {
  const ContactCard& card = join_card.contact.card;
  // A direct caller proved its key in the handshake and has no rendezvous key to compare; a
  // caller through signals named one.
  const bool same_rendezvous =
      !rendezvous_key || constant_time_equal(card.rendezvous_key, *rendezvous_key);
  if (!constant_time_equal(card.device_key.bytes, caller.bytes) || !same_rendezvous) {
    return fail("Contact belongs to another device");
  }
  QV_CHECK(ContactCard::verify(join_card.contact, server, clock_));
  if (!join_card.invite_secret) return fail(std::string(kInviteUnusable));
  QV_TRY(const bool usable, invite_usable(store_, server, *join_card.invite_secret, clock_));
  if (!usable) return fail(std::string(kInviteUnusable));
  return {};
}

Status Node::admit_contact(std::uint64_t server, const SignedContactCard& card,
                           const std::optional<Bytes24>& ticket) {
  const auto found = servers_.find(server);
  if (found == servers_.end()) return fail("Server not found");
  const PublicKey key = card.card.device_key;
  if (!found->second.is_member(key)) {
    if (!is_owner(found->second)) return fail("Invites must go to the owner");
    if (!ticket) return fail(std::string(kInviteUnusable));
    QV_TRY(const bool usable, invite_usable(store_, server, *ticket, clock_));
    if (!usable) return fail(std::string(kInviteUnusable));
    std::optional<OwnerKey> mailbox_key;
    if (found->second.policy.policy.mailbox_url) {
      QV_TRY(OwnerKey owner_key, owner_mailbox_key(server));
      mailbox_key = std::move(owner_key);
    }
    OwnerMailboxKey passed;
    if (mailbox_key) passed = OwnerMailboxKey(mailbox_key->key.span());
    QV_TRY(SignedPolicy next, admit(found->second.policy, device_key_, key, card.card.profile,
                                    passed, clock_, random_));
    QV_CHECK(apply_owner_policy(next, ticket));
  }
  QV_TRY(const bool changed, store_member_card(server, card));
  if (changed) {
    const ControlPacket packet(ControlPacket::Contacts{{card}});
    for (auto& [id, link] : links_) {
      if (link.server_id == server && link.confirmed && link.peer != key) {
        link.link->send_control(packet);
      }
    }
  }
  return {};
}

}  // namespace qv
