// AdmissionReply: the owner's answer to a membership request that could only reach it through
// the mailbox. It is what a direct link would have carried in its Welcome and Contacts packets:
// the signed policy as the new member may see it, the owner's card and the members' cards.
//
// The owner's device encodes it and sends it cut into membership fragments inside sealed
// introductions; the joiner puts the fragments together, checks their digest and reads the
// result with read_signaling_message. Nothing in the reply is trusted for being decodable: the
// policy and every card are verified by the node before it uses them.
//
// Layout: the signed policy, the owner's signed card, then a count and the members' signed
// cards.
//
// Thread-safety: value types and pure functions.
#pragma once

#include <vector>

#include "encoding/codec.h"
#include "model/contact_card.h"
#include "model/signed_policy.h"

namespace qv {

struct AdmissionReply {
  SignedPolicy policy;
  SignedContactCard owner_card;
  std::vector<SignedContactCard> cards;

  friend bool operator==(const AdmissionReply&, const AdmissionReply&) = default;
};

void write_admission(RecordWriter& w, const AdmissionReply& reply);
Bytes encode_admission(const AdmissionReply& reply);
DecodeResult<AdmissionReply> read_signaling_message(RecordReader& r);

template <>
struct RecordCodec<AdmissionReply> {
  static void write(RecordWriter& w, const AdmissionReply& v) { write_admission(w, v); }
  static DecodeResult<AdmissionReply> read(RecordReader& r) { return read_signaling_message(r); }
};

}  // namespace qv
