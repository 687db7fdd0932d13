// STUN binding messages as an ICE-lite answerer meets them.
//
// A browser checks its candidate pairs with binding requests signed with our ICE password
// (short-term credentials) and carrying our ufrag first in USERNAME. We only answer: a
// request that parses, names us and carries a valid MESSAGE-INTEGRITY gets a success
// response with the source address it came from (XOR-MAPPED-ADDRESS), signed with the same
// password and closed with a FINGERPRINT.
//
//   header       type u16, length u16 (of the attributes), magic 0x2112A442, transaction 12 bytes
//   attributes   type u16, length u16, value padded to 4 bytes
//
// Thread-safety: pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/socket_address.h"
#include "platform/bytes.h"
#include "platform/result.h"

namespace qv {

inline constexpr std::uint16_t kStunBindingRequest = 0x0001;
inline constexpr std::uint16_t kStunBindingSuccess = 0x0101;
inline constexpr std::uint32_t kStunMagicCookie = 0x2112A442;

using StunTransaction = std::array<std::uint8_t, 12>;

// What a parsed message holds that ICE needs.
struct StunMessage {
  std::uint16_t type = 0;
  StunTransaction transaction{};
  std::optional<std::string> username;
  bool use_candidate = false;
  bool ice_controlling = false;
  std::optional<std::uint32_t> priority;
  std::optional<SocketAddress> xor_mapped;
  // Where MESSAGE-INTEGRITY starts in the message, when present.
  std::optional<std::size_t> integrity_offset;
  bool fingerprint_ok = false;  // present and matching
};

// Parses the header and attributes. A FINGERPRINT, when present, must be last and match; a
// MESSAGE-INTEGRITY may only be followed by a FINGERPRINT.
Result<StunMessage> parse_stun(ByteSpan datagram);

// Whether `datagram` (already parsed as `message`) carries a MESSAGE-INTEGRITY made with
// `password`.
bool stun_integrity_valid(ByteSpan datagram, const StunMessage& message, std::string_view password);

// A binding success response to `transaction` telling the requester its address `mapped`,
// signed with `password`.
Bytes make_binding_success(const StunTransaction& transaction, const SocketAddress& mapped,
                           std::string_view password);

// A binding request (what a browser sends; the tests and the bench play that side).
Bytes make_binding_request(const StunTransaction& transaction, std::string_view username,
                           std::string_view password, bool use_candidate);

}  // namespace qv
