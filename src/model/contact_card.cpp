/*
 * Signs, checks, writes and reads contact cards in two forms, told apart by whether the rendezvous
 * key is zero. Both share the helpers for the common part of the body; the current form appends
 * the key, the legacy form leaves it out. Signing and verifying rebuild the signed bytes with the
 * same writers, so changing a writer invalidates existing signatures. Decoding alone proves
 * nothing about a card: signatures are tested in verify and, for legacy rows, in
 * read_stored_contact.
 */
#include "model/contact_card.h"

#include <limits>
#include <utility>

#include "model/now.h"
#include "model/signed_bytes.h"

namespace qv {
namespace {

// Everything of the body but the rendezvous key: the legacy body, and the current one's head.
void write_body_without_rendezvous(RecordWriter& w, const ContactCard& card) {
  w.write_varint(card.server_id);
  w.write_public_key(card.device_key);
  write_profile(w, card.profile);
  write_addresses(w, card.addresses);
  w.write_zigzag(card.time);
}

DecodeResult<ContactCard> read_body_without_rendezvous(RecordReader& r) {
  // rendezvous_key stays zero here. read_contact fills it in afterwards, while read_legacy_contact
  // leaves it, which is what makes is_legacy true.
  ContactCard card;
  QV_TRY(card.server_id, r.read_varint_u64());
  QV_TRY(card.device_key, r.read_public_key());
  QV_TRY(card.profile, read_profile(r));
  QV_TRY(card.addresses, read_addresses(r));
  QV_TRY(card.time, r.read_zigzag());
  return card;
}

// time <= now + skew, without overflowing near the ends of the i64 range.
bool not_too_far_ahead(std::int64_t time, std::int64_t now) {
  // Near the top of the range the sum would overflow, which is undefined for signed integers. The
  // true limit then lies above the largest int64, so any time passes.
  if (now > std::numeric_limits<std::int64_t>::max() - kContactClockSkewMs) return true;
  // With now at 1000000, a time of 1120000 passes and 1120001 does not.
  return time <= now + kContactClockSkewMs;
}

}  // namespace

Bytes ContactCard::signed_bytes(std::string_view label, const ContactCard& card) {
  return build_signed_bytes(label, [&](RecordWriter& w) { write_contact(w, card); });
}

Bytes legacy_contact_payload(const ContactCard& card) {
  return build_signed_bytes(kLabelContact,
                            [&](RecordWriter& w) { write_body_without_rendezvous(w, card); });
}

SignedContactCard ContactCard::sign(std::string_view label, ContactCard card,
                                    const SigningKey& key) {
  // The signature is made before the card is moved into the result. The key must be the one behind
  // card.device_key, since verify checks against that and nothing here compares them.
  const Signature signature = sign_record_bytes(key, signed_bytes(label, card));
  return SignedContactCard{std::move(card), signature};
}

Status ContactCard::verify(const SignedContactCard& signed_card, std::uint64_t server_id,
                           Clock& clock) {
  const ContactCard& card = signed_card.card;
  if (card.is_legacy()) {
    // Without a rendezvous key an old card can only be reached directly; with no address it
    // is of no use, whatever its signature says.
    if (card.addresses.empty()) return fail("Old contact requires a direct address");
    QV_CHECK(verify_record_signature(card.device_key, legacy_contact_payload(card),
                                     signed_card.signature));
  } else {
    QV_CHECK(verify_record_signature(card.device_key, signed_bytes(kLabelContact, card),
                                     signed_card.signature));
  }
  // The signature shows only that the device signed for the server named in the card; without this
  // test its card for another server would pass.
  if (card.server_id != server_id) return fail("Invalid contact");
  if (!not_too_far_ahead(card.time, now_ms(clock))) return fail("Invalid contact");
  QV_CHECK(card.profile.validate());
  return check_dial_addresses(card.addresses);
}

void write_contact(RecordWriter& w, const ContactCard& card) {
  write_body_without_rendezvous(w, card);
  // Written even when zero, so a legacy card that is stored again takes the current layout with a
  // zero key, and verify still checks it against the legacy payload.
  w.write_bytes32(card.rendezvous_key);
}

void write_signed_contact(RecordWriter& w, const SignedContactCard& signed_card) {
  write_contact(w, signed_card.card);
  w.write_signature(signed_card.signature);
}

void write_signed_contact(RecordWriter& w, const ContactHello& hello) {
  write_signed_contact(w, hello.contact);
  // The secret comes after the signature and is not covered by it.
  w.write_option(hello.invite_secret,
                 [](RecordWriter& out, const Bytes24& secret) { out.write_bytes24(secret); });
}

void write_contacts(RecordWriter& w, const std::vector<SignedContactCard>& cards) {
  w.write_list(cards, [](RecordWriter& out, const SignedContactCard& card) {
    write_signed_contact(out, card);
  });
}

DecodeResult<SignedContactCard> read_contact(RecordReader& r) {
  SignedContactCard signed_card;
  QV_TRY(signed_card.card, read_body_without_rendezvous(r));
  QV_TRY(signed_card.card.rendezvous_key, r.read_bytes32());
  QV_TRY(signed_card.signature, r.read_signature());
  return signed_card;
}

DecodeResult<std::vector<SignedContactCard>> read_contacts(RecordReader& r) {
  return r.read_list(read_contact);
}

DecodeResult<ContactHello> read_contact_hello(RecordReader& r) {
  ContactHello hello;
  QV_TRY(hello.contact, read_contact(r));
  QV_TRY(hello.invite_secret, r.read_option([](RecordReader& in) { return in.read_bytes24(); }));
  return hello;
}

DecodeResult<SignedContactCard> read_legacy_contact(RecordReader& r) {
  SignedContactCard signed_card;
  QV_TRY(signed_card.card, read_body_without_rendezvous(r));
  QV_TRY(signed_card.signature, r.read_signature());
  return signed_card;
}

Result<SignedContactCard> read_stored_contact(ByteSpan bytes) {
  // A legacy row fails here by its length: after the body it has 64 signature bytes, of which the
  // current form takes 32 as the rendezvous key, leaving 32 where a signature needs 64. The second
  // reader then starts again from the first byte.
  if (auto current = from_bytes<SignedContactCard>(bytes)) return std::move(*current);
  RecordReader reader(bytes);
  QV_TRY(SignedContactCard legacy, read_legacy_contact(reader));
  QV_CHECK(verify_record_signature(legacy.card.device_key, legacy_contact_payload(legacy.card),
                                   legacy.signature));
  return legacy;
}

}  // namespace qv
