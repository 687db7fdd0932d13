#include "model/draft.h"

#include "model/entry.h"
#include "model/text_rules.h"

namespace qv {
namespace {

void write_optional_id(const std::optional<Id16>& id, RecordWriter& w) {
  w.write_option(id, [](RecordWriter& out, const Id16& value) { out.write_id16(value); });
}

DecodeResult<std::optional<Id16>> read_optional_id(RecordReader& r) {
  return r.read_option([](RecordReader& in) { return in.read_id16(); });
}

}  // namespace

Status Draft::validate(const Draft& draft) {
  if (scalar_count(draft.text) > kMaxMessageChars) return fail("Draft too long");
  return ok();
}

void write_draft(const Draft& draft, RecordWriter& w) {
  w.write_string(draft.text);
  write_optional_id(draft.reply_to, w);
  write_optional_id(draft.editing, w);
  write_optional_id(draft.attempt, w);
}

DecodeResult<Draft> read_draft(ByteSpan bytes) { return from_bytes<Draft>(bytes); }

DecodeResult<Draft> RecordCodec<Draft>::read(RecordReader& r) {
  Draft draft;
  QV_TRY(draft.text, r.read_string());
  QV_TRY(draft.reply_to, read_optional_id(r));
  QV_TRY(draft.editing, read_optional_id(r));
  QV_TRY(draft.attempt, read_optional_id(r));
  return draft;
}

}  // namespace qv
