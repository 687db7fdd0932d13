// Invite: what a joining device needs to reach a server's owner and prove it was invited, and
// the invitation code that carries it inside a join link (join_link.h).
//
// Record layout, fields in order: server id (varint), the owner's device key (32 bytes, a
// curve point), the owner's addresses (address list), the token (24 bytes), the expiry (zigzag
// Unix milliseconds) and the owner's rendezvous key (32 bytes, no point check). Older versions
// wrote the same fields without the rendezvous key; that form has no tag of its own and is read
// only when the current one does not fit, and an invite read from it has an all-zero key.
//
// The code is base64url without padding (base64url.h) of the record followed by the first
// kInviteCheckBytes bytes of its BLAKE3 hash. The check bytes are there to catch a code that
// was cut short or mistyped while being passed around, so the user hears "copy the entire code"
// instead of a puzzling decoding error; they protect nothing. The token is the secret, and the
// owner's device decides whether it is still good.
//
// Thread-safety: value types and pure functions; parse_invite only reads the clock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "crypto/public_key.h"
#include "encoding/codec.h"
#include "model/socket_address.h"
#include "platform/result.h"

namespace qv {

struct Invite {
  std::uint64_t server_id = 0;
  PublicKey owner;                       // the owner's device key
  std::vector<SocketAddress> addresses;  // where the owner's device can be dialled directly
  Bytes24 token{};                       // presented as the invitation secret when joining
  std::int64_t expires = 0;              // Unix milliseconds at which the invitation ends
  Bytes32 rendezvous_key{};              // all zero in an invite of the older form

  friend bool operator==(const Invite&, const Invite&) = default;
};

// The longest code parse_invite decodes, in bytes.
inline constexpr std::size_t kMaxInviteCodeBytes = 1200;
// How many bytes of the record's BLAKE3 hash follow it in the code.
inline constexpr std::size_t kInviteCheckBytes = 5;
// How far in the future an invitation may end: invitations are made for at most 7 days, and a
// day more leaves room for the two devices' clocks to disagree.
inline constexpr std::int64_t kMaxInviteExpiryAheadMs = 8LL * 24 * 3'600'000;

void write_invite(RecordWriter& w, const Invite& invite);
DecodeResult<Invite> read_invite(RecordReader& r);
// The older form, without the rendezvous key, and the bytes it left unread.
DecodeResult<Taken<Invite>> read_legacy_invite(ByteSpan bytes);

// The app link: kAppJoinPrefix followed by the invite's code.
std::string encode_invite(const Invite& invite);
// The web link: kWebAppAddress and kWebJoinPath followed by the same code.
std::string web_join_link(const Invite& invite);

// Reads an invite out of a join link of any of the three forms, with white space around it
// allowed. Every refusal is one sentence for the user: the link's form ("Paste a Quorveline
// invite link"), its code ("Invite is too long", "Invalid invite code", "Incomplete invite",
// "Incomplete invite. Copy the entire code", "Invalid invite" or a decoding error), the owner's
// addresses ("No usable address", "Missing contact address") or the expiry, against `clock`
// ("This invite expired. Ask for a new one", "The invite expiration is invalid. Check your
// clock").
Result<Invite> parse_invite(std::string_view text, Clock& clock);

template <>
struct RecordCodec<Invite> {
  static void write(RecordWriter& w, const Invite& v) { write_invite(w, v); }
  static DecodeResult<Invite> read(RecordReader& r) { return read_invite(r); }
};

}  // namespace qv
