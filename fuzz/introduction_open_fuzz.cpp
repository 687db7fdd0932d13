// Feeds arbitrary bytes to the opening of a received signal and to the joining of membership
// fragments. The input is sealed to the receiver's own rendezvous key first, so that the
// decoder and the checks behind the seal are reached; an input whose first byte is 0 goes to
// the opener as it is, sealed or not. Whatever opens must name the receiver and be signed by
// its sender; a second open of the same bytes must be refused as a repeat.
//
// Fragments: the opened body, when it is one, is taken by a fresh assembly twice, which may
// never give a reply that is not its digest's.
#include <cstdint>
#include <cstdlib>

#include "crypto/hash.h"
#include "model/signed_bytes.h"
#include "node/introductions.h"
#include "node/membership_fragments.h"

namespace {

qv::Bytes32 filled(std::uint8_t b) {
  qv::Bytes32 out{};
  out.fill(b);
  return out;
}

constexpr std::int64_t kNowMs = 1'700'000'000'000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const qv::SigningKey own = qv::SigningKey::from_seed(filled(1));
  static const qv::X25519KeyPair box = qv::X25519KeyPair::from_secret(filled(2));
  qv::ByteSpan input(data, size);
  qv::Bytes sealed;
  if (size > 0 && data[0] == 0) {
    sealed.assign(data + 1, data + size);
  } else {
    auto boxed = qv::seal_box(box.public_key(), input);
    if (!boxed) std::abort();
    sealed = std::move(*boxed);
  }
  qv::ReplayRing ring;
  auto opened = qv::open_introduction(ring, own.public_key(), box, sealed, kNowMs);
  if (!opened) return 0;
  if (opened->recipient != own.public_key() || opened->sender == own.public_key()) std::abort();
  if (qv::open_introduction(ring, own.public_key(), box, sealed, kNowMs)) std::abort();
  if (const auto* fragment = opened->body.as<qv::IntroductionBody::MembershipFragment>()) {
    qv::FragmentAssembly assembly;
    for (int i = 0; i < 2; ++i) {
      auto taken = assembly.take(*fragment);
      if (taken && *taken && qv::blake3_hash(**taken) != fragment->digest) std::abort();
    }
  }
  return 0;
}
