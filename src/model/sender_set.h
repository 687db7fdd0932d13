// SenderSet: the owner's signed word, for one policy revision, on who may post to a channel's
// mailbox: the channel's mailbox verifier and the Merkle root over its allowed senders.
//
// The owner signs it under kLabelMailSenders and it travels inside a channel credential; the
// mailbox checks posts against it. The revision is signed too, so an old set (a member since
// removed still among the senders) cannot be replayed as the current one.
//
// Layout: server id, channel id, revision (varints), verifier, sender root (32 raw bytes each);
// the signed form adds the 64 signature bytes.
//
// Thread-safety: value types and pure functions.
#pragma once

#include <cstdint>
#include <string_view>

#include "crypto/ed25519.h"
#include "encoding/codec.h"
#include "platform/result.h"

namespace qv {

struct SignedSenderSet;

struct SenderSet {
  std::uint64_t server_id = 0;
  std::uint64_t channel_id = 0;
  std::uint64_t revision = 0;
  Bytes32 verifier{};
  Bytes32 sender_root{};

  static void write(RecordWriter& w, const SenderSet& set);

  // What the signature covers: the tag, the label and the set, never the signature itself.
  static Bytes signed_bytes(std::string_view label, const SenderSet& set);

  static SignedSenderSet sign(std::string_view label, SenderSet set, const SigningKey& key);

  // Strict check of the signature carried with the set, made by `key` under `label`.
  static Status verify(const SignedSenderSet& signed_set, std::string_view label,
                       const PublicKey& key);

  friend bool operator==(const SenderSet&, const SenderSet&) = default;
};

struct SignedSenderSet {
  SenderSet set;
  Signature signature{};

  friend bool operator==(const SignedSenderSet&, const SignedSenderSet&) = default;
};

void write_signed_sender_set(RecordWriter& w, const SignedSenderSet& signed_set);
DecodeResult<SenderSet> read_sender_set(RecordReader& r);
DecodeResult<SignedSenderSet> read_signed_sender_set(RecordReader& r);

template <>
struct RecordCodec<SenderSet> {
  static void write(RecordWriter& w, const SenderSet& v) { SenderSet::write(w, v); }
  static DecodeResult<SenderSet> read(RecordReader& r) { return read_sender_set(r); }
};
template <>
struct RecordCodec<SignedSenderSet> {
  static void write(RecordWriter& w, const SignedSenderSet& v) { write_signed_sender_set(w, v); }
  static DecodeResult<SignedSenderSet> read(RecordReader& r) { return read_signed_sender_set(r); }
};

}  // namespace qv
