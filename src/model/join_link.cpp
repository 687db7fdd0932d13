#include "model/join_link.h"

#include <cstdint>

namespace qv {
namespace {

// One or more decimal digits with a value from 1 to 65535. Leading zeros are allowed, so the
// value is capped while it is summed rather than judged by the number of digits.
bool is_link_port(std::string_view text) {
  if (text.empty()) return false;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return false;
  }
  return value != 0;
}

}  // namespace

std::optional<std::string_view> strip_join_prefix(std::string_view text) {
  if (text.starts_with(kAppJoinPrefix)) return text.substr(kAppJoinPrefix.size());

  if (text.starts_with(kWebAppAddress) &&
      text.substr(kWebAppAddress.size()).starts_with(kWebJoinPath)) {
    return text.substr(kWebAppAddress.size() + kWebJoinPath.size());
  }

  if (text.starts_with(kLocalWebPrefix)) {
    const std::string_view after = text.substr(kLocalWebPrefix.size());
    const std::size_t path = after.find(kWebJoinPath);
    if (path != std::string_view::npos && is_link_port(after.substr(0, path))) {
      return after.substr(path + kWebJoinPath.size());
    }
  }
  return std::nullopt;
}

bool is_join_link(std::string_view text) {
  return text.size() <= kMaxJoinLinkBytes && strip_join_prefix(text).has_value();
}

}  // namespace qv
