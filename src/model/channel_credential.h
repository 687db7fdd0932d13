// ChannelCredential: what a member holds of a text channel's mailbox keys.
//
// The owner makes it from its private mailbox key and the channel's mailbox seed (key_tree.h)
// and sends it inside the channel's signed record: the seed, the channel's current key epoch,
// the keys of the tree nodes that cover the epochs 0 to that epoch, and the owner-signed sender
// set. With it a member derives the key of any epoch up to the current one, and from the
// current one the box access key (which names the channel's box at the mailbox) and the
// mailbox verifier (which the owner registers for the box). When someone loses access to the
// channel the owner moves it to the next epoch; the old credential cannot reach that epoch.
//
// Layout: mailbox seed (32 raw bytes), epoch (u32 varint), subtree keys (count, then 32 raw
// bytes each), sender set (option).
//
// Thread-safety: value types and pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "crypto/secret_buffer.h"
#include "encoding/codec.h"
#include "model/sender_set.h"
#include "platform/result.h"

namespace qv {

inline constexpr std::string_view kBoxAccessLabel = "quorveline box access v1";
inline constexpr std::string_view kMailboxVerifierLabel = "quorveline mailbox verifier v1";

struct ChannelCredential {
  Bytes32 mailbox_seed{};
  std::uint32_t epoch = 0;
  std::vector<Bytes32> subtree_keys;  // the cover of 0 to `epoch`, largest subtree first
  std::optional<SignedSenderSet> sender_set;

  // The owner's side: seed, epoch and cover keys for `epoch`, without a sender set (the owner
  // signs a new one for every revision). The same owner key, seed and epoch always give the
  // same credential, so re-issuing an unchanged channel changes nothing.
  static ChannelCredential issue(std::span<const std::uint8_t, 32> owner_mailbox_key,
                                 const Bytes32& mailbox_seed, std::uint32_t epoch);

  // The same channel one epoch on, for when a member has lost access: same seed, epoch + 1,
  // the new cover, no sender set. "Mailbox epoch exhausted" after the last epoch.
  static Result<ChannelCredential> next_epoch(std::span<const std::uint8_t, 32> owner_mailbox_key,
                                              const ChannelCredential& current);

  // The key of `epoch`. "Reconnect to update channel keys" for an epoch after the credential's
  // own; "Invalid channel credential" when the keys held do not reach it.
  static Result<SecretArray<32>> epoch_key(const ChannelCredential& credential,
                                           std::uint32_t epoch);

  // The key count must match the epoch: one key per one bit of epoch + 1, a single key for
  // the last epoch. "Invalid channel credentials" otherwise.
  static Status check_set(const ChannelCredential& credential);

  friend bool operator==(const ChannelCredential&, const ChannelCredential&) = default;
};

// BLAKE3 key derivation under kBoxAccessLabel over an epoch key.
Bytes32 derive_box_access_key(const SecretArray<32>& epoch_key);
// BLAKE3 key derivation under kMailboxVerifierLabel over a box access key.
Bytes32 derive_mailbox_verifier(const Bytes32& box_access_key);

// The box access key and the mailbox verifier of the credential's own epoch; the errors are
// those of ChannelCredential::epoch_key.
Result<Bytes32> box_access_key(const ChannelCredential& credential);
Result<Bytes32> mailbox_verifier(const ChannelCredential& credential);

// What the owner registers at the mailbox for one channel box.
struct MailboxVerifierPair {
  Bytes32 mailbox_seed{};
  Bytes32 verifier{};

  friend bool operator==(const MailboxVerifierPair&, const MailboxVerifierPair&) = default;
};

// The pairs of every record that carries a credential, in the records' order; records without
// one are skipped, and the first derivation error is the result. `credential_of` maps a record
// to its credential as an optional (or a pointer), which keeps this free of the record type.
template <class Records, class CredentialOf>
Result<std::vector<MailboxVerifierPair>> mailbox_verifiers(const Records& records,
                                                           CredentialOf&& credential_of) {
  std::vector<MailboxVerifierPair> pairs;
  for (const auto& record : records) {
    const auto& credential = credential_of(record);
    if (!credential) continue;
    QV_TRY(const Bytes32 verifier, mailbox_verifier(*credential));
    pairs.push_back(MailboxVerifierPair{credential->mailbox_seed, verifier});
  }
  return pairs;
}

// A count, then 32 raw bytes per key: the credential's key list and the envelope body's.
void write_key32_list(RecordWriter& w, const std::vector<Bytes32>& keys);
DecodeResult<std::vector<Bytes32>> read_key32_list(RecordReader& r);

void write_channel_credential(RecordWriter& w, const ChannelCredential& credential);
DecodeResult<ChannelCredential> read_channel_credential(RecordReader& r);

template <>
struct RecordCodec<ChannelCredential> {
  static void write(RecordWriter& w, const ChannelCredential& v) { write_channel_credential(w, v); }
  static DecodeResult<ChannelCredential> read(RecordReader& r) { return read_channel_credential(r); }
};

}  // namespace qv
