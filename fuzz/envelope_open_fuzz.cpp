// Feeds arbitrary bytes to open_envelope under one fixed channel credential. The first byte
// picks how: 0 takes the rest as an envelope as it would come from the mailbox; 1 takes the
// rest as an envelope body and seals it under the channel's keys first, so that the decoding
// and the checks behind the tag are reached too. Whatever opens must encode and decode again
// to the same entry and proof.
#include <cstdint>
#include <cstdlib>

#include "crypto/aead.h"
#include "encoding/codec.h"
#include "mail/envelope.h"
#include "model/channel_credential.h"

namespace {

using namespace qv;

constexpr std::uint32_t kEpoch = 3;

Bytes32 filled(std::uint8_t value) {
  Bytes32 out;
  out.fill(value);
  return out;
}

const ChannelCredential& channel_keys() {
  static const ChannelCredential keys =
      ChannelCredential::issue(filled(0x42), filled(0x17), kEpoch);
  return keys;
}

// What a member of the channel would post for `body`, with a fixed nonce.
Bytes sealed(ByteSpan body) {
  const SecretArray<32> epoch_key = *ChannelCredential::epoch_key(channel_keys(), kEpoch);
  const Bytes32 box = derive_box_access_key(epoch_key);
  const SecretArray<32> key = derive_envelope_key(epoch_key);
  const Bytes24 nonce{};
  Bytes envelope = {0, 0, 0, kEpoch};
  envelope.insert(envelope.end(), nonce.begin(), nonce.end());
  const Bytes ciphertext = aead_seal(key.array(), nonce, box, body);
  envelope.insert(envelope.end(), ciphertext.begin(), ciphertext.end());
  return envelope;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const ByteSpan input(data + 1, size - 1);
  const Bytes envelope = data[0] == 1 ? sealed(input) : Bytes(input.begin(), input.end());
  auto opened = open_envelope(channel_keys(), envelope);
  if (!opened) return 0;
  const Bytes again = encode_envelope(opened->entry, opened->proof);
  auto second = from_bytes<EnvelopeBody>(again);
  if (!second || !(*second == *opened)) std::abort();
  return 0;
}
