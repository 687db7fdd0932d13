#include <gtest/gtest.h>

#include <string>

#include "ui/chat/link_finder.h"

namespace qv {
namespace {

std::vector<MessageLink> links(std::string_view text) { return collect_message_links(text); }

MessageLink web(std::string url, std::string host) { return {std::move(url), std::move(host), false}; }
MessageLink join(std::string url) { return {std::move(url), "Quorveline", true}; }

TEST(LinkFinderTest, WordsGiveTheirLinkOrNothing) {
  const std::string long_join = "quorveline://join/" + std::string(1290, 'a');
  struct Case {
    const char* what;
    std::string text;
    std::vector<MessageLink> want;
  };
  const Case cases[] = {
      {"own brackets kept, outer bracket and stop dropped",
       "(https://en.example.org/wiki/Thing_(disambiguation)).",
       {web("https://en.example.org/wiki/Thing_(disambiguation)", "en.example.org")}},
      {"bare host in angle brackets before a comma", "<https://Example.COM>,",
       {web("https://example.com/", "example.com")}},
      {"square brackets around a link", "[http://example.org/a]",
       {web("http://example.org/a", "example.org")}},
      {"a closing paren without excess stops the trim before an excess bracket",
       "https://example.org/a](b)", {web("https://example.org/a](b)", "example.org")}},
      {"user name", "https://someone@example.org/", {}},
      {"user name and password", "https://someone:secret@example.org/", {}},
      {"scheme alone", "http://", {}},
      {"too short to be a link", "http:/", {}},
      {"another scheme", "ftp://example.org/", {}},
      {"quotes only", "\"'(<[", {}},
      {"right-to-left override", "https://example.org/\u202Egnp.exe", {}},
      {"isolate control", "https://exa\u2066mple.org/", {}},
      {"backslash", "https://example.org\\evil.test/", {}},
      {"host the parser refuses", "https://exa%zz/", {}},
      {"international host", "https://b\xC3\xBC" "cher.example/", {}},
      {"join link", "quorveline://join/AbC-123", {join("quorveline://join/AbC-123")}},
      {"web join link", "https://quorveline.app/app/#join/AbC",
       {join("https://quorveline.app/app/#join/AbC")}},
      {"join link in quotes", "\"quorveline://join/AbC\".", {join("quorveline://join/AbC")}},
      {"join link longer than 1300 bytes is a web link", long_join,
       {web(long_join, "join")}},
      {"same address twice", "quorveline://join/x and quorveline://join/x",
       {join("quorveline://join/x")}},
      {"same web address in two spellings", "https://example.org https://EXAMPLE.org/",
       {web("https://example.org/", "example.org")}},
      {"split at any Unicode white space", "see\u00A0https://a.example\u2003https://b.example",
       {web("https://a.example/", "a.example"), web("https://b.example/", "b.example")}},
  };
  for (const Case& c : cases) EXPECT_EQ(links(c.text), c.want) << c.what;
}

TEST(LinkFinderTest, AMessageYieldsItsFirstFiveDistinctLinks) {
  std::string text = "start https://1.example";
  for (int i = 1; i <= 7; ++i) text += " https://" + std::to_string(i) + ".example";
  const auto found = links(text);
  ASSERT_EQ(found.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(found[i].label, std::to_string(i + 1) + ".example");
}

TEST(LinkFinderTest, LengthLimitsHoldAtTheirEdges) {
  const std::string base = "https://example.org/";
  const std::string at_limit = base + std::string(2048 - base.size(), 'a');
  const std::string over = at_limit + "a";
  std::set<std::string> found;
  EXPECT_TRUE(find_links(found, at_limit));
  EXPECT_FALSE(find_links(found, over));
  // A word within the shape limit whose serialization grows past 2048 bytes (a control byte in the
  // path becomes "%01") is refused.
  std::set<std::string> fresh;
  EXPECT_FALSE(find_links(fresh, base + "\x01\x01" + std::string(2048 - base.size() - 2, 'a')));
  EXPECT_EQ(found.size(), 1u);
}

}  // namespace
}  // namespace qv
