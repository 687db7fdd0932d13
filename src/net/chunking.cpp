#include "net/chunking.h"

#include <algorithm>
#include <string>
#include <utility>

namespace qv {
namespace {

void put_u32(Bytes& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 24));
  out.push_back(static_cast<std::uint8_t>(value >> 16));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

std::uint32_t get_u32(const std::uint8_t* in) {
  return (std::uint32_t{in[0]} << 24) | (std::uint32_t{in[1]} << 16) |
         (std::uint32_t{in[2]} << 8) | std::uint32_t{in[3]};
}

}  // namespace

Bytes encode_data_channel_frame(std::uint32_t total, std::uint32_t offset, ByteSpan payload) {
  Bytes frame;
  frame.reserve(kChunkHeaderBytes + payload.size());
  put_u32(frame, total);
  put_u32(frame, offset);
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

Result<DataChannelFrame> read_data_channel_frame(ByteSpan message) {
  if (message.size() <= kChunkHeaderBytes || message.size() > kMaxChunkFrameBytes) {
    return fail(std::string(kInvalidChunkFrame));
  }
  return DataChannelFrame{get_u32(message.data()), get_u32(message.data() + 4),
                          message.subspan(kChunkHeaderBytes)};
}

void ChunkSplitter::start(Bytes packet) {
  if (busy_ || packet.empty()) return;
  packet_ = std::move(packet);
  offset_ = 0;
  busy_ = true;
}

std::optional<Bytes> ChunkSplitter::next_chunk() {
  if (!busy_) return std::nullopt;
  const std::size_t length = std::min(kMaxChunkPayloadBytes, packet_.size() - offset_);
  Bytes frame = encode_data_channel_frame(static_cast<std::uint32_t>(packet_.size()),
                                          static_cast<std::uint32_t>(offset_),
                                          ByteSpan(packet_).subspan(offset_, length));
  offset_ += length;
  // Done once the last byte has gone out; a test one chunk's length ahead of that would lose
  // the tail of every packet whose length is not a multiple of the chunk size.
  if (offset_ >= packet_.size()) {
    busy_ = false;
    packet_ = Bytes();
    offset_ = 0;
  }
  return frame;
}

Result<std::optional<Bytes>> ChunkReassembler::push(ByteSpan message) {
  QV_TRY(const DataChannelFrame frame, read_data_channel_frame(message));
  const std::size_t gathered = gathered_.size();
  if (frame.offset != gathered || frame.total > kMaxChunkedPacketBytes ||
      (gathered != 0 && frame.total != total_) ||
      gathered + frame.payload.size() > frame.total) {
    return fail(std::string(kInvalidChunkLength));
  }
  total_ = frame.total;
  gathered_.insert(gathered_.end(), frame.payload.begin(), frame.payload.end());
  if (gathered_.size() < total_) return std::optional<Bytes>();
  Bytes packet = std::move(gathered_);
  gathered_ = Bytes();
  total_ = 0;
  return std::optional<Bytes>(std::move(packet));
}

}  // namespace qv
