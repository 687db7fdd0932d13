// SctpAssociation: SCTP for a browser session's data channels, over usrsctp in AF_CONN mode.
//
// usrsctp does not touch the network here: the packets it wants to send come out of
// take_outgoing for the session to put into DTLS, and what DTLS decrypts goes in through
// on_packet. It runs without threads of its own: its timers advance when a session calls
// tick, with the time since the last tick of any session (usrsctp has one set of timers for
// the whole process).
//
// usrsctp keeps process-wide state, initialised once and never torn down, and is entered by
// several sessions on the runtime's two threads: every call into it is made under one
// process-wide lock, and its callbacks (which only run inside those calls) reach only
// associations still registered, so a late timer of a closed association finds nothing.
//
// Thread-safety: one association belongs to one session; any number of sessions may use
// their own associations from any threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/bytes.h"
#include "platform/result.h"

struct socket;

namespace qv {

// Payload protocol identifiers of data channels.
inline constexpr std::uint32_t kPpidDcep = 50;
inline constexpr std::uint32_t kPpidString = 51;
inline constexpr std::uint32_t kPpidBinary = 53;
inline constexpr std::uint32_t kPpidStringEmpty = 56;
inline constexpr std::uint32_t kPpidBinaryEmpty = 57;

// The largest message we take, as our answer's max-message-size says. usrsctp hands a long
// message over in parts; one that grows past this ends the association's use (see
// message_too_large), so a browser that never ends a message cannot make us hold more.
inline constexpr std::size_t kMaxSctpMessageBytes = 262'144;
inline constexpr std::string_view kSctpMessageTooLarge = "Data channel message too large";

struct SctpEvent {
  enum class Kind { Up, Down, Message, StreamReset };
  Kind kind = Kind::Message;
  std::uint16_t stream = 0;
  std::uint32_t ppid = 0;
  Bytes data;
};

enum class SctpSend { Sent, Full };

class SctpAssociation {
 public:
  static Result<std::unique_ptr<SctpAssociation>> create(std::uint16_t local_port,
                                                         std::uint16_t remote_port);
  ~SctpAssociation();
  SctpAssociation(const SctpAssociation&) = delete;
  SctpAssociation& operator=(const SctpAssociation&) = delete;

  // Starts the association (both sides connect; SCTP sorts the crossing INITs out).
  Status connect();

  // One SCTP packet that DTLS decrypted.
  void on_packet(ByteSpan packet);

  // Sends one whole message on `stream`; Full when the send buffer has no room for it now
  // (try again after the peer acknowledged some), an error when the association is gone.
  Result<SctpSend> send(std::uint16_t stream, std::uint32_t ppid, ByteSpan message);

  // Advances every association's timers by the time since the last tick.
  static void tick();

  std::vector<Bytes> take_outgoing();
  std::vector<SctpEvent> take_events();

  bool up() const;
  bool down() const;
  // The browser sent a message longer than kMaxSctpMessageBytes: its parts were dropped and
  // the session must end (kSctpMessageTooLarge).
  bool message_too_large() const;

 private:
  SctpAssociation() = default;
  friend struct SctpCallbacks;

  struct socket* socket_ = nullptr;
  std::uint16_t remote_port_ = 0;
  bool up_ = false;
  bool down_ = false;
  bool message_too_large_ = false;
  std::vector<Bytes> outgoing_;
  std::vector<SctpEvent> events_;
  // A message usrsctp delivers in parts, until its last part.
  std::optional<SctpEvent> partial_;
};

}  // namespace qv
