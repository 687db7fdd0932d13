// Reading the command line: the launch settings of one start, or the text of an informational
// option, or the sentence that ends the start.
//
//   quorveline [--data-dir PROFILE_FOLDER] [--mobile] [--size WIDTHxHEIGHT] [JOIN_LINK]
//   quorveline --open-url LINK
//   quorveline -h | --help | --version | --mailbox-url
//
// Arguments arrive as bytes. Each is compared as UTF-8 text in which every invalid sequence
// reads as U+FFFD. Option values are taken from the bytes themselves: --data-dir keeps them as
// the path the system gave us, --open-url and --size refuse bytes that are not UTF-8. A link,
// given bare (at most 1300 bytes) or after --open-url, must be the last argument.
//
// Thread-safety: pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "platform/result.h"

namespace qv {

inline constexpr std::string_view kUsageText =
    "quorveline [--data-dir PROFILE_FOLDER] [--mobile] [--size WIDTHxHEIGHT] "
    "[quorveline://join/\u2026]\n"
    "quorveline --version | --mailbox-url\n";

inline constexpr std::string_view kVersionText = "Quorveline 0.1.0\n";

// Inner size of the window in points, as --size gives it.
struct WindowSize {
  std::uint16_t width = 0;
  std::uint16_t height = 0;

  friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

struct LaunchSettings {
  // As the operating system gave it: the default data folder, or the last --data-dir.
  std::filesystem::path data_folder;
  bool mobile = false;
  // The last --size; none means the window's own default.
  std::optional<WindowSize> window_size;
  // A join link or the value of --open-url, not yet parsed.
  std::optional<std::string> link;
};

// What an informational option prints on standard output; the start then ends with exit code 0.
struct InformationalOutput {
  std::string text;
};

using CommandLine = std::variant<LaunchSettings, InformationalOutput>;

// Reads the arguments after the program's own name. Fails with the user-facing sentence of the
// first argument that cannot be used; an informational option ends the reading at once, so
// whatever follows it is not looked at.
Result<CommandLine> read_command_line(std::span<const std::string> arguments,
                                      std::filesystem::path default_data_folder);

// Reads "WIDTHxHEIGHT": two unsigned decimal numbers of 0 to 65535 split at the first lower-case
// x, each with an optional leading "+" and nothing else around it.
Result<WindowSize> parse_window_size(std::string_view value);

}  // namespace qv
