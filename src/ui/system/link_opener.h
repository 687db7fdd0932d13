// Opening a link from a message in the desktop's browser. Only web addresses (http and https)
// are ever opened; the system opener gets the address as the one argument after its name, in
// the form a browser would show it.
//
// Thread-safety: safe from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace qv {

// The address to hand the opener: the link read as a browser reads it, when it is http or
// https; none for anything else (file:, javascript:, mailto:, an unreadable text).
std::optional<std::string> openable_link(std::string_view link);

// The opener's argument vector for an address openable_link gave.
std::vector<std::string> link_opener_arguments(const std::string& address);

// Starts a program from an argument vector; the real one is spawn_detached.
using Launcher = std::function<Status(const std::vector<std::string>&)>;

// Opens `link` through `launch`, or fails with "Only web links can be opened" for any other
// kind of link.
Status open_link(std::string_view link, const Launcher& launch);

}  // namespace qv
