// Event: a calendar event planned in a text channel, and RsvpAnswer: a member's answer to one.
//
// Layout of an event: title (text), start (zigzag Unix ms), duration (u16 varint, minutes),
// details (text). An answer is its index as an enum: 0 Going, 1 Maybe, 2 Can't go.
//
// The reader takes any event that fits the layout; the limits are validate()'s, asked wherever
// an event arrives inside an entry (Entry::validate).
//
// Thread-safety: value types and pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "encoding/codec.h"
#include "platform/result.h"

namespace qv {

// The calendar runs over this century only: 2000-01-01 00:00:00.000 to 2099-12-31 23:59:59.999
// UTC, so every start has a four-digit year the views can lay out.
inline constexpr std::int64_t kEarliestEventStartMs = 946'684'800'000;
inline constexpr std::int64_t kLatestEventStartMs = 4'102'444'799'999;
inline constexpr std::uint16_t kMaxEventMinutes = 1440;  // one day
inline constexpr std::size_t kMaxEventTitleChars = 80;
inline constexpr std::size_t kMaxEventDetailsChars = 1200;

struct Event {
  std::string title;
  std::int64_t start = 0;      // Unix milliseconds
  std::uint16_t duration = 0;  // minutes
  std::string details;         // may be empty

  // Nothing, or the sentence for the first limit broken: the title, the duration, the start,
  // the details, in that order.
  static Status validate(const Event& event);

  friend bool operator==(const Event&, const Event&) = default;
};

enum class RsvpAnswer : std::uint8_t { Going = 0, Maybe = 1, CantGo = 2 };
inline constexpr std::uint32_t kRsvpAnswerCount = 3;

// "Going", "Maybe" or "Can’t go" (with a typographic apostrophe, U+2019).
std::string_view rsvp_label(RsvpAnswer answer);

void write_event(RecordWriter& w, const Event& event);
DecodeResult<Event> read_event(RecordReader& r);

void write_rsvp_answer(RecordWriter& w, RsvpAnswer answer);
// An index above 2 is Custom.
DecodeResult<RsvpAnswer> read_rsvp_answer(RecordReader& r);

template <>
struct RecordCodec<Event> {
  static void write(RecordWriter& w, const Event& e) { write_event(w, e); }
  static DecodeResult<Event> read(RecordReader& r) { return read_event(r); }
};

}  // namespace qv
