// Entry::validate: the checks of an entry that need no policy.
#include <cstdint>

#include "encoding/utf8.h"
#include "model/entry.h"
#include "model/now.h"
#include "model/signed_bytes.h"
#include "model/text_rules.h"

namespace qv {
namespace {

constexpr std::string_view kMessageRule = "Write a message of up to 4000 characters";

// True when nothing is left of the text once white space is trimmed from both ends.
bool blank(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (!is_white_space(next_scalar(text, pos))) return false;
  }
  return true;
}

// A message or edit text that is not blank and holds at most kMaxMessageChars characters,
// counted before trimming.
bool message_text_ok(std::string_view text) {
  return !blank(text) && scalar_count(text) <= kMaxMessageChars;
}

// The content rules of each kind of body, and the bits each needs.
struct ContentCheck {
  Result<Permissions> operator()(const EntryBody::Message& m) const {
    // A file may go out without a caption, but a caption of spaces alone is still refused:
    // it is no caption and would show as an empty line.
    const bool bare_file = m.text.empty() && m.file.has_value();
    if (!bare_file && !message_text_ok(m.text)) return fail(std::string(kMessageRule));
    if (!m.file) return SEND_MESSAGES;
    QV_CHECK(FileOffer::validate(*m.file));
    return SEND_MESSAGES | SHARE_FILES;
  }
  Result<Permissions> operator()(const EntryBody::Edit& e) const {
    if (!message_text_ok(e.text)) return fail(std::string(kMessageRule));
    return SEND_MESSAGES;
  }
  // Whose post may be removed is decided where the removal is applied to the post.
  Result<Permissions> operator()(const EntryBody::Removal&) const { return VIEW_CHANNELS; }
  Result<Permissions> operator()(const EntryBody::Reaction& e) const {
    if (e.reaction >= REACTIONS.size()) return fail("Unknown reaction");
    return REACT_TO_MESSAGES;
  }
  Result<Permissions> operator()(const EntryBody::Pin&) const { return PIN_MESSAGES; }
  Result<Permissions> operator()(const EntryBody::Event& e) const {
    QV_CHECK(Event::validate(e.event));
    return PLAN_EVENTS;
  }
  Result<Permissions> operator()(const EntryBody::EventEdit& e) const {
    QV_CHECK(Event::validate(e.event));
    return PLAN_EVENTS;
  }
  Result<Permissions> operator()(const EntryBody::Rsvp&) const { return RSVP; }
};

}  // namespace

Result<Permissions> Entry::validate(const Entry& entry, Clock& clock) {
  // The clock comes first, before the costlier signature check. Both values are non-negative
  // here (now_ms never is negative), so the difference cannot overflow.
  const std::int64_t now = now_ms(clock);
  if (entry.time <= 0 || entry.time - now > kEntryClockSkewMs) {
    return fail("Check your device clock");
  }
  QV_CHECK(verify_signature(entry, kLabelEntry, entry.author));
  return std::visit(ContentCheck{}, entry.body.value);
}

}  // namespace qv
