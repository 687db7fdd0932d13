// Feeds arbitrary bytes to the checks a device applies to records it receives: a signed
// policy (Policy::validate, then SignedPolicy::verify), an entry (Entry::validate) and a
// contact card (ContactCard::verify). Random bytes almost never carry a valid signature, so
// every decoded record is also checked a second time re-signed by a fixed key (which becomes
// its owner, author or device): that copy gets past the signature to the rules behind it.
// The first byte picks the record; anything may be refused, nothing may crash, and what passes
// must survive being written out and read back unchanged.
#include <cstdint>
#include <cstdlib>

#include "crypto/ed25519.h"
#include "encoding/codec.h"
#include "model/contact_card.h"
#include "model/entry.h"
#include "model/signed_bytes.h"
#include "model/signed_policy.h"
#include "support/manual_clock.h"

namespace {

// A fixed present, so that a seed's times mean the same on every run.
constexpr std::int64_t kNowMs = 1'700'000'000'000;

const qv::SigningKey& fixed_key() {
  static const qv::SigningKey key = [] {
    qv::Bytes32 seed;
    seed.fill(0x42);
    return qv::SigningKey::from_seed(seed);
  }();
  return key;
}

template <class T>
void must_round_trip(const T& record) {
  const auto again = qv::from_bytes<T>(qv::to_bytes(record));
  if (!again || !(*again == record)) std::abort();
}

void check_policy(qv::SignedPolicy policy) {
  const qv::PublicKey original_owner = policy.policy.owner;
  qv::PublicKey member = original_owner;
  for (const auto& [key, unused] : policy.policy.members) {
    if (key != original_owner) {
      member = key;
      break;
    }
  }
  (void)policy.policy.validate();
  if (policy.verify(policy.policy.owner, policy.policy.server_id, member)) must_round_trip(policy);

  // The fixed key takes the owner's place, in the member list too, so the copy stays the
  // owner's and the members' as it was.
  const qv::SigningKey& key = fixed_key();
  auto owner_entry = policy.policy.members.extract(policy.policy.owner);
  if (!owner_entry.empty()) {
    owner_entry.key() = key.public_key();
    policy.policy.members.insert(std::move(owner_entry));
  }
  policy.policy.owner = key.public_key();
  const qv::PublicKey resigned_member =
      member == original_owner ? key.public_key() : member;
  for (qv::ChannelRecord& record : policy.channels) {
    record.signature = qv::sign_record_bytes(key, record.signed_bytes());
  }
  policy.signature = qv::sign_record_bytes(key, policy.policy.signed_bytes());
  if (policy.verify(key.public_key(), policy.policy.server_id, resigned_member)) {
    if (!policy.policy.validate()) std::abort();  // verify includes the policy's own rules
    must_round_trip(policy);
  }
}

void check_entry(qv::Entry entry, qv::Clock& clock) {
  if (qv::Entry::validate(entry, clock)) must_round_trip(entry);
  entry.author = fixed_key().public_key();
  entry.signature =
      qv::sign_record_bytes(fixed_key(), qv::Entry::signed_bytes(qv::kLabelEntry, entry));
  if (qv::Entry::validate(entry, clock)) must_round_trip(entry);
}

void check_card(qv::SignedContactCard card, qv::Clock& clock) {
  if (qv::ContactCard::verify(card, card.card.server_id, clock)) must_round_trip(card);
  card.card.device_key = fixed_key().public_key();
  const qv::SignedContactCard resigned =
      qv::ContactCard::sign(qv::kLabelContact, card.card, fixed_key());
  if (qv::ContactCard::verify(resigned, resigned.card.server_id, clock)) must_round_trip(resigned);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static qv::ManualClock clock(kNowMs);
  if (size == 0) return 0;
  const qv::ByteSpan body(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      if (auto policy = qv::from_bytes<qv::SignedPolicy>(body)) check_policy(std::move(*policy));
      break;
    case 1:
      if (auto entry = qv::from_bytes<qv::Entry>(body)) check_entry(std::move(*entry), clock);
      break;
    default:
      if (auto card = qv::from_bytes<qv::SignedContactCard>(body)) {
        check_card(std::move(*card), clock);
      }
      break;
  }
  return 0;
}
