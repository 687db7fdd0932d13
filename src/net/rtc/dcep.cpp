/*
 * Reads and writes the 12-byte open header and the two texts behind it. Parsing checks only the
 * type byte and the lengths; channel type, priority and reliability are passed on unjudged.
 */
#include "net/rtc/dcep.h"

#include "net/rtc/big_endian.h"

namespace qv {
namespace {

constexpr std::size_t kOpenHeaderBytes = 12;

}  // namespace

Result<DataChannelOpen> parse_dcep_open(ByteSpan message) {
  // The size test comes first because message[0] and the fixed offsets up to 11 are read with no
  // further check.
  if (message.size() < kOpenHeaderBytes || message[0] != kDcepOpen) {
    return fail("Bad data channel open");
  }
  DataChannelOpen open;
  open.channel_type = message[1];
  open.priority = read_be16(message, 2);
  open.reliability = read_be32(message, 4);
  const std::size_t label_length = read_be16(message, 8);
  const std::size_t protocol_length = read_be16(message, 10);
  // A 4-byte label with no protocol needs exactly 16 bytes. A shorter or longer message fails,
  // which also keeps both subspans below in range.
  if (message.size() != kOpenHeaderBytes + label_length + protocol_length) {
    return fail("Bad data channel open");
  }
  open.label = std::string(as_chars(message.subspan(kOpenHeaderBytes, label_length)));
  open.protocol =
      std::string(as_chars(message.subspan(kOpenHeaderBytes + label_length, protocol_length)));
  return open;
}

Bytes make_dcep_open(const DataChannelOpen& open) {
  Bytes out{kDcepOpen, open.channel_type};
  append_be16(out, open.priority);
  append_be32(out, open.reliability);
  append_be16(out, static_cast<std::uint16_t>(open.label.size()));
  append_be16(out, static_cast<std::uint16_t>(open.protocol.size()));
  out.insert(out.end(), open.label.begin(), open.label.end());
  out.insert(out.end(), open.protocol.begin(), open.protocol.end());
  return out;
}

Bytes make_dcep_ack() { return {kDcepAck}; }

}  // namespace qv
