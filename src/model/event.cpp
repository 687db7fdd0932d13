/*
 * Checks an event's limits, names RSVP answers, and writes and reads both. Reading enforces only
 * the layout, so a decoded event still has to pass Event::validate.
 */
#include "model/event.h"

#include "model/text_rules.h"

namespace qv {

Status Event::validate(const Event& event) {
  if (!text_ok(event.title, kMaxEventTitleChars)) {
    return fail("Give your event a title of 1\u201380 characters");
  }
  if (event.duration < 1 || event.duration > kMaxEventMinutes) {
    return fail("Duration must be between 1 and 1440 minutes");
  }
  if (event.start < kEarliestEventStartMs || event.start > kLatestEventStartMs) {
    return fail("Use a date between 2000 and 2099");
  }
  // Details are only counted, so empty text passes, and 1200 characters pass where 1201 fail.
  if (scalar_count(event.details) > kMaxEventDetailsChars) {
    return fail("Event details must be 1200 characters or less");
  }
  return ok();
}

std::string_view rsvp_label(RsvpAnswer answer) {
  switch (answer) {
    case RsvpAnswer::Going:
      return "Going";
    case RsvpAnswer::Maybe:
      return "Maybe";
    case RsvpAnswer::CantGo:
      return "Can\u2019t go";
  }
  // Reached only by a value outside the enumerators, such as one cast from 3.
  return "";
}

void write_event(RecordWriter& w, const Event& event) {
  w.write_string(event.title);
  // Zigzag keeps a negative start short: -1 is written as 1. Such a start decodes, and validate
  // refuses it.
  w.write_zigzag(event.start);
  w.write_varint(event.duration);
  w.write_string(event.details);
}

DecodeResult<Event> read_event(RecordReader& r) {
  Event event;
  QV_TRY(event.title, r.read_string());
  QV_TRY(event.start, r.read_zigzag());
  QV_TRY(event.duration, r.read_varint_u16());
  QV_TRY(event.details, r.read_string());
  return event;
}

void write_rsvp_answer(RecordWriter& w, RsvpAnswer answer) {
  w.write_varint(static_cast<std::uint8_t>(answer));
}

DecodeResult<RsvpAnswer> read_rsvp_answer(RecordReader& r) {
  // The bound of 3 lets through 0 to 2, so the cast below yields a named answer.
  QV_TRY(const std::uint32_t index, r.read_enum_index(kRsvpAnswerCount));
  return static_cast<RsvpAnswer>(index);
}

}  // namespace qv
