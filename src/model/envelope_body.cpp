/*
 * Encodes and decodes an entry together with its sender's proof, and tells which entry kinds the
 * mailbox takes. Each reader takes fields in the order its writer put them, so both sides must
 * change together.
 */
#include "model/envelope_body.h"

#include "model/channel_credential.h"

namespace qv {

bool carried_by_mailbox(const EntryBody& body) {
  if (const auto* message = body.as<EntryBody::Message>()) return !message->file.has_value();
  // The accepted kinds are listed one by one, so an Event, EventEdit or Rsvp gives false, as would
  // a kind added later.
  return body.as<EntryBody::Edit>() || body.as<EntryBody::Removal>() ||
         body.as<EntryBody::Reaction>() || body.as<EntryBody::Pin>();
}

void write_sender_proof(RecordWriter& w, const SenderProof& proof) {
  w.write_varint(proof.permissions);
  w.write_varint(proof.value);
  w.write_u8(proof.leaf_index);
  // The path has no length limit here.
  write_key32_list(w, proof.path);
  write_signed_sender_set(w, proof.senders);
}

DecodeResult<SenderProof> read_sender_proof(RecordReader& r) {
  SenderProof proof;
  QV_TRY(proof.permissions, r.read_varint_u32());
  QV_TRY(proof.value, r.read_varint_u64());
  QV_TRY(proof.leaf_index, r.read_u8());
  QV_TRY(proof.path, read_key32_list(r));
  QV_TRY(proof.senders, read_signed_sender_set(r));
  return proof;
}

Bytes encode_envelope(const Entry& entry, const SenderProof& proof) {
  RecordWriter w;
  write_signed_entry(w, entry);
  write_sender_proof(w, proof);
  return std::move(w).take();
}

DecodeResult<EnvelopeBody> read_envelope(RecordReader& r) {
  EnvelopeBody body;
  QV_TRY(body.entry, read_entry(r));
  QV_TRY(body.proof, read_sender_proof(r));
  return body;
}

}  // namespace qv
