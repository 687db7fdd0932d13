// Parses arbitrary data-channel control messages; an OPEN that parses must encode back to the
// same bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "net/rtc/dcep.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const qv::ByteSpan input(data, size);
  auto open = qv::parse_dcep_open(input);
  if (!open) return 0;
  const qv::Bytes again = qv::make_dcep_open(*open);
  if (!std::equal(again.begin(), again.end(), input.begin(), input.end())) std::abort();
  return 0;
}
