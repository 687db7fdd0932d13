/*
 * Walks the arguments once from left to right, filling the settings, and stops early at an
 * informational option or at the first argument it cannot use. An option with a value advances the
 * index past it, so that value is never matched as an option: after --data-dir, "--mobile" is a
 * folder name.
 */
#include "startup/command_line.h"

#include <cstdint>

#include "model/join_link.h"
#include "encoding/utf8.h"
#include "platform/bytes.h"
#include "startup/default_mailbox.h"

namespace qv {

namespace {

constexpr std::string_view kUnexpectedAfterLink = "Unexpected arguments after a link";

bool is_unicode(std::string_view bytes) { return is_valid_utf8(as_bytes(bytes)); }

// The messages of our decimal reader; the size option passes them on unchanged.
constexpr std::string_view kEmptyNumber = "Cannot read a number from an empty text";
constexpr std::string_view kInvalidDigit = "Invalid digit in a number";
constexpr std::string_view kNumberTooLarge = "Number too large: at most 65535";

// Left to right, so the first fault met is the one reported.
Result<std::uint16_t> parse_u16_decimal(std::string_view text) {
  if (text.empty()) return fail(std::string(kEmptyNumber));
  // Only one plus sign is dropped, so "+" alone and "++5" both report an invalid digit.
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return fail(std::string(kInvalidDigit));
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return fail(std::string(kInvalidDigit));
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after each digit keeps the value at or below 655359 before the test, so 32 bits
    // cannot wrap however long the text is.
    if (value > UINT16_MAX) return fail(std::string(kNumberTooLarge));
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

Result<WindowSize> parse_window_size(std::string_view value) {
  const std::size_t x = value.find('x');
  if (!is_unicode(value) || x == std::string_view::npos) return fail("Use WIDTHxHEIGHT");
  // For "1280x800" the split is at index 4, giving "1280" and "800"; "1x2x3" leaves "2x3" as the
  // height and fails on its x.
  QV_TRY(const std::uint16_t width, parse_u16_decimal(value.substr(0, x)));
  QV_TRY(const std::uint16_t height, parse_u16_decimal(value.substr(x + 1)));
  return WindowSize{width, height};
}

Result<CommandLine> read_command_line(std::span<const std::string> arguments,
                                      std::filesystem::path default_data_folder) {
  LaunchSettings settings;
  settings.data_folder = std::move(default_data_folder);

  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string text = lossy_utf8_per_subsequence(arguments[i]);
    const bool has_next = i + 1 < arguments.size();

    if (text == "--mobile") {
      settings.mobile = true;
    } else if (text == "--data-dir") {
      if (!has_next) return fail("Missing profile path");
      settings.data_folder = std::filesystem::path(arguments[++i]);
    } else if (text == "--open-url") {
      if (!has_next) return fail("Missing invitation");
      const std::string& link = arguments[++i];
      if (!is_unicode(link)) return fail("Invalid link");
      // The index already stands on the link here, so the test looks one further; has_next was
      // worked out before the advance.
      if (i + 1 < arguments.size()) return fail(std::string(kUnexpectedAfterLink));
      settings.link = link;
    } else if (is_join_link(text)) {
      // Only recognised here; the hand-off and the join dialog parse it and word its faults.
      if (has_next) return fail(std::string(kUnexpectedAfterLink));
      settings.link = text;
    } else if (text == "-h" || text == "--help") {
      // Settings gathered so far are dropped, but an earlier faulty argument has already ended the
      // reading with its error.
      return InformationalOutput{std::string(kUsageText)};
    } else if (text == "--size") {
      if (!has_next) return fail("Missing size, e.g. 1280x800");
      // QV_TRY expands to several statements, so it needs the braces of this branch; its
      // declaration here is an assignment to the existing field.
      QV_TRY(settings.window_size, parse_window_size(arguments[++i]));
    } else if (text == "--version") {
      return InformationalOutput{std::string(kVersionText)};
    } else if (text == "--mailbox-url") {
      return InformationalOutput{std::string(kDefaultMailboxUrl) + "\n"};
    } else {
      return fail("Unknown option. Use --help for launch options.");
    }
  }
  return settings;
}

}  // namespace qv
