#include "ui/widgets/text_editing.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// Every byte one point wide: lines are easy to count.
float bytes_wide(std::string_view run) { return static_cast<float>(run.size()); }

TEST(TextEditingTest, InsertsKeepTheLimitInWholeCharacters) {
  struct Case {
    std::string text;
    std::size_t cursor;
    std::string typed;
    std::size_t limit;
    std::string want;
    std::size_t want_cursor;
  };
  const Case cases[] = {
      {"ab", 1, "X", 10, "aXb", 2},
      {"\u00E9\u00E9", 4, "xyz", 3, "\u00E9\u00E9x", 5},          // counted in code points
      {"ab", 2, "\u00E9\u00E9\u00E9", 3, "ab\u00E9", 4},           // never half a character
      {"abc", 3, "d", 3, "abc", 3},                                // full
      {"", 0, "line\r\nnext", 100, "line\nnext", 9},               // carriage returns dropped
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    EditState state{c.cursor, std::nullopt};
    edit_insert(text, state, c.typed, c.limit);
    EXPECT_EQ(text, c.want) << c.typed;
    EXPECT_EQ(state.cursor, c.want_cursor) << c.typed;
  }
  // A 4000-character message takes no 4001st, even from a paste.
  std::string message(3999, 'a');
  EditState at_end{message.size(), std::nullopt};
  EXPECT_TRUE(edit_insert(message, at_end, "\u00E9\u00E9", 4000));
  EXPECT_EQ(count_code_points(message), 4000u);
  EXPECT_FALSE(edit_insert(message, at_end, "b", 4000));
  // Typing over a selection replaces it, even at the limit.
  EditState selected{2, 0};
  std::string full = "abc";
  EXPECT_TRUE(edit_insert(full, selected, "Z", 3));
  EXPECT_EQ(full, "Zc");
}

TEST(TextEditingTest, DeletionsAndMovesStepOverWholeCharacters) {
  std::string text = "a\u00E9b";
  EditState state{3, std::nullopt};  // after the é
  edit_left(text, state, false);
  EXPECT_EQ(state.cursor, 1u);
  edit_right(text, state, true);
  EXPECT_EQ(selected_text(text, state), "\u00E9");
  edit_right(text, state, false);  // collapses to the selection's end
  EXPECT_EQ(state.cursor, 3u);
  EXPECT_FALSE(state.anchor);
  EXPECT_TRUE(edit_backspace(text, state));
  EXPECT_EQ(text, "ab");
  EXPECT_EQ(state.cursor, 1u);
  EXPECT_TRUE(edit_delete(text, state));
  EXPECT_EQ(text, "a");
  EXPECT_FALSE(edit_delete(text, state));
  edit_select_all(text, state);
  EXPECT_TRUE(edit_backspace(text, state));
  EXPECT_EQ(text, "");
  EXPECT_FALSE(edit_backspace(text, state));
}

TEST(TextEditingTest, LinesWrapAfterSpacesAndAtNewlines) {
  struct Case {
    std::string text;
    float width;
    std::vector<std::pair<std::size_t, std::size_t>> lines;
  };
  const Case cases[] = {
      {"", 10, {{0, 0}}},
      {"hello world", 8, {{0, 5}, {6, 11}}},       // the space stays behind
      {"abcdefghij", 4, {{0, 4}, {4, 8}, {8, 10}}},  // a long word breaks anywhere
      {"a\nb", 10, {{0, 1}, {2, 3}}},
      {"a\n", 10, {{0, 1}, {2, 2}}},                 // a last empty line for the cursor
      {"ab cd", 100, {{0, 5}}},
  };
  for (const Case& c : cases) {
    const auto lines = wrap_text(c.text, c.width, bytes_wide);
    std::vector<std::pair<std::size_t, std::size_t>> got;
    for (const WrappedLine& l : lines) got.emplace_back(l.begin, l.end);
    EXPECT_EQ(got, c.lines) << c.text;
  }
  const auto lines = wrap_text("hello world", 8, bytes_wide);
  EXPECT_EQ(line_of(lines, 5), 0u);
  EXPECT_EQ(line_of(lines, 6), 1u);
  EXPECT_EQ(line_of(lines, 11), 1u);
}

}  // namespace
}  // namespace qv
