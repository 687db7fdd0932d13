/*
 * Encodes and decodes the reply field by field in one fixed order, so write_admission and
 * read_signaling_message must change together; the reader stops at the first field that fails.
 */
#include "model/admission_reply.h"

namespace qv {

void write_admission(RecordWriter& w, const AdmissionReply& reply) {
  write_signed_policy(w, reply.policy);
  write_signed_contact(w, reply.owner_card);
  write_contacts(w, reply.cards);
}

Bytes encode_admission(const AdmissionReply& reply) { return to_bytes(reply); }

DecodeResult<AdmissionReply> read_signaling_message(RecordReader& r) {
  AdmissionReply reply;
  QV_TRY(reply.policy, read_signed_policy(r));
  QV_TRY(reply.owner_card, read_contact(r));
  QV_TRY(reply.cards, read_contacts(r));
  return reply;
}

}  // namespace qv
