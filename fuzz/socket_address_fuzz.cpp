// Feeds arbitrary text to the socket address reader (addresses typed by the user or read from
// settings). Whatever it reads must come back the same through its written form.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "model/socket_address.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto address = qv::parse_socket_address(text);
  if (!address) return 0;
  const auto again = qv::parse_socket_address(qv::format_socket_address(*address));
  if (!again || *again != *address) std::abort();
  return 0;
}
