#include "net/rtc/dcep.h"

namespace qv {
namespace {

constexpr std::size_t kOpenHeaderBytes = 12;

std::uint16_t read16(ByteSpan b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

void put16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

}  // namespace

Result<DataChannelOpen> parse_dcep_open(ByteSpan message) {
  if (message.size() < kOpenHeaderBytes || message[0] != kDcepOpen) {
    return fail("Bad data channel open");
  }
  DataChannelOpen open;
  open.channel_type = message[1];
  open.priority = read16(message, 2);
  open.reliability = (std::uint32_t{read16(message, 4)} << 16) | read16(message, 6);
  const std::size_t label_length = read16(message, 8);
  const std::size_t protocol_length = read16(message, 10);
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
  put16(out, open.priority);
  put16(out, static_cast<std::uint16_t>(open.reliability >> 16));
  put16(out, static_cast<std::uint16_t>(open.reliability));
  put16(out, static_cast<std::uint16_t>(open.label.size()));
  put16(out, static_cast<std::uint16_t>(open.protocol.size()));
  out.insert(out.end(), open.label.begin(), open.label.end());
  out.insert(out.end(), open.protocol.begin(), open.protocol.end());
  return out;
}

Bytes make_dcep_ack() { return {kDcepAck}; }

}  // namespace qv
