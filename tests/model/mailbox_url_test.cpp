/*
 * Checks which mailbox base URLs are accepted and which message a refused one gets. The check
 * works in three stages: a look at the raw text, then the URL parser, then rules on the parsed
 * result. Their order is part of what is tested, because a text that breaks several rules is
 * reported by the first stage it fails.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "model/mailbox_url.h"

namespace qv {
namespace {

constexpr std::string_view kOk = "";
// The text stage gives this same message for more than 256 bytes, whether or not a slash ends the
// text.
constexpr std::string_view kSlash = "Use the base URL without a trailing slash";
// Also the answer to a query, a fragment, a user name, a password or a foreign scheme, even where
// HTTPS is used.
constexpr std::string_view kHttps = "Use HTTPS. Plain HTTP is only allowed on loopback";

struct Case {
  std::string input;
  std::string_view error;  // kOk when accepted
};

// "https://a.example/" followed by enough letters to make the whole text `size` bytes long.
std::string https_url_of_size(std::size_t size) {
  std::string url = "https://a.example/";
  // The prefix is 18 bytes, so size must be at least 18; anything less would wrap the unsigned
  // subtraction to a huge count.
  url.append(size - url.size(), 'm');
  return url;
}

TEST(MailboxBaseUrl, Table) {
  // Loopback is decided on the parsed address, not its spelling: 2130706433 is 127 * 2^24 + 1, and
  // the hex, octal and shortened forms come out the same. The name localhost is not an address and
  // does not count.
  const Case cases[] = {
      {"https://mail.example.org/mail", kOk},
      {"https://mail.example.org", kOk},
      {"HTTPS://Mail.Example.org:8443/a/b", kOk},
      {"https://10.0.0.1", kOk},
      {https_url_of_size(256), kOk},
      {"http://127.0.0.1:8080", kOk},
      {"http://127.1", kOk},
      {"http://2130706433", kOk},
      {"http://0x7f.0.0.1", kOk},
      {"http://0177.0.0.1/mail", kOk},
      {"http://127.255.255.254", kOk},
      {"http://[::1]:9", kOk},
      {"http://[0:0:0:0:0:0:0:1]", kOk},
      {"https://@a", kOk},  // no user name: the "@" is all there is

      // Refused before parsing.
      {"https://x/", kSlash},
      {"http://127.0.0.1/", kSlash},
      {"mailbox/", kSlash},
      {https_url_of_size(257), kSlash},
      {https_url_of_size(300) + "/", kSlash},

      // The parser's own reasons.
      {"mailbox", "relative URL without a base"},
      {"", "relative URL without a base"},
      {"https://", kSlash},  // the text check comes first
      {"https:", "empty host"},
      {"https://u@", "empty host"},
      {"https://a:70000", "invalid port number"},
      {"http://127.0.0.256", "invalid IPv4 address"},
      {"http://[::1", "invalid IPv6 address"},

      // Parsed, but not an acceptable mailbox address.
      {"http://mail.example.org", kHttps},
      {"http://localhost", kHttps},
      {"http://localhost:8080", kHttps},
      {"http://128.0.0.1", kHttps},
      {"http://126.255.255.255", kHttps},
      {"http://10.0.0.1", kHttps},
      {"http://[::2]", kHttps},
      {"http://[::]", kHttps},
      {"http://[::ffff:127.0.0.1]", kHttps},
      {"https://a?", kHttps},
      {"https://a?x=1", kHttps},
      {"https://a#", kHttps},
      {"https://a/mail#top", kHttps},
      {"https://u@a", kHttps},
      {"https://u:p@a", kHttps},
      {"https://:p@a", kHttps},
      {"http://u@127.0.0.1", kHttps},
      {"ftp://a", kHttps},
      {"wss://a", kHttps},
      {"file:///mail", kHttps},
      {"quorveline://mail", kHttps},
      {"mailto:x", kHttps},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const Status status = check_mailbox_base_url(c.input);
    if (c.error.empty()) {
      EXPECT_TRUE(status) << status.error().message;
    } else {
      // Ends the whole table when a bad URL is accepted, because there would be no error to read
      // below.
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().message, c.error);
    }
  }
}

}  // namespace
}  // namespace qv
