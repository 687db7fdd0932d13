/*
 * Filters a link by its parsed scheme and passes the accepted address to the given launcher as an
 * xdg-open command.
 */
#include "ui/system/link_opener.h"

#include "url/url.h"

namespace qv {

std::optional<std::string> openable_link(std::string_view link) {
  const auto url = parse_url(link);
  if (!url) return std::nullopt;
  if (url->scheme() != "http" && url->scheme() != "https") return std::nullopt;
  // Returns the parsed URL written out again rather than the caller's text, so the address
  // launched is the one whose scheme was checked.
  return url->serialize();
}

std::vector<std::string> link_opener_arguments(const std::string& address) {
  return {"xdg-open", address};
}

Status open_link(std::string_view link, const Launcher& launch) {
  const auto address = openable_link(link);
  if (!address) return fail("Only web links can be opened");
  return launch(link_opener_arguments(*address));
}

}  // namespace qv
