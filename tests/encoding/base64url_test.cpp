#include "encoding/base64url.h"

#include <gtest/gtest.h>

#include <string>

#include "support/hex.h"

namespace qv {
namespace {

using test::hex;

TEST(Base64url, KnownTexts) {
  struct Case {
    const char* bytes;
    const char* text;
  };
  const Case cases[] = {
      {"", ""},
      {"66", "Zg"},
      {"666F", "Zm8"},
      {"666F6F", "Zm9v"},
      {"666F6F62", "Zm9vYg"},
      {"666F6F6261", "Zm9vYmE"},
      {"666F6F626172", "Zm9vYmFy"},
      {"FBFF", "-_8"},  // "+/8=" in standard base64
      {"000000FFFFFF", "AAAA____"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base64url_encode(hex(c.bytes)), c.text) << c.bytes;
    EXPECT_EQ(base64url_decode(c.text), hex(c.bytes)) << c.text;
  }
}

TEST(Base64url, RefusesEverythingButTheStrictForm) {
  const std::string cases[] = {
      "Zg==",     "Zm8=",   "Zm9v====", "=",         // padding, wherever it is
      "+/8",      "Zm9/",                            // the standard alphabet
      "Z",        "Zm9vY",                           // a lone last character
      "Zh",       "Zm9",    "Zm9vYh",   "Zm9vYmF",   // spare bits that are not zero
      " Zg",      "Zg ",    "Zm\n9v",   "Zm.9",
      std::string("Zm\0v", 4), "Zm\xC3\xA9",
  };
  for (const std::string& text : cases) EXPECT_FALSE(base64url_decode(text)) << text;
}

// Every text that decodes is the one text the encoder writes for its bytes, checked over all
// texts of two and three characters (every short last group, every spare-bit pattern).
TEST(Base64url, EachByteStringHasOneText) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::size_t decoded_two = 0, decoded_three = 0;
  std::string text(3, ' ');
  for (int a = 0; a < 64; ++a) {
    for (int b = 0; b < 64; ++b) {
      text.assign({kAlphabet[a], kAlphabet[b]});
      if (auto bytes = base64url_decode(text)) {
        ++decoded_two;
        ASSERT_EQ(base64url_encode(*bytes), text);
      }
      for (int c = 0; c < 64; ++c) {
        text.assign({kAlphabet[a], kAlphabet[b], kAlphabet[c]});
        if (auto bytes = base64url_decode(text)) {
          ++decoded_three;
          ASSERT_EQ(base64url_encode(*bytes), text);
        }
      }
    }
  }
  EXPECT_EQ(decoded_two, 256u);
  EXPECT_EQ(decoded_three, 65536u);
}

TEST(Base64url, RoundTripsEveryLengthAndByte) {
  Bytes bytes;
  for (int n = 0; n < 300; ++n) {
    auto back = base64url_decode(base64url_encode(bytes));
    ASSERT_TRUE(back) << n;
    ASSERT_EQ(*back, bytes) << n;
    bytes.push_back(static_cast<std::uint8_t>(n * 37 + 11));
  }
}

}  // namespace
}  // namespace qv
