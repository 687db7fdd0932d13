// The plaintext of a channel copy in the mailbox: a signed entry and the sender's proof that
// the owner lets it post in the channel.
//
// The mailbox client seals this body into an envelope and opens it again; readers of the box
// check the proof against the sender set the owner signed (the owner's signature, the Merkle
// path up to the signed root, the permission bits) before they take the entry. Decoding checks
// nothing of that: a path of any length decodes, and the checker decides.
//
// Layout: the entry in its signed form, then the proof: permissions (u32 varint), the leaf's
// second value (u64 varint), the leaf index (one raw byte), the path (count, then 32 raw
// bytes each) and the signed sender set (sender_set.h).
//
// Thread-safety: value types and pure functions.
#pragma once

#include <cstdint>
#include <vector>

#include "encoding/codec.h"
#include "model/entry.h"
#include "model/sender_set.h"

namespace qv {

struct SenderProof {
  std::uint32_t permissions = 0;  // the sender's permission bits in the channel
  std::uint64_t value = 0;        // the second value of the sender's leaf
  std::uint8_t leaf_index = 0;    // the sender's position among the leaves
  std::vector<Bytes32> path;      // sibling hashes from the leaf's level upwards
  SignedSenderSet senders;

  friend bool operator==(const SenderProof&, const SenderProof&) = default;
};

struct EnvelopeBody {
  Entry entry;  // signed; its signature is checked when the envelope is opened
  SenderProof proof;

  friend bool operator==(const EnvelopeBody&, const EnvelopeBody&) = default;
};

// The kinds a channel's mailbox carries: plain messages (files go peer to peer), edits,
// removals, reactions and pins.
bool carried_by_mailbox(const EntryBody& body);

void write_sender_proof(RecordWriter& w, const SenderProof& proof);
DecodeResult<SenderProof> read_sender_proof(RecordReader& r);

Bytes encode_envelope(const Entry& entry, const SenderProof& proof);
DecodeResult<EnvelopeBody> read_envelope(RecordReader& r);

template <>
struct RecordCodec<EnvelopeBody> {
  static void write(RecordWriter& w, const EnvelopeBody& v) {
    write_signed_entry(w, v.entry);
    write_sender_proof(w, v.proof);
  }
  static DecodeResult<EnvelopeBody> read(RecordReader& r) { return read_envelope(r); }
};

}  // namespace qv
