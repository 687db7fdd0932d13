/*
 * Converts between a payload size and its 4-byte big-endian prefix, refusing a zero or too large
 * size in both directions.
 */
#include "net/stream_frame.h"

#include <limits>
#include <string>

namespace qv {

Result<ByteArray<kStreamFrameHeaderBytes>> stream_frame_header(std::size_t payload_size) {
  if (payload_size == 0 || payload_size > std::numeric_limits<std::uint32_t>::max()) {
    return fail(std::string(kInvalidFrameSize));
  }
  const auto length = static_cast<std::uint32_t>(payload_size);
  // A payload of 300 bytes gives 00 00 01 2C.
  return ByteArray<kStreamFrameHeaderBytes>{
      static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
      static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

Result<std::uint32_t> stream_frame_length(const ByteArray<kStreamFrameHeaderBytes>& header,
                                          std::size_t limit) {
  // Each byte is widened before the shift: a plain uint8_t would promote to signed int, where a
  // top byte of 0x80 or more reaches the sign bit.
  const std::uint32_t length = (std::uint32_t{header[0]} << 24) |
                               (std::uint32_t{header[1]} << 16) |
                               (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
  if (length == 0 || length > limit) return fail(std::string(kInvalidFrameSize));
  return length;
}

}  // namespace qv
