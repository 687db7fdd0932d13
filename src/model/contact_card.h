// ContactCard: how a device introduces itself to the other members of one server.
//
// A card names the server, the device key, the user's profile, the addresses where the device
// can be dialled directly, when it was made, and a rendezvous key for connections set up
// through the signaling service. The device signs it with its own key under kLabelContact, so
// a card vouches only for the key inside it; whether that key belongs in the server is the
// caller's question (membership), not the card's.
//
// Forms on the wire and on disk:
//   body          server id, device key, profile, addresses, time (zigzag ms), rendezvous key
//   signed card   body, then the 64 signature bytes (stored contact rows, control packets)
//   card list     count, then signed cards
//   ContactHello  signed card, then an optional 24-byte invitation secret (a connection's first
//                 frame, introductions)
//   legacy card   as the signed card but without the rendezvous key, signed over a shorter
//                 payload; written by older versions and still found in contact rows
// The legacy form has no tag of its own. Once read, it becomes a current card whose rendezvous
// key is all zero, and that zero key is what tells verify() to check the legacy payload.
//
// Thread-safety: value types and pure functions; a SigningKey is only read.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "crypto/ed25519.h"
#include "encoding/codec.h"
#include "model/profile.h"
#include "model/socket_address.h"
#include "platform/result.h"

namespace qv {

struct SignedContactCard;

// How far ahead of our clock a card's time may be: the sender's clock may run a little fast.
inline constexpr std::int64_t kContactClockSkewMs = 120'000;

struct ContactCard {
  std::uint64_t server_id = 0;
  PublicKey device_key;
  Profile profile;
  std::vector<SocketAddress> addresses;
  std::int64_t time = 0;  // Unix milliseconds when the card was made
  Bytes32 rendezvous_key{};

  // A card read from the legacy form: it has no rendezvous key and was signed over the
  // legacy payload.
  bool is_legacy() const { return rendezvous_key == Bytes32{}; }

  // The signed byte string over the body under `label` (kLabelContact for cards).
  static Bytes signed_bytes(std::string_view label, const ContactCard& card);

  // Signs the body with the device's key. Give it a non-zero rendezvous key: a card with an
  // all-zero key is taken for a legacy card and checked against the legacy payload.
  static SignedContactCard sign(std::string_view label, ContactCard card, const SigningKey& key);

  // Whether a card received for `server_id` may be used, checked in this order: the signature
  // (by the card's own device key; over the legacy payload when the rendezvous key is zero,
  // which also needs at least one address), the server, the time (at most kContactClockSkewMs
  // ahead of the clock; no lower bound, old cards stay good), the profile, the addresses.
  static Status verify(const SignedContactCard& signed_card, std::uint64_t server_id, Clock& clock);

  friend bool operator==(const ContactCard&, const ContactCard&) = default;
};

struct SignedContactCard {
  ContactCard card;
  Signature signature{};

  friend bool operator==(const SignedContactCard&, const SignedContactCard&) = default;
};

// The first frame of a native connection: the caller's card and, when joining, the secret of
// the invitation it joins with.
struct ContactHello {
  SignedContactCard contact;
  std::optional<Bytes24> invite_secret;

  friend bool operator==(const ContactHello&, const ContactHello&) = default;
};

// What old versions signed: the tag, the label "contact", then the body's fields without the
// rendezvous key. The card's own rendezvous key is ignored.
Bytes legacy_contact_payload(const ContactCard& card);

void write_contact(RecordWriter& w, const ContactCard& card);
void write_signed_contact(RecordWriter& w, const SignedContactCard& signed_card);
void write_signed_contact(RecordWriter& w, const ContactHello& hello);
void write_contacts(RecordWriter& w, const std::vector<SignedContactCard>& cards);

DecodeResult<SignedContactCard> read_contact(RecordReader& r);
DecodeResult<std::vector<SignedContactCard>> read_contacts(RecordReader& r);
DecodeResult<ContactHello> read_contact_hello(RecordReader& r);
// A legacy signed card, returned with an all-zero rendezvous key. Its signature is not
// checked here; read_stored_contact does that.
DecodeResult<SignedContactCard> read_legacy_contact(RecordReader& r);

// A stored contact row: the current form when it decodes, otherwise the legacy form, whose
// signature is checked at once so that a legacy row never leaves the store unchecked (the
// current form's signature is its users' to check, with verify()). Fails with the legacy
// form's decoding error, or with the signature error.
Result<SignedContactCard> read_stored_contact(ByteSpan bytes);

template <>
struct RecordCodec<SignedContactCard> {
  static void write(RecordWriter& w, const SignedContactCard& v) { write_signed_contact(w, v); }
  static DecodeResult<SignedContactCard> read(RecordReader& r) { return read_contact(r); }
};
template <>
struct RecordCodec<std::vector<SignedContactCard>> {
  static void write(RecordWriter& w, const std::vector<SignedContactCard>& v) {
    write_contacts(w, v);
  }
  static DecodeResult<std::vector<SignedContactCard>> read(RecordReader& r) {
    return read_contacts(r);
  }
};
template <>
struct RecordCodec<ContactHello> {
  static void write(RecordWriter& w, const ContactHello& v) { write_signed_contact(w, v); }
  static DecodeResult<ContactHello> read(RecordReader& r) { return read_contact_hello(r); }
};

}  // namespace qv
