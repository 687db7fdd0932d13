// CalendarNotices: telling the user of events about to start in the channels they may view.
//
// Owns: when the calendar is next looked at (every kCalendarCheckInterval), and the events
// already told, each until it ends, so that none is told twice.
//
// Thread-safety: none of its own; used behind the client's lock, as the node is.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>

#include "node/node_context.h"
#include "platform/bytes.h"
#include "platform/result.h"

namespace qv {

inline constexpr std::chrono::seconds kCalendarCheckInterval{15};
inline constexpr std::int64_t kCalendarLookAheadMs = 300'000;

class CalendarNotices {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  CalendarNotices(NodeContext& context, Instant first_check)
      : context_(context), next_check_(first_check) {}
  CalendarNotices(const CalendarNotices&) = delete;
  CalendarNotices& operator=(const CalendarNotices&) = delete;

  // The maintenance pass's turn: a notice for each event starting within the next five
  // minutes that was not told yet, once kCalendarCheckInterval has passed since the last look.
  Status announce(Instant now);

 private:
  NodeContext& context_;
  Instant next_check_;
  // Events already told, with the instant (Unix ms) each one ends.
  std::map<Id16, std::int64_t> announced_;
};

}  // namespace qv
