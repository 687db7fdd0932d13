// Join links: the texts that carry an invitation code.
//
// Three forms are recognised, each a fixed prefix followed directly by the code:
//   app link         quorveline://join/CODE
//   web link         kWebAppAddress + "/app/#join/" + CODE
//   local web link   http://127.0.0.1:PORT/app/#join/CODE, PORT one or more decimal digits
//                    with a value from 1 to 65535 (leading zeros allowed)
// Every comparison is exact and case-sensitive: a link that someone retyped in capitals is not
// ours to guess at. Recognising a link says nothing about the code; parse_invite (invite.h)
// judges that.
//
// Thread-safety: constants and pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace qv {

inline constexpr std::string_view kAppJoinPrefix = "quorveline://join/";
// Where the web client is served; the web link is this, then kWebJoinPath, then the code.
inline constexpr std::string_view kWebAppAddress = "https://quorveline.app";
inline constexpr std::string_view kWebJoinPath = "/app/#join/";
// The local web link: this, a port, then kWebJoinPath.
inline constexpr std::string_view kLocalWebPrefix = "http://127.0.0.1:";

// The longest text that is_join_link accepts, in bytes.
inline constexpr std::size_t kMaxJoinLinkBytes = 1300;

// The code part of a join link of one of the three forms (it may be empty), or none. The
// result points into `text`.
std::optional<std::string_view> strip_join_prefix(std::string_view text);

// True when `text` has at most kMaxJoinLinkBytes bytes and is a join link of one of the three
// forms. The text is taken as it is, with no trimming: callers use it to pick links out of
// arguments and message text.
bool is_join_link(std::string_view text);

}  // namespace qv
