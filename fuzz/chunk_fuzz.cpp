// Feeds arbitrary data-channel messages to the chunk reassembler, and cuts arbitrary packets
// into chunks and puts them back together.
//
// The input is read twice. First as messages, each a 2-byte big-endian length and that many
// bytes: the reassembler must refuse or take each without crashing, and whatever it completes
// must be a packet of 1 byte to 1 MiB. Then the whole input is one packet: every chunk cut from
// it must be a well-formed frame, and the chunks must give back exactly the input, completed on
// the last chunk and not before.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "net/chunking.h"

namespace {

void feed_messages(qv::ByteSpan input) {
  qv::ChunkReassembler reassembler;
  while (input.size() >= 2) {
    const std::size_t length = (std::size_t{input[0]} << 8) | input[1];
    input = input.subspan(2);
    const qv::ByteSpan message = input.first(std::min(length, input.size()));
    input = input.subspan(message.size());
    auto outcome = reassembler.push(message);
    if (!outcome) return;  // the session would end here
    if (*outcome) {
      const auto& packet = **outcome;
      if (packet.empty() || packet.size() > qv::kMaxChunkedPacketBytes) std::abort();
    }
  }
}

void round_trip(qv::ByteSpan input) {
  if (input.empty() || input.size() > qv::kMaxChunkedPacketBytes) return;
  qv::ChunkSplitter splitter;
  splitter.start(qv::Bytes(input.begin(), input.end()));
  qv::ChunkReassembler reassembler;
  std::optional<qv::Bytes> whole;
  while (auto chunk = splitter.next_chunk()) {
    if (whole) std::abort();  // a chunk after the packet was complete
    if (chunk->size() <= qv::kChunkHeaderBytes || chunk->size() > qv::kMaxChunkFrameBytes) {
      std::abort();
    }
    auto outcome = reassembler.push(*chunk);
    if (!outcome) std::abort();
    if (*outcome) whole = std::move(**outcome);
  }
  if (!whole || !std::equal(whole->begin(), whole->end(), input.begin(), input.end())) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const qv::ByteSpan input(data, size);
  feed_messages(input);
  round_trip(input);
  return 0;
}
