// MailboxStatus: what the node knows of one server's mailbox between exchanges with it.
//
// A status exists only for a server whose policy names this device's configured mailbox; it is
// made fresh (with a new generation, so results of older jobs are recognised as stale) whenever
// the server's policy changes, and the mailbox work fills it in as exchanges succeed or fail.
//
// Thread-safety: a value type kept by the server mailboxes (server_mailboxes.h), behind the
// client's lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "platform/bytes.h"

namespace qv {

// How long a success keeps the mailbox counted ready, and how long a full box is left alone.
inline constexpr std::chrono::seconds kMailboxFreshFor{35};
inline constexpr std::chrono::seconds kMailboxFullFor{60};

struct MailboxStatus {
  std::optional<std::string> last_error;
  std::optional<std::chrono::steady_clock::time_point> last_success;
  std::optional<std::chrono::steady_clock::time_point> next_attempt;
  std::uint64_t generation = 0;
  std::set<std::uint64_t> refused_channels;
  std::map<std::uint64_t, std::chrono::steady_clock::time_point> full_channels;
  std::uint32_t fetch_offset = 0;
  bool revision_noted = false;
  bool copies_dirty = false;
  bool request_in_flight = false;
  bool registration_pending = false;
  std::uint8_t failures = 0;
  std::optional<std::uint16_t> retention_days;
};

// What the composer hears of a post the mailbox took, or failed to take: the message's own
// identifier, so that exactly the draft that was sent is cleared.
struct ChannelActivity {
  std::uint64_t server = 0;
  std::uint64_t channel = 0;
  Id16 message{};
  bool delivered = false;

  friend bool operator==(const ChannelActivity&, const ChannelActivity&) = default;
};

// A post handed to the mailbox whose outcome has not come back yet.
struct PendingMailSend {
  std::uint64_t server = 0;
  std::uint64_t channel = 0;
};

}  // namespace qv
