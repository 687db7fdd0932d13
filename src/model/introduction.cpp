/*
 * Turns introductions into bytes and back, and signs, verifies and identifies them. A body starts
 * with its variant index: writers visit the alternative held, while readers switch on the index
 * and rebuild it. write_introduction supplies the fields for both the signature and the encoded
 * form, so its field order binds signing, verifying and decoding alike. A receiver decodes first,
 * then verifies, and only then can rely on the id.
 */
#include "model/introduction.h"

#include <string>

#include "model/signed_bytes.h"

namespace qv {
namespace {

using Body = IntroductionBody;

// Writes an outcome's fields after its index. The empty overloads are needed: std::visit does not
// compile unless each alternative has one, and for these two the index says everything.
struct OutcomeWriter {
  RecordWriter& w;

  void operator()(const Body::ActionResult::Applied& o) const { w.write_varint(o.value); }
  void operator()(const Body::ActionResult::Reply& o) const { w.write_string(o.text); }
  void operator()(const Body::ActionResult::NotOwner&) const {}
  void operator()(const Body::ActionResult::NotMember&) const {}
};

// Writes the fields of each kind; the index has been written before.
struct BodyWriter {
  RecordWriter& w;

  void operator()(const Body::ConnectionRequest& b) const { write_signed_contact(w, b.hello); }
  void operator()(const Body::Offer& b) const {
    // The hello is optional, so its presence is recorded ahead of the offer text; the reader must
    // consume it with read_option even when no hello follows.
    w.write_option(b.hello, [](RecordWriter& out, const ContactHello& hello) {
      write_signed_contact(out, hello);
    });
    w.write_string(b.offer);
  }
  void operator()(const Body::Answer& b) const { w.write_string(b.answer); }
  void operator()(const Body::Declined&) const {}
  void operator()(const Body::Value& b) const { w.write_varint(b.value); }
  void operator()(const Body::MembershipRequest& b) const {
    write_signed_contact(w, b.hello);
    w.write_varint(b.value);
  }
  void operator()(const Body::MembershipFragment& b) const {
    w.write_u8(b.index);
    w.write_u8(b.count);
    w.write_bytes32(b.digest);
    w.write_bytes(b.data);
  }
  void operator()(const Body::MembershipReceipt&) const {}
  void operator()(const Body::MembershipChallenge& b) const { w.write_bytes32(b.challenge); }
  void operator()(const Body::MembershipProof& b) const { w.write_bytes32(b.proof); }
  void operator()(const Body::MembershipNotice&) const {}
  void operator()(const Body::ManagementRequest& b) const {
    w.write_varint(b.value);
    write_owner_request(w, b.request);
  }
  void operator()(const Body::ActionResult& b) const {
    // This second index follows the kind's own byte, so a NotOwner result is two bytes in all: 12,
    // then 2.
    w.write_u8(static_cast<std::uint8_t>(b.result.index()));
    std::visit(OutcomeWriter{w}, b.result);
  }
};

void write_introduction_body(RecordWriter& w, const Body& body) {
  // The index goes out as a raw byte but is read by read_enum_index, which also reads varints. The
  // two forms agree up to 127, the highest index 128 kinds can have.
  static_assert(Body::kKindCount <= 128, "every index must fit one byte");
  w.write_u8(static_cast<std::uint8_t>(body.index()));
  std::visit(BodyWriter{w}, body.kind);
}

// Case numbers are positions in Outcome. A fifth outcome would raise kOutcomeCount by itself and
// land in the default branch as NotMember until it gets its own case.
DecodeResult<Body::ActionResult> read_action_result(RecordReader& r) {
  using AR = Body::ActionResult;
  QV_TRY(const std::uint32_t index, r.read_enum_index(AR::kOutcomeCount));
  switch (index) {
    case 0: {
      AR::Applied o;
      QV_TRY(o.value, r.read_varint_u64());
      return AR{o};
    }
    case 1: {
      AR::Reply o;
      QV_TRY(o.text, r.read_string());
      return AR{std::move(o)};
    }
    case 2:
      return AR{AR::NotOwner{}};
    default:  // 3: read_enum_index has refused everything beyond it
      return AR{AR::NotMember{}};
  }
}

DecodeResult<Body> read_introduction_body(RecordReader& r) {
  // Indexes 0 to 12 pass. Reordering Kind changes what the writer emits but not these case
  // numbers, so the two must move together, and a kind appended to the variant needs its own case
  // before the default.
  QV_TRY(const std::uint32_t index, r.read_enum_index(Body::kKindCount));
  switch (index) {
    case 0: {
      Body::ConnectionRequest b;
      QV_TRY(b.hello, read_contact_hello(r));
      return Body(std::move(b));
    }
    case 1: {
      Body::Offer b;
      QV_TRY(b.hello, r.read_option(read_contact_hello));
      QV_TRY(b.offer, r.read_string());
      return Body(std::move(b));
    }
    case 2: {
      Body::Answer b;
      QV_TRY(b.answer, r.read_string());
      return Body(std::move(b));
    }
    case 3:
      return Body(Body::Declined{});
    case 4: {
      Body::Value b;
      QV_TRY(b.value, r.read_varint_u64());
      return Body(b);
    }
    case 5: {
      Body::MembershipRequest b;
      QV_TRY(b.hello, read_contact_hello(r));
      QV_TRY(b.value, r.read_varint_u64());
      return Body(std::move(b));
    }
    case 6: {
      Body::MembershipFragment b;
      QV_TRY(b.index, r.read_u8());
      QV_TRY(b.count, r.read_u8());
      QV_TRY(b.digest, r.read_bytes32());
      QV_TRY(b.data, r.read_bytes());
      return Body(std::move(b));
    }
    case 7:
      return Body(Body::MembershipReceipt{});
    case 8: {
      Body::MembershipChallenge b;
      QV_TRY(b.challenge, r.read_bytes32());
      return Body(b);
    }
    case 9: {
      Body::MembershipProof b;
      QV_TRY(b.proof, r.read_bytes32());
      return Body(b);
    }
    case 10:
      return Body(Body::MembershipNotice{});
    case 11: {
      Body::ManagementRequest b;
      QV_TRY(b.value, r.read_varint_u64());
      QV_TRY(b.request, read_owner_request(r));
      return Body(std::move(b));
    }
    default: {  // 12: read_enum_index has refused everything beyond it
      // The kind byte is already consumed, so the nested reader starts at the outcome index.
      QV_TRY(Body::ActionResult b, read_action_result(r));
      return Body(std::move(b));
    }
  }
}

}  // namespace

Bytes Introduction::signed_bytes(std::string_view label, const Introduction& introduction) {
  // The label goes into the signed bytes, so a signature made under one label does not verify
  // under another.
  return build_signed_bytes(label, [&](RecordWriter& w) { write_introduction(w, introduction); });
}

SignedIntroduction Introduction::sign(std::string_view label, Introduction introduction,
                                      const SigningKey& key) {
  // The signature must be computed before the return statement moves the introduction away;
  // afterwards its body could be empty.
  const Signature signature = sign_record_bytes(key, signed_bytes(label, introduction));
  return SignedIntroduction{std::move(introduction), signature};
}

Status Introduction::verify(const SignedIntroduction& signed_introduction, std::string_view label,
                            const PublicKey& key) {
  // The node acts on the sender field (whose card, whose membership), so it must be the key
  // that signed; a caller that checked against some other key would otherwise trust a field
  // nobody vouched for.
  if (key != signed_introduction.introduction.sender) return fail(std::string(kInvalidSignature));
  // The signed bytes are encoded again from the decoded fields, so a genuine signature passes only
  // if reading and writing again gives exactly what the sender signed.
  return verify_record_signature(key, signed_bytes(label, signed_introduction.introduction),
                                 signed_introduction.signature);
}

// Depends on the signature alone: copies with the same signature share an id whatever their fields
// say, so it stands for the content only after verify succeeds.
Id16 Introduction::id(const SignedIntroduction& signed_introduction) {
  return id_from_signature(signed_introduction.signature);
}

// The signature is left out because these bytes are its input; the codec for SignedIntroduction
// appends it.
void write_introduction(RecordWriter& w, const Introduction& introduction) {
  w.write_varint(introduction.server);
  w.write_varint(introduction.attempt);
  w.write_public_key(introduction.sender);
  w.write_public_key(introduction.recipient);
  w.write_varint(introduction.time);
  w.write_bytes32(introduction.ticket);
  write_introduction_body(w, introduction.body);
}

Bytes encode_introduction(const SignedIntroduction& signed_introduction) {
  return to_bytes(signed_introduction);
}

// QV_TRY returns at the first field that fails, so a partly filled introduction never reaches the
// caller.
DecodeResult<Introduction> read_introduction(RecordReader& r) {
  Introduction introduction;
  QV_TRY(introduction.server, r.read_varint_u64());
  QV_TRY(introduction.attempt, r.read_varint_u64());
  QV_TRY(introduction.sender, r.read_public_key());
  QV_TRY(introduction.recipient, r.read_public_key());
  QV_TRY(introduction.time, r.read_varint_u64());
  QV_TRY(introduction.ticket, r.read_bytes32());
  QV_TRY(introduction.body, read_introduction_body(r));
  return introduction;
}

DecodeResult<SignedIntroduction> read_signed_introduction(RecordReader& r) {
  SignedIntroduction signed_introduction;
  QV_TRY(signed_introduction.introduction, read_introduction(r));
  QV_TRY(signed_introduction.signature, r.read_signature());
  return signed_introduction;
}

}  // namespace qv
