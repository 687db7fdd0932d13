/*
 * Checks the profile given to a key that has none of its own, the limits validate() sets on each
 * field, and the byte layout of the record. Decoding and validating are separate steps here: a
 * record can decode well and still hold values that validate() refuses.
 */
#include <gtest/gtest.h>

#include <string>

#include "model/profile.h"
#include "support/hex.h"

namespace qv {
namespace {

using test::hex;

// Counts units, not bytes: 32 times a two-byte character gives 64 bytes, which lets the cases tell
// a character limit from a byte limit.
std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

TEST(Profile, DefaultFollowsTheFirstKeyByte) {
  struct Case {
    std::uint8_t first_byte;
    const char* name;
    std::uint8_t avatar;
  };
  // The expected avatar is the first byte modulo 12, and the name goes with it: 255 = 21 * 12 + 3
  // gives 3, 250 = 20 * 12 + 10 gives 10, and 0, 12 and 24 share "Nova".
  const Case cases[] = {{0, "Nova", 0}, {12, "Nova", 0}, {24, "Nova", 0}, {1, "Milo", 1},
                        {255, "Sage", 3}, {11, "Pip", 11}, {250, "Ash", 10}};
  for (const Case& c : cases) {
    PublicKey key;
    key.bytes.fill(0x77);  // only the first byte may matter
    key.bytes[0] = c.first_byte;
    const Profile p = default_profile(key);
    // The cast makes a failure print the byte as a number; a std::uint8_t would be streamed as a
    // character.
    EXPECT_EQ(p, (Profile{c.name, c.avatar, ""})) << int(c.first_byte);
    EXPECT_TRUE(p.validate()) << int(c.first_byte);
  }
}

TEST(Profile, ValidationMessagesAtEachBoundary) {
  const std::string kName = "Choose a display name of 1–32 characters";
  const std::string kInvalid = "Invalid profile";
  struct Case {
    const char* what;
    Profile profile;
    std::string error;  // empty: valid
  };
  // Each limit is tried on both sides: 32 and 33, 11 and 12, 80 and 81. Blanks at the edges are
  // refused in a name but allowed in an about text. The last profile is wrong in all three fields,
  // so its message shows which check runs first.
  const Case cases[] = {
      {"32-character name", {repeat("n", 32), 0, ""}, ""},
      {"33-character name", {repeat("n", 33), 0, ""}, kName},
      {"32 characters of two bytes each", {repeat("\xC3\xB1", 32), 0, ""}, ""},
      {"name with a leading blank", {" Nova", 0, ""}, kName},
      {"empty name", {"", 0, ""}, kName},
      {"avatar 11", {"Nova", 11, ""}, ""},
      {"avatar 12", {"Nova", 12, ""}, kInvalid},
      {"80-character about", {"Nova", 0, repeat("\xC3\xA9", 80)}, ""},
      {"81-character about", {"Nova", 0, repeat("a", 81)}, kInvalid},
      {"about may begin and end with spaces", {"Nova", 0, " hi "}, ""},
      {"about with a line break", {"Nova", 0, "line\nbreak"}, kInvalid},
      {"about with U+0080", {"Nova", 0, "a\xC2\x80"}, kInvalid},
      {"the name is checked first", {"", 12, "\n"}, kName},
  };
  for (const Case& c : cases) {
    const Status s = c.profile.validate();
    if (c.error.empty()) {
      EXPECT_TRUE(s) << c.what << ": " << s.error().message;
    } else {
      ASSERT_FALSE(s) << c.what;
      EXPECT_EQ(s.error().message, c.error) << c.what;
    }
  }
}

// Both texts carry a length prefix and the avatar between them is a raw byte. As a varint, C8 00
// in the input below would be read as 72 and leave nothing for the about text.
TEST(Profile, RecordLayout) {
  const Profile p{"Ash", 10, "hi"};
  const Bytes bytes = hex("03 41 73 68 0A 02 68 69");
  EXPECT_EQ(to_bytes(p), bytes);
  EXPECT_EQ(*from_bytes<Profile>(bytes), p);

  // The reader takes any avatar byte; refusing it is validate()'s job.
  const auto odd = from_bytes<Profile>(hex("01 41 C8 00"));
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->avatar_index, 200);

  EXPECT_EQ(from_bytes<Profile>(hex("03 41 73 68 0A")).error().kind, DecodeErrorKind::UnexpectedEnd);
  // FF cannot occur anywhere in UTF-8, so a name of the right length still fails.
  EXPECT_EQ(from_bytes<Profile>(hex("01 FF 00 00")).error().kind, DecodeErrorKind::BadUtf8);
}

}  // namespace
}  // namespace qv
