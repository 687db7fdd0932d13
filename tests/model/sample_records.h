// Test helper: a small server with real signatures (its owner, one member, their cards and two
// entries), for tests of the records that carry those inside them.
#pragma once

#include <string>
#include <vector>

#include "crypto/ed25519.h"
#include "crypto/random.h"
#include "model/admission.h"
#include "model/contact_card.h"
#include "model/entry.h"
#include "model/signed_bytes.h"
#include "model/signed_policy.h"
#include "model/socket_address.h"
#include "platform/bytes.h"
#include "platform/clock.h"
#include "support/manual_clock.h"
#include "support/seeded_random.h"

namespace qv::test {

// Returns a copy, so the parts need to live only as long as the call.
inline Bytes concat(std::initializer_list<ByteSpan> parts) {
  Bytes out;
  for (ByteSpan part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline Bytes32 filled32(std::uint8_t value) {
  Bytes32 out;
  out.fill(value);
  return out;
}

// Members are built in the order they are declared, and each needs earlier ones: the keys draw on
// random, the policy is signed by owner, the cards and entries read the policy, and the reaction
// takes the id of message. Moving a declaration up can make it use a member that does not exist
// yet.
struct SampleServer {
  // Both the clock's starting time and the time in the cards, so the two agree until a test moves
  // the clock.
  static constexpr std::int64_t kNow = 1'700'000'000'000;

  SampleServer()
      : policy(create_default(owner, Profile{"Olive", 0, ""}, "Weekend crew", 2, clock, random)
                   .value()),
        owner_card(card_of(owner, Profile{"Olive", 0, ""}, 0x11)),
        member_card(card_of(member, Profile{"Robin", 4, "hello"}, 0x22)),
        message(Entry::sign(owner, policy.policy, text_channel(),
                            EntryBody::Message{"hi there", std::nullopt, std::nullopt}, clock,
                            random)),
        reaction(Entry::sign(owner, policy.policy, text_channel(),
                             EntryBody::Reaction{Entry::id(message), 1, true}, clock, random)) {}

  // Takes the first channel of the new server, so the policy must hold at least one.
  std::uint64_t text_channel() const { return policy.channels.front().channel.id; }

  // Reads the server id from policy, so it may be called only once that is built. The constructor
  // passes a different rendezvous byte for each card, which keeps their keys apart.
  SignedContactCard card_of(const SigningKey& key, Profile profile, std::uint8_t rendezvous) {
    ContactCard card;
    card.server_id = policy.policy.server_id;
    card.device_key = key.public_key();
    card.profile = std::move(profile);
    card.addresses = {parse_socket_address("127.0.0.1:4000").value()};
    card.time = kNow;
    card.rendezvous_key = filled32(rendezvous);
    return ContactCard::sign(kLabelContact, std::move(card), key);
  }

  SeededRandom random{Bytes32{5}};
  ManualClock clock{kNow};
  SigningKey owner = SigningKey::generate(random);
  SigningKey member = SigningKey::generate(random);
  SignedPolicy policy;
  SignedContactCard owner_card;
  SignedContactCard member_card;
  Entry message;
  Entry reaction;
};

}  // namespace qv::test
