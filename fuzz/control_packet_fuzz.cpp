// Feeds arbitrary bytes to the control packet reader, as a peer link delivers them. Whatever
// decodes must encode, decode and encode again to the same bytes. (Those may differ from the
// input: the reader accepts longer varint forms and unsorted sets, and ignores what follows the
// packet. Bytes are compared rather than values, since a record may hold a NaN.)
#include <cstdint>
#include <cstdlib>

#include "encoding/codec.h"
#include "model/control_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  const ByteSpan input(data, size);
  (void)read_whole_control_packet(input);
  auto decoded = from_bytes<ControlPacket>(input);
  if (!decoded) return 0;
  const Bytes again = to_bytes(*decoded);
  auto second = from_bytes<ControlPacket>(again);
  if (!second) std::abort();
  if (to_bytes(*second) != again) std::abort();
  return 0;
}
