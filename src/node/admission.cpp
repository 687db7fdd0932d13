// Membership: the owner's checks of a caller's ticket, and signing its admission.
#include <string>
#include <utility>

#include "model/admission.h"
#include "node/membership.h"
#include "store/invites.h"

namespace qv {

// Checks that the card in the join request belongs to the caller, then runs the card's
// verification for this server, and only then looks up the invite secret. A missing secret and an
// unusable one get the same answer.
Status Membership::check_invite_digest(std::uint64_t server, const PublicKey& caller,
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
  QV_CHECK(ContactCard::verify(join_card.contact, server, context_.clock));
  if (!join_card.invite_secret) return fail(std::string(kInviteUnusable));
  QV_TRY(const bool usable,
         invite_usable(context_.store, server, *join_card.invite_secret, context_.clock));
  if (!usable) return fail(std::string(kInviteUnusable));
  return {};
}

Result<std::optional<SignedPolicy>> Membership::sign_admission(
    std::uint64_t server, const SignedContactCard& card, const std::optional<Bytes24>& ticket) {
  const auto found = context_.servers.find(server);
  if (found == context_.servers.end()) return fail("Server not found");
  const PublicKey key = card.card.device_key;
  // An existing member gets success with an empty optional, meaning no new policy. This comes
  // before the owner and ticket checks, so a member's request depends on neither.
  if (found->second.is_member(key)) return std::optional<SignedPolicy>{};
  if (!context_.is_owner(found->second)) return fail("Invites must go to the owner");
  if (!ticket) return fail(std::string(kInviteUnusable));
  QV_TRY(const bool usable, invite_usable(context_.store, server, *ticket, context_.clock));
  if (!usable) return fail(std::string(kInviteUnusable));
  std::optional<OwnerKey> mailbox_key;
  // The mailbox owner key is fetched only when the policy names a mailbox, and failing to get it
  // ends the admission. Without a mailbox, `passed` stays default-constructed and admit is still
  // called.
  if (found->second.policy.policy.mailbox_url) {
    QV_TRY(OwnerKey owner_key, mailboxes_.owner_key(server));
    mailbox_key = std::move(owner_key);
  }
  OwnerMailboxKey passed;
  if (mailbox_key) passed = OwnerMailboxKey(mailbox_key->key.span());
  // The new policy is made from the one held now and returned to the caller; this method does not
  // itself put it into context_.servers.
  QV_TRY(SignedPolicy next, admit(found->second.policy, context_.device_key, key,
                                  card.card.profile, passed, context_.clock, context_.random));
  return std::optional<SignedPolicy>(std::move(next));
}

}  // namespace qv
