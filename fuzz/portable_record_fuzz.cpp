// Feeds arbitrary bytes to the reader of a portable profile's record (what an opened portable
// file holds before its history). Whatever decodes must encode, decode and encode again to the
// same bytes.
#include <cstdint>
#include <cstdlib>

#include "backup/portable_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  auto decoded = from_bytes<PortableProfile>(ByteSpan(data, size));
  if (!decoded) return 0;
  const Bytes again = to_bytes(*decoded);
  auto second = from_bytes<PortableProfile>(again);
  if (!second || to_bytes(*second) != again) std::abort();
  return 0;
}
