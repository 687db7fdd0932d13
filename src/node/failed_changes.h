// FailedChanges: per server, the last change sent to its owner through the mailbox whose answer
// did not come in the call's time.
//
// The member was told the change could not be confirmed, yet the owner may have taken the
// request after all: it takes one up to the freshness window of introductions old, and its
// answer may wait at the mailbox for a while. An answer that comes while the record lasts
// (kLateAnswerWindow after the failure; the maintenance pass drops older records) is the
// owner's word on that change and is shown; without the record the member would believe a
// change that was applied had failed.
//
// Thread-safety: none of its own; used behind the client's lock, as the node is.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>

#include "crypto/constant_time.h"
#include "crypto/public_key.h"

namespace qv {

// The owner takes a request up to 60 s old, and an answer it posts keeps at the mailbox for
// 45 s; the call gives up 20 s after the request went.
inline constexpr std::chrono::seconds kLateAnswerWindow{120};

struct FailedChange {
  std::chrono::steady_clock::time_point failed_at{};
  std::uint64_t call = 0;  // the call's identifier: the answer names it
  PublicKey owner;
  bool invitation = false;  // an invitation request rather than a change
};

class FailedChanges {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  void record(std::uint64_t server, FailedChange change) {
    failed_.insert_or_assign(server, change);
  }
  // Takes the record an answer from `sender` to `call` of `server` belongs to, if any.
  std::optional<FailedChange> take_answered(std::uint64_t server, std::uint64_t call,
                                            const PublicKey& sender) {
    const auto found = failed_.find(server);
    if (found == failed_.end() || found->second.call != call ||
        !constant_time_equal(found->second.owner.bytes, sender.bytes)) {
      return std::nullopt;
    }
    const FailedChange change = found->second;
    failed_.erase(found);
    return change;
  }
  // The maintenance pass's turn: records older than kLateAnswerWindow go.
  void expire(Instant now) {
    std::erase_if(failed_, [&](const auto& entry) {
      return now - entry.second.failed_at >= kLateAnswerWindow;
    });
  }
  void forget_server(std::uint64_t server) { failed_.erase(server); }
  const std::map<std::uint64_t, FailedChange>& all() const { return failed_; }

 private:
  std::map<std::uint64_t, FailedChange> failed_;
};

}  // namespace qv
