/*
 * Checks parse_url and the URL it returns: first a table that pairs each input with the exact text
 * it must serialize to or the exact message it must fail with, then tests that read the parts of
 * single URLs. The table loop also parses its own output again, so serialized text has to be
 * stable. The later tests cover what that text does not show directly, such as which kind of host
 * was stored and whether a part is absent or merely empty. No call passes a base, so relative
 * input is an error here.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "url/url.h"

namespace qv {
namespace {

using namespace std::literals;

// One row of the table. Either serialized or error is filled, not both: an accepted URL has at
// least a scheme to write, so an empty serialized can mean failure without a flag of its own.
struct ParseCase {
  // Raw bytes, which need not be valid UTF-8: a lone 0xFF in a path is expected back as %FF, and
  // the two bytes of "ä" as %C3%A4.
  std::string_view input;
  std::string_view serialized;  // empty when the parse must fail
  // Compared as a whole, so a change to the parser's wording must be made here too.
  std::string_view error;
};

// Each accepted input must also read back from its serialization to the same text.
const ParseCase kParseCases[] = {
    // Schemes and the shape of the authority.
    {"HTTP://EXAMPLE.com:443/a/../b", "http://example.com:443/b", ""},
    {"http:example.org", "http://example.org/", ""},
    {"https:\\\\/example.org", "https://example.org/", ""},
    {"Mailto:Some.One@Example.org", "mailto:Some.One@Example.org", ""},
    {"quorveline://join/AbC-d_e", "quorveline://join/AbC-d_e", ""},
    {"git+ssh://h/x", "git+ssh://h/x", ""},
    {"mailbox", "", "relative URL without a base"},
    {"", "", "relative URL without a base"},
    {"/mail", "", "relative URL without a base"},
    {"1http://a", "", "relative URL without a base"},
    {"ht tp://a", "", "relative URL without a base"},
    {"https://", "", "empty host"},
    {"http://?x", "", "empty host"},
    {"http://u@", "", "empty host"},
    {"http://:80", "", "empty host"},
    {"foo://", "foo://", ""},
    {"foo://:1", "", "empty host"},

    // Ignored characters.
    {" \t\x01http://a/b\nc\r\x1F "sv, "http://a/bc", ""},
    {"ht\ttp://ex\nample.org", "http://example.org/", ""},

    // Domain names.
    {"http://EXAMPLE.%43om", "http://example.com/", ""},
    {"http://a..b.", "http://a..b./", ""},
    {"foo://EXAMPLE", "foo://EXAMPLE", ""},
    {"http://ex ample.org", "", "invalid domain character"},
    {"http://a%2Fb", "", "invalid domain character"},
    {"http://a%zz", "", "invalid domain character"},
    {"http://a%00b", "", "invalid domain character"},
    {"http://a|b", "", "invalid domain character"},
    {"http://a\x7F"sv, "", "invalid domain character"},
    {"http://ex\xC3\xA4mple.org", "", "invalid international domain name"},
    {"http://ex%C3%A4mple.org", "", "invalid international domain name"},
    {"foo://a\\b", "", "invalid host character"},
    {"foo://ex\xC3\xA4mple", "foo://ex%C3%A4mple", ""},

    // IPv4, read the way browsers read it; the shorthands apply to special schemes only.
    {"http://127.1", "http://127.0.0.1/", ""},
    {"http://2130706433", "http://127.0.0.1/", ""},
    {"http://0x7f.1", "http://127.0.0.1/", ""},
    {"http://0X7F.0.0.1.", "http://127.0.0.1/", ""},
    {"http://0177.0.0.1", "http://127.0.0.1/", ""},
    {"http://1.65536", "http://1.1.0.0/", ""},
    {"http://0x", "http://0.0.0.0/", ""},
    {"http://4294967295", "http://255.255.255.255/", ""},
    {"http://1.foo", "http://1.foo/", ""},
    {"http://0xg", "http://0xg/", ""},
    {"foo://127.1", "foo://127.1", ""},
    {"http://4294967296", "", "invalid IPv4 address"},
    {"http://99999999999999999999999", "", "invalid IPv4 address"},
    {"http://1.2.3.256", "", "invalid IPv4 address"},
    {"http://256.0.0.1", "", "invalid IPv4 address"},
    {"http://1.2.3.4.5", "", "invalid IPv4 address"},
    {"http://1..2", "", "invalid IPv4 address"},
    {"http://09", "", "invalid IPv4 address"},
    {"http://0x1g.2", "", "invalid IPv4 address"},
    {"http://foo.1", "", "invalid IPv4 address"},
    {"http://foo.0x", "", "invalid IPv4 address"},

    // IPv6.
    {"http://[::1]:9", "http://[::1]:9/", ""},
    {"http://[0:0:0:0:0:0:0:1]", "http://[::1]/", ""},
    {"http://[::]", "http://[::]/", ""},
    {"http://[ABCD:0::]", "http://[abcd::]/", ""},
    {"http://[1:0:0:2:0:0:0:3]", "http://[1:0:0:2::3]/", ""},
    {"http://[1:0:0:2:0:0:3:4]", "http://[1::2:0:0:3:4]/", ""},
    {"http://[1:0:3:4:5:6:7:8]", "http://[1:0:3:4:5:6:7:8]/", ""},
    {"http://[::ffff:127.0.0.1]", "http://[::ffff:7f00:1]/", ""},
    {"http://[1:2:3:4:5:6:1.2.3.4]", "http://[1:2:3:4:5:6:102:304]/", ""},
    {"foo://[0::1]", "foo://[::1]", ""},
    {"http://[::1", "", "invalid IPv6 address"},
    {"http://[::1]x", "", "invalid IPv6 address"},
    {"http://[]", "", "invalid IPv6 address"},
    {"http://[:1]", "", "invalid IPv6 address"},
    {"http://[1::2::3]", "", "invalid IPv6 address"},
    {"http://[1:2:3:4:5:6:7:8:9]", "", "invalid IPv6 address"},
    {"http://[1:2:3:4:5:6:7]", "", "invalid IPv6 address"},
    {"http://[1:]", "", "invalid IPv6 address"},
    {"http://[12345::]", "", "invalid IPv6 address"},
    {"http://[::1.2.3]", "", "invalid IPv6 address"},
    {"http://[::1.2.3.4.5]", "", "invalid IPv6 address"},
    {"http://[::01.2.3.4]", "", "invalid IPv6 address"},
    {"http://[::256.2.3.4]", "", "invalid IPv6 address"},
    {"http://[1:2:3:4:5:6:7:1.2.3.4]", "", "invalid IPv6 address"},
    {"http://[::1%25eth0]", "", "invalid IPv6 address"},

    // Ports: the scheme's own default is dropped, any other kept.
    {"http://a:80", "http://a/", ""},
    {"http://a:443", "http://a:443/", ""},
    {"https://a:443/x", "https://a/x", ""},
    {"wss://a:443", "wss://a/", ""},
    {"ftp://a:21", "ftp://a/", ""},
    {"foo://a:21", "foo://a:21", ""},
    {"http://a:0080/x", "http://a/x", ""},
    {"http://a:", "http://a/", ""},
    {"http://a:65535", "http://a:65535/", ""},
    {"http://a:0", "http://a:0/", ""},
    {"http://a:65536", "", "invalid port number"},
    {"http://a:99999999999999999999999", "", "invalid port number"},
    {"http://a:8x", "", "invalid port number"},
    {"http://a:-1", "", "invalid port number"},

    // User information: the last "@" ends it, the first ":" splits it.
    {"https://u:p@a", "https://u:p@a/", ""},
    {"https://u:@a", "https://u@a/", ""},
    {"https://:p@a", "https://:p@a/", ""},
    {"https://:@a", "https://a/", ""},
    {"https://a@b@c", "https://a%40b@c/", ""},
    {"https://u:p:q@a", "https://u:p%3Aq@a/", ""},
    {"https://us er@a", "https://us%20er@a/", ""},
    {"http://a\\@b", "http://a/@b", ""},

    // Paths: dot segments, backslashes in special schemes.
    {"http://a/b/./c/../../d", "http://a/d", ""},
    {"http://a/..", "http://a/", ""},
    {"http://a/b/..", "http://a/", ""},
    {"http://a/b/../", "http://a/", ""},
    {"http://a/b/.", "http://a/b/", ""},
    {"http://a/%2e%2E/x/.%2e/%2E.", "http://a/", ""},
    {"http://a/..b/.c", "http://a/..b/.c", ""},
    {"http:\\\\a\\b\\c", "http://a/b/c", ""},
    {"foo://a/b/../c", "foo://a/c", ""},
    {"foo:/a\\b", "foo:/a\\b", ""},
    {"foo:/.//x", "foo:/.//x", ""},
    {"foo:/..//x", "foo:/.//x", ""},
    {"foo:////x", "foo:////x", ""},
    {"foo:/", "foo:/", ""},

    // Percent-encoding: each part encodes what would end it or be misread; existing escapes stay.
    {"http://a/ \"<>`{}^|?x \"'<>`#y \"<>`#",
     "http://a/%20%22%3C%3E%60%7B%7D%5E|?x%20%22%27%3C%3E`#y%20%22%3C%3E%60#", ""},
    {"foo://a/x?'", "foo://a/x?'", ""},
    {"http://a/%41%zz%", "http://a/%41%zz%", ""},
    {"http://a/\xC3\xA4?\xC3\xA4#\xC3\xA4", "http://a/%C3%A4?%C3%A4#%C3%A4", ""},
    {"http://a/\xFF\x01x"sv, "http://a/%FF%01x", ""},
    {"mailto:a b\x7F"sv, "mailto:a b%7F", ""},

    // Files: no default port, "localhost" means this machine, drive letters are roots.
    {"file:///C|/x/../..", "file:///C:/", ""},
    {"file://C:/x", "file:///C:/x", ""},
    {"file:c|", "file:///c:", ""},
    {"file://LOCALHOST/x", "file:///x", ""},
    {"file:x", "file:///x", ""},
    {"file:", "file:///", ""},
    {"file:\\\\host\\share", "file://host/share", ""},
    {"file://127.1/x", "file://127.0.0.1/x", ""},
    {"file:..//x", "file:////x", ""},
    {"file://a b/x", "", "invalid domain character"},
};

TEST(UrlParse, Table) {
  for (const auto& c : kParseCases) {
    // Names the input in a failure message, as the rows have no names or numbers of their own.
    SCOPED_TRACE(std::string(c.input));
    const auto url = parse_url(c.input);
    if (c.serialized.empty()) {
      // An ASSERT leaves the whole test, so the first row that is wrongly accepted or wrongly
      // refused hides the rows after it. The streamed text is evaluated only on failure, which is
      // when there is a URL to serialize; the same holds for error() in the assertions below.
      ASSERT_FALSE(url) << url->serialize();
      EXPECT_EQ(url.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(url) << url.error().message;
    // Two rules that are easy to get wrong show up here. The last number of an IPv4 shorthand
    // fills all the bytes left: in "1.65536", 65536 is 0x010000 over three bytes, giving 1.1.0.0.
    // In IPv6, "::" replaces the longest run of zero groups and the first of equal runs, so
    // 1:0:0:2:0:0:3:4 becomes 1::2:0:0:3:4, while a single zero group is written out.
    EXPECT_EQ(url->serialize(), c.serialized);
    // Reading the text back catches output that would change its meaning. The path of "foo:/..//x"
    // resolves to "//x"; written straight after "foo:", it would be read as the host x, so the
    // serializer puts "/." in front and gives "foo:/.//x".
    const auto again = parse_url(url->serialize());
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->serialize(), c.serialized);
  }
}

TEST(UrlParse, Parts) {
  // Scheme and host come back in lower case, while the escapes in the user name and path stay as
  // typed: %41 is not turned into "A". The port is kept because 8443 is not the default for https.
  const auto url = parse_url("HTTPS://u%41:p@Example.org:8443/a/b%20c?q=1&r#frag");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_TRUE(url->is_special());
  EXPECT_EQ(url->username(), "u%41");
  EXPECT_EQ(url->password(), "p");
  // The comparison covers the kind of host as well as its text, so the same letters held as an
  // opaque host would not do.
  EXPECT_EQ(url->host(), UrlHost(UrlDomain{"example.org"}));
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->path(), "/a/b%20c");
  EXPECT_FALSE(url->has_opaque_path());
  EXPECT_EQ(url->query(), "q=1&r");
  EXPECT_EQ(url->fragment(), "frag");

  // No slash follows the scheme, so the rest up to "?" is one opaque path. The "@" in it therefore
  // splits off no user name, and there is no host or port.
  const auto mail = parse_url("mailto:x@y?subject=hi");
  ASSERT_TRUE(mail);
  EXPECT_FALSE(mail->is_special());
  EXPECT_FALSE(mail->host());
  EXPECT_TRUE(mail->has_opaque_path());
  EXPECT_EQ(mail->path(), "x@y");
  EXPECT_EQ(mail->query(), "subject=hi");
  EXPECT_EQ(mail->port(), std::nullopt);
}

TEST(UrlParse, AbsentAndEmptyQueryAndFragmentDiffer) {
  const auto none = parse_url("https://a/x");
  const auto empty = parse_url("https://a/x?#");
  ASSERT_TRUE(none && empty);
  // A missing "?" or "#" gives nullopt and a bare one gives an empty string. Code that tests only
  // for emptiness would confuse the two.
  EXPECT_EQ(none->query(), std::nullopt);
  EXPECT_EQ(none->fragment(), std::nullopt);
  EXPECT_EQ(empty->query(), "");
  EXPECT_EQ(empty->fragment(), "");
  EXPECT_EQ(empty->serialize(), "https://a/x?#");
}

TEST(UrlParse, HostKinds) {
  const auto v4 = parse_url("http://0x7f.1");
  ASSERT_TRUE(v4);
  // The first byte of the address is the most significant: 0x7f is 127 on top, and the final 1
  // fills the three bytes below it, which makes 127.0.0.1.
  EXPECT_EQ(v4->host(), UrlHost(UrlIpv4{0x7F000001}));

  const auto v6 = parse_url("http://[2001:db8::ff00:42:8329]");
  ASSERT_TRUE(v6);
  UrlIpv6 expected;
  expected.address = {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0xFF, 0x00, 0x00, 0x42, 0x83, 0x29};
  EXPECT_EQ(v6->host(), UrlHost(expected));

  // The scheme is not a special one, so the host is neither lower-cased nor decoded. Under http,
  // the table expects "EXAMPLE.%43om" to become "example.com".
  const auto opaque = parse_url("foo://Ex%41mple");
  ASSERT_TRUE(opaque);
  EXPECT_EQ(opaque->host(), UrlHost(UrlOpaqueHost{"Ex%41mple"}));

  const auto file = parse_url("file:///etc");
  ASSERT_TRUE(file);
  // Here the host is present but empty, unlike the mailto URL above, which has no host at all.
  EXPECT_EQ(file->host(), UrlHost(UrlEmptyHost{}));
}

}  // namespace
}  // namespace qv
