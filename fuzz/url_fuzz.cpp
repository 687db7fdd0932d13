// Feeds arbitrary text to the URL parser. Whatever parses must serialize to a text that parses
// again to the same serialization: links found in messages are shown and opened in that form.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "url/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto url = qv::parse_url(text);
  if (!url) return 0;
  const std::string first = url->serialize();
  const auto again = qv::parse_url(first);
  if (!again) std::abort();
  if (again->serialize() != first) std::abort();
  return 0;
}
