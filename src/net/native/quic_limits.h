// The fixed numbers of the device's QUIC connections.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qv {

// The one application protocol both sides must agree on.
inline constexpr std::string_view kQuorvelineAlpn = "quorveline/5";

// A control frame is at most 1 MiB plus its 4-byte length. A stream's window is about twice
// that, so a whole frame can be in flight while the reader is still on the one before; the
// connection's window holds several streams' worth for the video frames sent beside it.
inline constexpr std::uint64_t kStreamWindow = 2 * 1024 * 1024;
inline constexpr std::uint64_t kConnectionWindow = 8 * 1024 * 1024;

// What a caller that has not yet been checked may send: its first frame whole (at most 2048
// bytes and the frame's length), on its one two-way stream, and no one-way stream at all. The
// windows and stream credit above are granted only once that frame has passed, so a caller
// that never introduces itself holds at most this much of ours until its time-out.
inline constexpr std::uint64_t kIntroductionWindow = 4096;

// Unidirectional streams the peer may have open at once (one per video frame). Credit for a
// new one comes back as each finished stream is read to its end.
inline constexpr std::uint64_t kMaxOpenUniStreams = 100;

// DATAGRAM frames we accept: room for payloads up to 1397 bytes, so a peer's voice datagram a
// little over the 1200 bytes we read is dropped by the reader instead of ending the connection.
inline constexpr std::uint64_t kMaxDatagramFrame = 1400;

// Longer than three of the node's 2.5 s keep-alives, so a link survives a lost one or two.
inline constexpr std::chrono::milliseconds kIdleTimeout{10'000};

// Far below the 333 ms that QUIC assumes before it has measured anything: on a LAN that
// default stalls the handshake on a needless wait, and a real RTT replaces it after one round.
inline constexpr std::chrono::milliseconds kInitialRtt{20};

// Incoming connections a listener serves at once by default; the next is refused until one
// of them is released.
inline constexpr std::size_t kMaxIncomingConnections = 160;

// Every connection ID we hand out has this length, so the destination ID of a short-header
// packet can be read without knowing whose packet it is.
inline constexpr std::size_t kConnectionIdLength = 16;

// The largest UDP payload a connection writes; poll_send needs a buffer this big.
inline constexpr std::size_t kMaxQuicPacket = 1452;

}  // namespace qv
