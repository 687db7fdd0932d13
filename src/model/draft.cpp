/*
 * Encodes, decodes and length-checks drafts; reading must take the four fields in the order
 * write_draft puts them, and neither direction calls validate.
 */
#include "model/draft.h"

#include "model/entry.h"
#include "model/text_rules.h"

namespace qv {
Status Draft::validate(const Draft& draft) {
  // Counts characters, not bytes: 4000 pass, 4001 fail, however many bytes they take.
  if (scalar_count(draft.text) > kMaxMessageChars) return fail("Draft too long");
  return ok();
}

void write_draft(RecordWriter& w, const Draft& draft) {
  w.write_string(draft.text);
  w.write_option_id16(draft.reply_to);
  w.write_option_id16(draft.editing);
  w.write_option_id16(draft.attempt);
}

DecodeResult<Draft> read_draft(ByteSpan bytes) { return from_bytes<Draft>(bytes); }

DecodeResult<Draft> RecordCodec<Draft>::read(RecordReader& r) {
  Draft draft;
  QV_TRY(draft.text, r.read_string());
  QV_TRY(draft.reply_to, r.read_option_id16());
  QV_TRY(draft.editing, r.read_option_id16());
  QV_TRY(draft.attempt, r.read_option_id16());
  return draft;
}

}  // namespace qv
