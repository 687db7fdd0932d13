// Signed byte strings: what a record's signature actually covers.
//
// Every signature in the program is made over the record encoding of the protocol tag, a purpose
// label and the record itself. The label is never carried in the record, so a record signed for
// one purpose (a contact card, an entry, an introduction) can never be passed off as another:
// under any other label the bytes differ and verification simply fails.
//
// Verification is strict (see crypto/ed25519.h): a non-canonical S, a small-order public key
// or a small-order R point is refused, so a signature can neither be malleated nor forged with
// a degenerate key.
//
// Thread-safety: pure functions; a SigningKey is only read.
#pragma once

#include <string_view>
#include <utility>

#include "crypto/ed25519.h"
#include "crypto/public_key.h"
#include "encoding/record_writer.h"
#include "platform/bytes.h"
#include "platform/result.h"

namespace qv {

inline constexpr std::string_view kProtocolTag = "Quorveline/1";

// Purpose labels. Each names the one kind of record that may be signed under it.
inline constexpr std::string_view kLabelServer = "server";
inline constexpr std::string_view kLabelChannel = "channel";
inline constexpr std::string_view kLabelEntry = "entry";
inline constexpr std::string_view kLabelContact = "contact";
inline constexpr std::string_view kLabelMailSenders = "mail-senders-v1";
inline constexpr std::string_view kLabelIntroduction = "tmucckugdo-zvdtupg-6";

// The message a failed verification reports, whatever the cause (wrong key, wrong label,
// altered record, degenerate key or malleated signature): the peer learns nothing more.
inline constexpr std::string_view kInvalidSignature = "Invalid signature";

// The tag as a text, the label as a text, then whatever write_record(RecordWriter&) appends.
// Record writers cannot fail, so neither can this.
template <class F>
Bytes build_signed_bytes(std::string_view label, F&& write_record) {
  RecordWriter writer;
  writer.write_string(kProtocolTag);
  writer.write_string(label);
  std::forward<F>(write_record)(writer);
  return std::move(writer).take();
}

// Deterministic Ed25519 (the same key and bytes always give the same signature).
Signature sign_record_bytes(const SigningKey& key, ByteSpan signed_bytes);

// Strict verification; kInvalidSignature on any failure.
Status verify_record_signature(const PublicKey& key, ByteSpan signed_bytes,
                               const Signature& signature);

// The identifier of a signed entry, channel record or introduction: the first 16 bytes of the
// BLAKE3 hash of its 64 signature bytes. Deterministic signing keeps it stable on re-signing.
Id16 id_from_signature(const Signature& signature);

}  // namespace qv
