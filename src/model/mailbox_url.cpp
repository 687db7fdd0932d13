#include "model/mailbox_url.h"

#include <variant>

#include "url/url.h"

namespace qv {
namespace {

constexpr std::size_t kMaxBaseUrlBytes = 256;

constexpr const char* kTrailingSlash = "Use the base URL without a trailing slash";
constexpr const char* kHttpsOnly = "Use HTTPS. Plain HTTP is only allowed on loopback";

// Only addresses: a name, even "localhost", is resolved by whatever the system's resolver says.
bool is_loopback_address(const UrlHost& host) {
  if (const auto* v4 = std::get_if<UrlIpv4>(&host)) return (v4->address >> 24) == 127;
  if (const auto* v6 = std::get_if<UrlIpv6>(&host)) {
    static constexpr UrlIpv6 kLoopback{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};
    return *v6 == kLoopback;
  }
  return false;
}

}  // namespace

Status check_mailbox_base_url(std::string_view url) {
  // Request paths are appended to the base, so a final "/" would double.
  if (url.size() > kMaxBaseUrlBytes || (!url.empty() && url.back() == '/')) {
    return fail(kTrailingSlash);
  }
  QV_TRY(const Url parsed, parse_url(url));
  const auto& host = parsed.host();
  if (!host || std::holds_alternative<UrlEmptyHost>(*host) || !parsed.username().empty() ||
      !parsed.password().empty() || parsed.query() || parsed.fragment()) {
    return fail(kHttpsOnly);
  }
  if (parsed.scheme() == "https") return ok();
  if (parsed.scheme() == "http" && is_loopback_address(*host)) return ok();
  return fail(kHttpsOnly);
}

}  // namespace qv
