// Writes the signed seeds of the introduction_open corpus: real introductions signed by a
// sender, addressed to the receiver the fuzz target opens for, dated at its clock. Each is
// written once as the signed record (the target seals it) and once already sealed (behind the
// target's leading 0 byte), and each is opened here with the target's keys before it is
// written, so that a seed that stopped opening is noticed when the corpus is made again.
//
// Usage: introduction_seeds <corpus folder>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "model/contact_card.h"
#include "model/signed_bytes.h"
#include "node/introductions.h"
#include "node/membership_fragments.h"

namespace {

// The keys and the clock of introduction_open_fuzz.cpp.
qv::Bytes32 filled(std::uint8_t b) {
  qv::Bytes32 out{};
  out.fill(b);
  return out;
}
constexpr std::int64_t kNowMs = 1'700'000'000'000;
constexpr std::uint64_t kServer = 0x5eed;

qv::SignedContactCard sender_card(const qv::SigningKey& sender, const qv::Bytes32& rendezvous) {
  qv::ContactCard card;
  card.server_id = kServer;
  card.device_key = sender.public_key();
  card.profile.display_name = "Seed";
  card.time = kNowMs;
  card.rendezvous_key = rendezvous;
  return qv::ContactCard::sign(qv::kLabelContact, std::move(card), sender);
}

bool write(const std::filesystem::path& path, const qv::Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const qv::SigningKey receiver = qv::SigningKey::from_seed(filled(1));
  const qv::X25519KeyPair box = qv::X25519KeyPair::from_secret(filled(2));
  const qv::SigningKey sender = qv::SigningKey::from_seed(filled(3));
  const qv::X25519KeyPair sender_box = qv::X25519KeyPair::from_secret(filled(4));
  const qv::Bytes32 sender_rendezvous = sender_box.public_key().bytes;

  // A one-piece admission reply: the fragment the target's assembly joins whole.
  qv::Bytes reply(300, 0x2a);
  auto pieces = qv::cut_reply(reply);
  if (!pieces || pieces->size() != 1) return 1;

  qv::Bytes24 ticket{};
  ticket.fill(9);
  const std::vector<std::pair<std::string, qv::IntroductionBody>> seeds = {
      {"membership-request",
       qv::IntroductionBody::MembershipRequest{
           qv::ContactHello{sender_card(sender, sender_rendezvous), ticket}, 0}},
      {"membership-fragment", std::move(pieces->front())},
      {"membership-challenge", qv::IntroductionBody::MembershipChallenge{filled(5)}},
  };
  for (const auto& [name, body] : seeds) {
    qv::Introduction introduction;
    introduction.server = kServer;
    introduction.attempt = 0x1234;
    introduction.sender = sender.public_key();
    introduction.recipient = receiver.public_key();
    introduction.time = kNowMs;
    introduction.ticket = sender_rendezvous;
    introduction.body = body;
    const qv::Bytes record = qv::encode_introduction(
        qv::Introduction::sign(qv::kLabelIntroduction, introduction, sender));
    auto sealed = qv::seal_box(box.public_key(), record);
    if (!sealed) return 1;
    qv::ReplayRing ring;
    auto opened = qv::open_introduction(ring, receiver.public_key(), box, *sealed, kNowMs);
    if (!opened || !(opened->body == body)) {
      std::fprintf(stderr, "%s: %s\n", name.c_str(),
                   opened ? "opens to another body" : opened.error().message.c_str());
      return 1;
    }
    qv::Bytes presealed{0};
    presealed.insert(presealed.end(), sealed->begin(), sealed->end());
    if (!write(folder / ("signed-" + name), record) ||
        !write(folder / ("sealed-" + name), presealed)) {
      std::fprintf(stderr, "could not write into %s\n", folder.c_str());
      return 1;
    }
  }
  return 0;
}
