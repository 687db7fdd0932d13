// The form state of the event editor and the event details, as the App's modal slot keeps them
// between frames.
//
// Thread-safety: value types.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/entry.h"

namespace qv {

// The editor's texts as typed (date "YYYY-MM-DD" and time "HH:MM", both local), the channel
// the event goes to (0 while none is chosen) and, when an event is edited, its post.
struct EventForm {
  std::string title;
  std::string details;
  std::string date;
  std::string time;
  std::string duration;
  std::uint64_t channel = 0;
  std::optional<Id16> editing;

  friend bool operator==(const EventForm&, const EventForm&) = default;
};

// Which event the details show.
struct EventDetailsModal {
  Id16 post{};
  std::uint64_t channel = 0;

  friend bool operator==(const EventDetailsModal&, const EventDetailsModal&) = default;
};

}  // namespace qv
