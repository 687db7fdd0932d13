/*
 * Checks how program arguments become either launch settings or a text to print, and how a window
 * size is read. Arguments are handled from left to right: settings build up, while an
 * informational option ends the reading with its text. The result holds one of these two
 * alternatives or an error, so the tests first check for success and then which alternative came
 * back. The size reader is also called directly, for its number limits and messages.
 */
#include "startup/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

// Passed in as the fallback, so a case without --data-dir expects exactly this folder.
const std::filesystem::path kDefaultFolder = "/home/ana/.local/share/Quorveline";
const std::string kLink = "quorveline://join/AAAA";

Result<CommandLine> read(const std::vector<std::string>& arguments) {
  return read_command_line(arguments, kDefaultFolder);
}

TEST(CommandLineTest, ReadsLaunchSettings) {
  struct Case {
    std::vector<std::string> arguments;
    std::filesystem::path data_folder;
    bool mobile;
    std::optional<WindowSize> size;
    std::optional<std::string> link;
  };
  // The prefix is 18 characters long, so the whole link has 1300, a length that must still be
  // accepted.
  const std::string longest_link = "quorveline://join/" + std::string(1300 - 18, 'A');
  // A repeated option replaces the earlier one. In "+0x65535" the x separates two decimal sides,
  // +0 and 65535; it is not a hexadecimal number.
  const std::vector<Case> cases = {
      {{}, kDefaultFolder, false, std::nullopt, std::nullopt},
      {{"--mobile", "--size", "800x600"}, kDefaultFolder, true, WindowSize{800, 600}, std::nullopt},
      {{"--size", "1x2", "--size", "+0x65535"}, kDefaultFolder, false, WindowSize{0, 65535},
       std::nullopt},
      {{"--data-dir", "/a", "--data-dir", "/b"}, "/b", false, std::nullopt, std::nullopt},
      // The folder's bytes are the system's, not a repaired text.
      {{"--data-dir", "/d\xFF\xFE"}, "/d\xFF\xFE", false, std::nullopt, std::nullopt},
      // An option value is taken whatever it looks like.
      {{"--data-dir", "--mobile"}, "--mobile", false, std::nullopt, std::nullopt},
      {{"--open-url", "--help"}, kDefaultFolder, false, std::nullopt, "--help"},
      {{"--mobile", "--data-dir", "/p", kLink}, "/p", true, std::nullopt, kLink},
      {{"http://127.0.0.1:08080/app/#join/AAAA"}, kDefaultFolder, false, std::nullopt,
       "http://127.0.0.1:08080/app/#join/AAAA"},
      {{longest_link}, kDefaultFolder, false, std::nullopt, longest_link},
      // A bare link is recognised in the repaired text and kept as that text; parsing the
      // invitation refuses it later with its own message.
      {{kLink + "\xFF"}, kDefaultFolder, false, std::nullopt, kLink + "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const auto result = read(c.arguments);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    const auto* settings = std::get_if<LaunchSettings>(&*result);
    // A null pointer means the reading ended in the other alternative. The check must be fatal
    // because the lines below use the pointer.
    ASSERT_NE(settings, nullptr);
    // Comparing paths directly goes element by element and ignores doubled separators; the native
    // strings must match byte for byte.
    EXPECT_EQ(settings->data_folder.native(), c.data_folder.native());
    EXPECT_EQ(settings->mobile, c.mobile);
    EXPECT_EQ(settings->window_size, c.size);
    EXPECT_EQ(settings->link, c.link);
  }
}

TEST(CommandLineTest, InformationalOptionEndsTheReadingAtOnce) {
  const std::string usage(kUsageText);
  const std::string mailbox = "https://mailbox.quorveline.app/mail\n";
  // What follows the informational option would fail if it were read: an unknown option, or --size
  // without its value. Settings before it are accepted but leave no trace in the text.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"-h"}, usage},
      {{"--mobile", "--size", "1x1", "--help", "--no-such-option"}, usage},
      {{"--version", "--size"}, "Quorveline 0.1.0\n"},
      {{"--mailbox-url", kLink, "--mobile"}, mailbox},
  };
  for (const auto& [arguments, text] : cases) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const auto result = read(arguments);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    const auto* output = std::get_if<InformationalOutput>(&*result);
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->text, text);
  }
}

// The messages themselves are checked against the program in the launch tests; this covers the
// corners of the number reader.
TEST(CommandLineTest, WindowSizeSidesAreUnsignedSixteenBitDecimals) {
  const std::string empty = "Cannot read a number from an empty text";
  const std::string digit = "Invalid digit in a number";
  const std::string large = "Number too large: at most 65535";
  struct Case {
    std::string value;
    std::optional<WindowSize> size;
    // Empty where a size is expected; otherwise the exact message.
    std::string error;
  };
  // Leading zeros do not count towards the limit, so twenty digits can still mean 1, while twenty
  // nines exceed even 64 bits and must be reported as too large rather than wrap around. A lone
  // plus sign is an invalid digit, but a side with nothing in it is an empty text. In the last row
  // the separator is there, yet the invalid byte makes the whole value fail on its form.
  const std::vector<Case> cases = {
      {"0x0", WindowSize{0, 0}, ""},
      {"+0007x+65535", WindowSize{7, 65535}, ""},
      {"00000000000000000001x1", WindowSize{1, 1}, ""},
      {"+x1", std::nullopt, digit},
      {"1x-0", std::nullopt, digit},
      {"1x+-1", std::nullopt, digit},
      {"1x2x3", std::nullopt, digit},
      {"1 x2", std::nullopt, digit},
      {"\xEF\xBC\x91x1", std::nullopt, digit},  // a full-width digit one
      {"1x", std::nullopt, empty},
      {"65536x1", std::nullopt, large},
      {"1x99999999999999999999", std::nullopt, large},
      {"1X1", std::nullopt, "Use WIDTHxHEIGHT"},
      {"1\xFFx1", std::nullopt, "Use WIDTHxHEIGHT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const auto size = parse_window_size(c.value);
    if (c.size) {
      ASSERT_TRUE(size.has_value()) << size.error().message;
      EXPECT_EQ(*size, *c.size);
    } else {
      // Fatal, because asking a successful result for its error is not valid.
      ASSERT_FALSE(size.has_value());
      EXPECT_EQ(size.error().message, c.error);
    }
  }
}

}  // namespace
}  // namespace qv
