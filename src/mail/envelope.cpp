/*
 * Turns a signed channel entry into an encrypted post for the channel's box, and an envelope back
 * into a checked entry. Sealing and opening get their two keys through one helper, from the
 * credential and an epoch number: sealing takes the credential's current epoch, opening the number
 * in the envelope's first four bytes. Nothing is kept between calls, so what an opener needs
 * besides the credential travels in the envelope itself.
 */
#include "mail/envelope.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "crypto/aead.h"
#include "crypto/hash.h"
#include "encoding/record_reader.h"
#include "mail/sender_authorization.h"
#include "model/signed_bytes.h"

namespace qv {

namespace {

constexpr std::size_t kEpochBytes = 4;
constexpr std::size_t kHeaderBytes = kEpochBytes + kAeadNonceBytes;

// The two keys of one box and epoch.
struct EpochKeys {
  // Leaves the device with the post, so it is plain bytes; only the envelope key is held as a
  // secret.
  Bytes32 box_access_key{};
  SecretArray<32> envelope_key;
};

Result<EpochKeys> epoch_keys(const ChannelCredential& keys, std::uint32_t epoch) {
  QV_TRY(const SecretArray<32> epoch_key, ChannelCredential::epoch_key(keys, epoch));
  return EpochKeys{derive_box_access_key(epoch_key), derive_envelope_key(epoch_key)};
}

}  // namespace

SecretArray<32> derive_envelope_key(const SecretArray<32>& epoch_key) {
  Bytes32 derived = blake3_derive_key(kEnvelopeEncryptionLabel, epoch_key.span());
  SecretArray<32> key(derived);
  // `derived` is an ordinary array, so without the wipe a second copy of the key would stay behind
  // on the stack.
  secure_wipe(derived);
  return key;
}

Result<MailRequest::PostCopy> seal_channel_message(const ChannelCredential& keys,
                                                   const SignedPolicy& signed_policy,
                                                   const Entry& entry, RandomSource& random) {
  // Files go peer to peer and events live with the server, so nothing but plain channel
  // changes is ever sealed, not even as far as deriving a key for it.
  if (!carried_by_mailbox(entry.body)) return fail("Only channel messages use the mailbox");
  QV_TRY(const SenderProof proof, authorize_sender(keys, signed_policy, entry));
  return seal_envelope(keys, entry, proof, random);
}

Result<MailRequest::PostCopy> seal_envelope(const ChannelCredential& keys, const Entry& entry,
                                            const SenderProof& proof, RandomSource& random) {
  QV_TRY(const EpochKeys epoch, epoch_keys(keys, keys.epoch));
  Bytes24 nonce;
  random.fill(nonce);
  const Bytes body = encode_envelope(entry, proof);

  Bytes envelope(kHeaderBytes + body.size() + kAeadTagBytes);
  for (std::size_t i = 0; i < kEpochBytes; ++i) {
    // Highest byte first: epoch 258 is written as 0, 0, 1, 2, which open_envelope folds back into
    // 258.
    envelope[i] = static_cast<std::uint8_t>(keys.epoch >> (8 * (kEpochBytes - 1 - i)));
  }
  std::copy(nonce.begin(), nonce.end(), envelope.begin() + kEpochBytes);
  if (!aead_seal_into(epoch.envelope_key.array(), nonce, epoch.box_access_key, body,
                      std::span(envelope).subspan(kHeaderBytes))) {
    return fail("Could not encrypt message");
  }
  if (envelope.size() > kMaxEnvelopeBytes) return fail("Message too long for mailbox");
  return MailRequest::PostCopy{epoch.box_access_key, std::move(envelope)};
}

Result<EnvelopeBody> open_envelope(const ChannelCredential& keys, ByteSpan envelope) {
  // The lower bound is the 28-byte header plus the 16-byte tag, so the reads at fixed offsets
  // below stay inside the span.
  if (envelope.size() < kMinEnvelopeBytes || envelope.size() > kMaxEnvelopeBytes) {
    return fail("Bad envelope");
  }
  std::uint32_t epoch_number = 0;
  for (std::size_t i = 0; i < kEpochBytes; ++i) epoch_number = (epoch_number << 8) | envelope[i];
  QV_TRY(const EpochKeys epoch, epoch_keys(keys, epoch_number));

  Bytes24 nonce;
  std::copy_n(envelope.begin() + kEpochBytes, nonce.size(), nonce.begin());
  auto body_bytes = aead_open(epoch.envelope_key.array(), nonce, epoch.box_access_key,
                              envelope.subspan(kHeaderBytes));
  if (!body_bytes) return fail("Authentication failed");

  RecordReader reader(*body_bytes);
  QV_TRY(EnvelopeBody body, read_envelope(reader));
  // The tag shows only that the sealer held this epoch's keys, which any holder of the credential
  // can derive, so the entry's kind and signature need checks of their own.
  if (!carried_by_mailbox(body.entry.body)) return fail("Unexpected envelope");
  QV_CHECK(Entry::verify_signature(body.entry, kLabelEntry, body.entry.author));
  return body;
}

}  // namespace qv
