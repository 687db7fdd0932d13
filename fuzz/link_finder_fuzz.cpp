// Feeds arbitrary message text to the link finder. Whatever it finds must hold to what the
// message views rely on: at most five links, each address once, a web link's address parsing
// again to itself and never carrying a user name or password.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "ui/chat/link_finder.h"
#include "url/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto links = qv::collect_message_links(text);
  if (links.size() > qv::kMaxMessageLinks) std::abort();
  std::set<std::string> seen;
  for (const qv::MessageLink& link : links) {
    if (!seen.insert(link.url).second) std::abort();
    if (link.join) continue;
    const auto url = qv::parse_url(link.url);
    if (!url || url->serialize() != link.url) std::abort();
    if (!url->username().empty() || !url->password().empty()) std::abort();
    if (link.url.size() > 2048) std::abort();
  }
  return 0;
}
