/*
 * Checks which texts count as a join link and what code is left once the prefix is cut off. One
 * table drives two functions at once: strip_join_prefix returns the rest of the text or nullopt,
 * and is_join_link has to agree with it on every row. The second test covers length, the point
 * where the two functions differ.
 */
#include "model/join_link.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qv {
namespace {

TEST(JoinLink, Prefixes) {
  struct Case {
    std::string text;
    // Empty text and nullopt mean different things here: "" is a link whose code is missing,
    // nullopt is a text that is no link at all.
    std::optional<std::string> code;
  };
  const std::string web = std::string(kWebAppAddress) + "/app/#join/";
  // The port is judged by its value, 1 to 65535, and not by its digit count. Leading zeros may
  // therefore run to any length, while 0, 000, 65536 and a 23-digit number that would overflow are
  // refused. A sign, a letter or an empty port is refused too, and letter case counts throughout.
  const Case cases[] = {
      {"quorveline://join/ABC", "ABC"},
      {"quorveline://join/", ""},
      {web + "ABC", "ABC"},
      {web, ""},
      {"http://127.0.0.1:8080/app/#join/ABC", "ABC"},
      {"http://127.0.0.1:08080/app/#join/ABC", "ABC"},
      {"http://127.0.0.1:1/app/#join/", ""},
      {"http://127.0.0.1:65535/app/#join/A", "A"},
      {"http://127.0.0.1:00000000000000000065535/app/#join/A", "A"},
      // The first "/app/#join/" ends the port; the rest is the code, whatever it holds.
      {"http://127.0.0.1:80/app/#join/A/app/#join/B", "A/app/#join/B"},

      {"", std::nullopt},
      {"ABC", std::nullopt},  // a bare code
      {"quorveline://join", std::nullopt},
      {"Quorveline://join/ABC", std::nullopt},
      {"quorveline://JOIN/ABC", std::nullopt},
      {" quorveline://join/ABC", std::nullopt},  // trimming is the parser's
      {std::string(kWebAppAddress) + "/app/join/ABC", std::nullopt},
      {std::string(kWebAppAddress) + "/APP/#join/ABC", std::nullopt},
      {std::string(kWebAppAddress) + "/#join/ABC", std::nullopt},
      {"HTTP://127.0.0.1:8080/app/#join/A", std::nullopt},
      {"http://127.0.0.1:8080/app/#JOIN/A", std::nullopt},
      {"http://127.0.0.1:0/app/#join/A", std::nullopt},
      {"http://127.0.0.1:000/app/#join/A", std::nullopt},
      {"http://127.0.0.1:/app/#join/A", std::nullopt},
      {"http://127.0.0.1:65536/app/#join/A", std::nullopt},
      {"http://127.0.0.1:99999999999999999999999/app/#join/A", std::nullopt},
      {"http://127.0.0.1:+80/app/#join/A", std::nullopt},
      {"http://127.0.0.1:80a/app/#join/A", std::nullopt},
      {"http://127.0.0.1:80/x/app/#join/A", std::nullopt},
      {"http://127.0.0.1:8080", std::nullopt},
      {"http://127.0.0.1:", std::nullopt},
      {"http://127.0.0.2:8080/app/#join/A", std::nullopt},
      {"http://localhost:8080/app/#join/A", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<std::string_view> code = strip_join_prefix(c.text);
    // Must stay an ASSERT: it ends the test on a mismatch, so *c.code below is read only when it
    // holds a value.
    ASSERT_EQ(code.has_value(), c.code.has_value()) << c.text;
    if (code) {
      EXPECT_EQ(*code, *c.code) << c.text;
    }
    EXPECT_EQ(is_join_link(c.text), c.code.has_value()) << c.text;
  }
}

TEST(JoinLink, LengthLimit) {
  // The prefix is 18 bytes long, so the whole text has exactly kMaxJoinLinkBytes bytes and one
  // more letter crosses the limit.
  const std::string longest = "quorveline://join/" + std::string(kMaxJoinLinkBytes - 18, 'A');
  EXPECT_TRUE(is_join_link(longest));
  EXPECT_FALSE(is_join_link(longest + "A"));
  // The limit is the entry point's and the message view's; the prefix itself has none.
  EXPECT_TRUE(strip_join_prefix(longest + "A"));
}

}  // namespace
}  // namespace qv
