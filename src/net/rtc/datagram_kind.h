// Which protocol a datagram received on a browser session's socket belongs to.
//
// STUN, DTLS and RTP share the session's sockets and are told apart by their first byte (the
// rule of RFC 7983, narrowed to what a session handles). Anything that fits none of them is
// dropped with its reason and the session goes on.
//
// Thread-safety: pure functions.
#pragma once

#include <string_view>

#include "platform/bytes.h"
#include "platform/result.h"

namespace qv {

enum class DatagramKind { Stun, Dtls, Rtp, Rtcp };

inline constexpr std::string_view kEmptyDatagram = "Empty datagram";
inline constexpr std::string_view kUnknownDatagram = "Unknown datagram";

Result<DatagramKind> classify_datagram(ByteSpan datagram);

}  // namespace qv
