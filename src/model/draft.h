// Draft: the unsent content of a channel's message composer, kept until the message it became
// is in the log, so that no typed text is lost when sending fails or the program ends.
//
// Layout: text, then reply_to, editing and attempt, each an option of 16 raw bytes.
//
// Thread-safety: value types and pure functions.
#pragma once

#include <optional>
#include <string>

#include "encoding/codec.h"
#include "platform/result.h"

namespace qv {

struct Draft {
  std::string text;
  // The composer offers a reply or an edit, never both, so at most one of these is present in
  // the drafts it saves.
  std::optional<Id16> reply_to;  // the post the draft answers
  std::optional<Id16> editing;   // the post whose text the draft replaces
  std::optional<Id16> attempt;   // the entry made when the draft was last sent

  // Nothing worth keeping: no text, and neither a reply nor an edit under way. A send attempt
  // alone does not count; it only says what became of text that is now gone.
  bool is_empty() const { return text.empty() && !reply_to && !editing; }

  // "Draft too long" when the text holds more characters than a message may (kMaxMessageChars).
  static Status validate(const Draft& draft);

  friend bool operator==(const Draft&, const Draft&) = default;
};

void write_draft(RecordWriter& w, const Draft& draft);
// Bytes after the draft are ignored.
DecodeResult<Draft> read_draft(ByteSpan bytes);

template <>
struct RecordCodec<Draft> {
  static void write(RecordWriter& w, const Draft& d) { write_draft(w, d); }
  static DecodeResult<Draft> read(RecordReader& r);
};

}  // namespace qv
