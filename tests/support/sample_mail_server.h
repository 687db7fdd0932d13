// SampleMailServer: a server with a mailbox whose members post through it, for the mailbox
// tests and benchmarks.
//
// The owner Olive and the member Alice are in revision 1, which a reader holds; revision 2
// admits Bob as a moderator, and the members seal their posts under it. The server has one
// text channel with mailbox keys and one voice channel, which has none.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "crypto/ed25519.h"
#include "model/community.h"
#include "model/entry.h"
#include "model/signed_policy.h"
#include "support/manual_clock.h"
#include "support/seeded_random.h"

namespace qv::test {

inline Bytes32 filled(std::uint8_t value) {
  Bytes32 out;
  out.fill(value);
  return out;
}

struct SampleMailServer {
  static constexpr std::uint64_t kServer = 77;
  static constexpr std::uint64_t kGeneral = 100;
  static constexpr std::uint64_t kLounge = 200;
  static constexpr std::uint64_t kModeratorRole = 1;
  static constexpr std::int64_t kNow = 1'700'000'000'000;

  SampleMailServer() {
    Policy p;
    p.server_id = kServer;
    p.owner = owner.public_key();
    p.revision = 1;
    p.name = "Weekend crew";
    p.roles[kEveryoneRole] = Role{kEveryoneRole, "Everyone", 0, 0x3FF};
    p.roles[kModeratorRole] = Role{kModeratorRole, "Moderator", 1, 0x3C00};
    p.members[owner.public_key()] = Member{Profile{"Olive", 0, ""}, {}, 0, 1000, {}};
    p.members[alice.public_key()] = Member{Profile{"Alice", 1, ""}, {}, 0, 2000, {}};
    p.mailbox_url = "https://mail.example.org";
    Channel general;
    general.id = kGeneral;
    general.name = "general";
    Channel lounge;
    lounge.id = kLounge;
    lounge.kind = ChannelKind::Voice;
    lounge.name = "lounge";
    lounge.position = 1;
    local = *SignedPolicy::finalize(owner, p, {general, lounge}, nullptr, mailbox_key(), random);

    p.revision = 2;
    p.members[bob.public_key()] = Member{Profile{"Bob", 2, ""}, {kModeratorRole}, 0, 3000, {}};
    newer = *SignedPolicy::finalize(owner, p, {general, lounge}, &local, mailbox_key(), random);
  }

  std::span<const std::uint8_t, 32> mailbox_key() const {
    return std::span<const std::uint8_t, 32>(mailbox_key_bytes);
  }

  // The text channel's keys as the sender holds them.
  const ChannelCredential& keys() const { return *newer.channel_record(kGeneral)->credential; }

  Entry entry_by(const SigningKey& author, EntryBody body) {
    return Entry::sign(author, newer.policy, kGeneral, std::move(body), clock, random);
  }
  Entry message_by(const SigningKey& author, std::string text) {
    return entry_by(author, EntryBody::Message{std::move(text), {}, {}});
  }

  SeededRandom random{filled(9)};
  ManualClock clock{kNow};
  SigningKey owner = SigningKey::from_seed(filled(1));
  SigningKey alice = SigningKey::from_seed(filled(2));
  SigningKey bob = SigningKey::from_seed(filled(3));
  Bytes32 mailbox_key_bytes = filled(0x42);
  SignedPolicy local;
  SignedPolicy newer;
};

}  // namespace qv::test
