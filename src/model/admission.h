// How a server begins and how it grows: create_default makes a brand-new server with its
// default roles and channels, and admit adds a member to an existing one.
//
// Both run on the owner's device only and, like every other change, end in
// SignedPolicy::finalize; a refusal is one sentence for the user and the current signed policy
// stays as it was.
//
// Thread-safety: pure functions apart from the Clock they read (the joined time) and the
// RandomSource they draw from (identifiers and mailbox seeds).
#pragma once

#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "crypto/ed25519.h"
#include "crypto/public_key.h"
#include "crypto/random.h"
#include "model/profile.h"
#include "model/signed_policy.h"
#include "platform/result.h"

namespace qv {

// A server holds at most this many members, its owner included.
inline constexpr std::size_t kMaxServerMembers = 128;

// The next signed policy with `key` admitted under `profile`: no roles, no time-out, joined
// now. Refused for a banned key (checked first), a member, or a full server.
Result<SignedPolicy> admit(const SignedPolicy& current, const SigningKey& owner_key,
                           const PublicKey& key, Profile profile,
                           OwnerMailboxKey owner_mailbox_key, Clock& clock, RandomSource& random);

// A new server owned by the signing key's device: the roles Everyone, Moderator and Admin,
// the owner as its only member, and the text channels "general", "gaming", "music" and
// "random" followed by the voice channels "Lounge" and "Game room". It has no mailbox yet; the
// owner's device sets one with the next action.
Result<SignedPolicy> create_default(const SigningKey& owner_key, Profile profile,
                                    std::string name, std::uint8_t colour, Clock& clock,
                                    RandomSource& random);

}  // namespace qv
