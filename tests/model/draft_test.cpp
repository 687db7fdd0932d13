/*
 * Checks how an unsent message is stored and judged: its byte layout, what counts as empty and how
 * long its text may be. The reader ignores bytes after the draft, but insists on all of its option
 * tags.
 */
#include "model/draft.h"

#include <gtest/gtest.h>

#include <string>

#include "support/hex.h"

namespace qv {
namespace {

using test::hex;

std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

TEST(Draft, LayoutAndRoundTrip) {
  Draft d{"hi", Id16{1}, std::nullopt, Id16{2}};
  RecordWriter w;
  write_draft(w, d);
  // Text length and text, then three options in field order. Each starts with a tag, 01 followed
  // by 16 raw bytes or 00 alone.
  Bytes expected = hex("02 6869 01 01000000000000000000000000000000 00 01 02000000000000000000000000000000");
  EXPECT_EQ(w.bytes(), expected);
  expected.push_back(0xEE);  // trailing bytes are ignored
  EXPECT_EQ(read_draft(expected).value(), d);

  // The first 00 is an empty text, and the next two are absent ids, so the fault lies in the third
  // tag.
  EXPECT_EQ(read_draft(hex("00 00 00 02")).error().kind, DecodeErrorKind::BadOption);
  EXPECT_EQ(read_draft(hex("00 00 00")).error().kind, DecodeErrorKind::UnexpectedEnd);
}

TEST(Draft, EmptinessAndLength) {
  struct Case {
    const char* name;
    Draft draft;
    bool empty;
  };
  // The last id does not count towards a draft having content, while a reply or edit target does.
  // A single space counts as text, because nothing is trimmed.
  const Case cases[] = {
      {"nothing", {}, true},
      {"only a send attempt", {"", std::nullopt, std::nullopt, Id16{3}}, true},
      {"reply without text", {"", Id16{1}, std::nullopt, std::nullopt}, false},
      {"edit without text", {"", std::nullopt, Id16{1}, std::nullopt}, false},
      {"text", {" ", std::nullopt, std::nullopt, std::nullopt}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.draft.is_empty(), c.empty);
  }

  // Characters count, not bytes: 4000 two-byte characters are a draft; one more is too long.
  EXPECT_TRUE(Draft::validate(Draft{repeat("\u00E9", 4000), {}, {}, {}}));
  EXPECT_TRUE(Draft::validate(Draft{repeat("a", 4000), {}, {}, {}}));
  EXPECT_EQ(Draft::validate(Draft{repeat("a", 4001), {}, {}, {}}).error().message,
            "Draft too long");
}

}  // namespace
}  // namespace qv
