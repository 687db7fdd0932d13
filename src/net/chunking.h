// Chunks of control packets on a browser member's data channel.
//
// A browser's data channel takes messages of limited size, so each encoded control packet
// (at most 1 MiB) goes as a run of DataChannelFrames, one message each:
//
//   bytes 0..4   total   u32 big-endian, the whole packet's length, 1..1,048,576
//   bytes 4..8   offset  u32 big-endian, where this chunk's first byte sits in the packet
//   bytes 8..    payload 1..12,288 bytes
//
// The chunks of one packet follow each other in order and the last one ends exactly at the
// total; the next packet starts again at offset 0. The channel is reliable and ordered, so the
// receiver insists on exactly that order and refuses anything else.
//
// Thread-safety: ChunkSplitter and ChunkReassembler are plain values owned by one browser
// session; the free functions are pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "model/packet_limits.h"
#include "platform/bytes.h"
#include "platform/result.h"

namespace qv {

inline constexpr std::size_t kChunkHeaderBytes = 8;
inline constexpr std::size_t kMaxChunkPayloadBytes = 12'288;
inline constexpr std::size_t kMaxChunkFrameBytes = kChunkHeaderBytes + kMaxChunkPayloadBytes;
// The largest packet that may be announced: one control packet.
inline constexpr std::size_t kMaxChunkedPacketBytes = kMaxControlPacketBytes;

inline constexpr std::string_view kInvalidChunkFrame = "Invalid data channel frame";
inline constexpr std::string_view kInvalidChunkLength = "Invalid data channel length";

struct DataChannelFrame {
  std::uint32_t total = 0;
  std::uint32_t offset = 0;
  ByteSpan payload;  // points into the message it was read from
};

Bytes encode_data_channel_frame(std::uint32_t total, std::uint32_t offset, ByteSpan payload);

// Splits one message into its fields; a message shorter than 9 or longer than 12,296 bytes
// fails with kInvalidChunkFrame. Says nothing about whether the fields fit the packet.
Result<DataChannelFrame> read_data_channel_frame(ByteSpan message);

// The outbound packet being cut into chunks, one chunk per call.
class ChunkSplitter {
 public:
  bool idle() const { return !busy_; }

  // Begins cutting `packet` (1 to kMaxChunkedPacketBytes bytes) when idle. An empty packet
  // has nothing to send and leaves the splitter idle.
  void start(Bytes packet);

  // The next chunk's frame, or nothing when idle. The packet is released with its last chunk.
  std::optional<Bytes> next_chunk();

 private:
  Bytes packet_;
  std::size_t offset_ = 0;
  bool busy_ = false;
};

// Puts received chunks back together.
class ChunkReassembler {
 public:
  // Takes one received message. Returns the whole packet when this chunk completed it,
  // nothing while more chunks are due, or kInvalidChunkFrame / kInvalidChunkLength for a
  // message that does not continue the packet in progress (the state is then left as it was;
  // the session ends on any error, so nothing is ever resumed after one).
  Result<std::optional<Bytes>> push(ByteSpan message);

 private:
  Bytes gathered_;
  std::uint32_t total_ = 0;  // as announced by the packet's first chunk
};

}  // namespace qv
