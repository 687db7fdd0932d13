// The data-channel establishment protocol: the browser's DATA_CHANNEL_OPEN and our ACK.
//
//   OPEN   type 0x03, channel type u8, priority u16, reliability u32, label length u16,
//          protocol length u16, label, protocol (big-endian; sent with PPID 50)
//   ACK    type 0x02
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/bytes.h"
#include "platform/result.h"

namespace qv {

inline constexpr std::uint8_t kDcepOpen = 0x03;
inline constexpr std::uint8_t kDcepAck = 0x02;
// Channel type 0: reliable and ordered.
inline constexpr std::uint8_t kChannelReliableOrdered = 0x00;

struct DataChannelOpen {
  std::uint8_t channel_type = 0;
  std::uint16_t priority = 0;
  std::uint32_t reliability = 0;
  std::string label;
  std::string protocol;
  bool reliable_ordered() const { return channel_type == kChannelReliableOrdered; }
};

// A DATA_CHANNEL_OPEN whose lengths match the message exactly.
Result<DataChannelOpen> parse_dcep_open(ByteSpan message);

Bytes make_dcep_open(const DataChannelOpen& open);
Bytes make_dcep_ack();

}  // namespace qv
