/*
 * Sorts a datagram by its first byte, with minimum lengths for STUN and media, and fails on
 * whatever fits no range.
 */
#include "net/rtc/datagram_kind.h"

#include <string>

namespace qv {

Result<DatagramKind> classify_datagram(ByteSpan datagram) {
  if (datagram.empty()) return fail(std::string(kEmptyDatagram));
  const std::uint8_t first = datagram[0];
  if (first <= 1 && datagram.size() >= 20) return DatagramKind::Stun;
  if (first >= 20 && first <= 63) return DatagramKind::Dtls;
  if (first >= 128 && first <= 191 && datagram.size() >= 3) {
    // The mask ignores the top bit: 200 (0xC8) gives 0x40, RTCP; 96 (0x60) gives 0x60, RTP.
    return (datagram[1] & 0x60) == 0x40 ? DatagramKind::Rtcp : DatagramKind::Rtp;
  }
  return fail(std::string(kUnknownDatagram));
}

}  // namespace qv
