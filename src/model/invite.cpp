#include "model/invite.h"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "crypto/hash.h"
#include "encoding/base64url.h"
#include "encoding/utf8.h"
#include "model/join_link.h"
#include "model/now.h"
#include "model/text_rules.h"

namespace qv {
namespace {

// The length of the UTF-8 encoding of a white-space character at the start of `text`, or 0.
// Only well-formed shortest forms count, so a broken sequence is left for the code check to
// refuse rather than trimmed away.
std::size_t white_space_at(std::string_view text) {
  if (text.empty()) return 0;
  const Utf8Sequence sequence = decode_utf8(text);
  return sequence.well_formed && is_white_space(sequence.scalar) ? sequence.length : 0;
}

// A white-space character is one to three bytes whose first byte never continues another
// character, so the end of the text can be matched from the end without decoding it all.
std::size_t white_space_before_end(std::string_view text) {
  for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
    if (white_space_at(text.substr(text.size() - length)) == length) return length;
  }
  return 0;
}

std::string_view trim_white_space(std::string_view text) {
  while (const std::size_t n = white_space_at(text)) text.remove_prefix(n);
  while (const std::size_t n = white_space_before_end(text)) text.remove_suffix(n);
  return text;
}

// Fields 1 to 5, which both forms share.
DecodeResult<Invite> read_common_fields(RecordReader& r) {
  Invite invite;
  QV_TRY(invite.server_id, r.read_varint_u64());
  QV_TRY(invite.owner, r.read_public_key());
  QV_TRY(invite.addresses, read_addresses(r));
  QV_TRY(invite.token, r.read_bytes24());
  QV_TRY(invite.expires, r.read_zigzag());
  return invite;
}

ByteArray<kInviteCheckBytes> check_bytes(ByteSpan payload) {
  const Bytes32 hash = blake3_hash(payload);
  ByteArray<kInviteCheckBytes> check;
  std::copy_n(hash.begin(), kInviteCheckBytes, check.begin());
  return check;
}

std::string invite_code(const Invite& invite) {
  RecordWriter w;
  write_invite(w, invite);
  Bytes bytes = std::move(w).take();
  const ByteArray<kInviteCheckBytes> check = check_bytes(bytes);
  bytes.insert(bytes.end(), check.begin(), check.end());
  return base64url_encode(bytes);
}

// The payload as an invite of either form, with the messages of a payload that is neither.
Result<Invite> read_payload(ByteSpan payload) {
  if (auto current = take_from_bytes<Invite>(payload); current && current->rest.empty()) {
    return std::move(current->value);
  }
  QV_TRY(Taken<Invite> legacy, read_legacy_invite(payload));
  // An old invite can be reached only at its addresses: it has no rendezvous key.
  if (!legacy.rest.empty() || legacy.value.addresses.empty()) return fail("Invalid invite");
  return std::move(legacy.value);
}

}  // namespace

void write_invite(RecordWriter& w, const Invite& invite) {
  w.write_varint(invite.server_id);
  w.write_public_key(invite.owner);
  write_addresses(w, invite.addresses);
  w.write_bytes24(invite.token);
  w.write_zigzag(invite.expires);
  w.write_bytes32(invite.rendezvous_key);
}

DecodeResult<Invite> read_invite(RecordReader& r) {
  QV_TRY(Invite invite, read_common_fields(r));
  QV_TRY(invite.rendezvous_key, r.read_bytes32());
  return invite;
}

DecodeResult<Taken<Invite>> read_legacy_invite(ByteSpan bytes) {
  RecordReader r(bytes);
  QV_TRY(Invite invite, read_common_fields(r));
  return Taken<Invite>{std::move(invite), r.rest()};
}

std::string encode_invite(const Invite& invite) {
  return std::string(kAppJoinPrefix) + invite_code(invite);
}

std::string web_join_link(const Invite& invite) {
  return std::string(kWebAppAddress) + std::string(kWebJoinPath) + invite_code(invite);
}

Result<Invite> parse_invite(std::string_view text, Clock& clock) {
  const std::optional<std::string_view> code = strip_join_prefix(trim_white_space(text));
  if (!code) return fail("Paste a Quorveline invite link");
  if (code->size() > kMaxInviteCodeBytes) return fail("Invite is too long");

  const std::optional<LooseBase64> decoded = base64url_decode_loose(*code);
  if (!decoded) return fail("Invalid invite code");
  const Bytes* bytes = &decoded->bytes;
  if (bytes->size() <= kInviteCheckBytes) return fail("Incomplete invite");
  // Spare bits set in the last character: no encoder wrote that, so the code was cut inside a
  // group or its last character was changed. The bytes are not the code's own; none is read.
  if (decoded->spare_bits_set) return fail("Incomplete invite. Copy the entire code");

  const ByteSpan payload = ByteSpan(*bytes).first(bytes->size() - kInviteCheckBytes);
  const ByteSpan tail = ByteSpan(*bytes).last(kInviteCheckBytes);
  const ByteArray<kInviteCheckBytes> expected = check_bytes(payload);
  if (!std::equal(tail.begin(), tail.end(), expected.begin())) {
    return fail("Incomplete invite. Copy the entire code");
  }

  QV_TRY(Invite invite, read_payload(payload));

  QV_CHECK(check_dial_addresses(invite.addresses));
  if (invite.addresses.empty() && invite.rendezvous_key == Bytes32{}) {
    return fail("Missing contact address");
  }

  const std::int64_t now = now_ms(clock);
  if (invite.expires <= now) return fail("This invite expired. Ask for a new one");
  // now is never negative, so the difference of a later expiry cannot overflow.
  if (invite.expires - now > kMaxInviteExpiryAheadMs) {
    return fail("The invite expiration is invalid. Check your clock");
  }
  return invite;
}

}  // namespace qv
