/*
 * Writes, reads, signs and verifies sender sets. Signing and verifying both build their message
 * with signed_bytes, which reuses write, so the field order there is part of what the signature
 * covers and changing it invalidates existing signatures.
 */
#include "model/sender_set.h"

#include <utility>

#include "model/signed_bytes.h"

namespace qv {

void SenderSet::write(RecordWriter& w, const SenderSet& set) {
  w.write_varint(set.server_id);
  w.write_varint(set.channel_id);
  w.write_varint(set.revision);
  w.write_bytes32(set.verifier);
  w.write_bytes32(set.sender_root);
}

Bytes SenderSet::signed_bytes(std::string_view label, const SenderSet& set) {
  return build_signed_bytes(label, [&](RecordWriter& w) { write(w, set); });
}

SignedSenderSet SenderSet::sign(std::string_view label, SenderSet set, const SigningKey& key) {
  // The signature must be made before the set is moved into the result.
  const Signature signature = sign_record_bytes(key, signed_bytes(label, set));
  return SignedSenderSet{std::move(set), signature};
}

Status SenderSet::verify(const SignedSenderSet& signed_set, std::string_view label,
                         const PublicKey& key) {
  // The message is rebuilt from the decoded fields, so a change to any of them, or another label,
  // fails the check.
  return verify_record_signature(key, signed_bytes(label, signed_set.set), signed_set.signature);
}

void write_signed_sender_set(RecordWriter& w, const SignedSenderSet& signed_set) {
  SenderSet::write(w, signed_set.set);
  w.write_signature(signed_set.signature);
}

DecodeResult<SenderSet> read_sender_set(RecordReader& r) {
  SenderSet set;
  QV_TRY(set.server_id, r.read_varint_u64());
  QV_TRY(set.channel_id, r.read_varint_u64());
  QV_TRY(set.revision, r.read_varint_u64());
  QV_TRY(set.verifier, r.read_bytes32());
  QV_TRY(set.sender_root, r.read_bytes32());
  return set;
}

// A successful read says only that the layout fits; who signed the set is for verify to answer.
DecodeResult<SignedSenderSet> read_signed_sender_set(RecordReader& r) {
  SignedSenderSet signed_set;
  QV_TRY(signed_set.set, read_sender_set(r));
  QV_TRY(signed_set.signature, r.read_signature());
  return signed_set;
}

}  // namespace qv
