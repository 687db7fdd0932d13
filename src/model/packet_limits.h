// Size limits of what travels between devices over a peer link.
//
// The transport frames one control packet at a time and refuses anything larger than
// kMaxControlPacketBytes, on sending and on receiving alike. Code that makes a record which
// must later fit into one packet (the owner's signed policy above all) checks against the same
// figure up front, so a change that could never be delivered is refused where it is made.
//
// Thread-safety: constants only.
#pragma once

#include <cstddef>

namespace qv {

// The largest encoded control packet, its kind byte included.
inline constexpr std::size_t kMaxControlPacketBytes = std::size_t{1} << 20;

// What a packet adds around the one record it carries: the kind index, which is written as a
// single byte since every kind is below 128.
inline constexpr std::size_t kControlPacketKindBytes = 1;

// Room kept beside the owner's policy for the one card that travels with it in the welcome of
// first contact. The largest card that verifies (a 32-character name and an 80-character about
// of four-byte characters, twelve IPv6 addresses, the widest varints, the signature) encodes to
// 842 bytes; the rest is margin. A policy that fits under kMaxPolicyPacketBytes therefore
// reaches a joining caller whole, in one welcome.
inline constexpr std::size_t kWelcomeCardReserve = 1024;

// The largest encoded policy packet the owner signs.
inline constexpr std::size_t kMaxPolicyPacketBytes = kMaxControlPacketBytes - kWelcomeCardReserve;

}  // namespace qv
