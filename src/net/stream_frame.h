// StreamFrame: one length-prefixed message on a byte stream.
//
//   bytes 0..4   length  u32 big-endian, 1..limit
//   bytes 4..    payload
//
// Native connections carry every control packet this way on their one two-way stream, both
// directions. The reader sets the limit: kMaxControlFrameBytes for control packets, and
// kMaxFirstFrameBytes for the caller's introduction, which arrives before we know who it is.
// A length outside 1..limit is refused before a byte of the payload is read or any room is
// made for it.
//
// read_frame and write_frame work on any stream with Asio's async_read_some / async_write_some
// (a QUIC stream half, or a plain socket in tests). The caller keeps the stream alive until the
// handler has run, and runs at most one read and one write on a stream at a time. Handlers run
// on the stream's executor, never inside the call that started them.
//
// Thread-safety: the free functions are pure; the asynchronous ones follow the stream's rules.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

#include <asio/buffer.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "model/packet_limits.h"
#include "platform/bytes.h"
#include "platform/result.h"

namespace qv {

inline constexpr std::size_t kStreamFrameHeaderBytes = 4;
inline constexpr std::size_t kMaxControlFrameBytes = kMaxControlPacketBytes;
inline constexpr std::size_t kMaxFirstFrameBytes = 2048;

inline constexpr std::string_view kInvalidFrameSize = "Invalid frame size";

// The header for a payload of `payload_size` bytes. An empty payload, or one whose length does
// not fit in 32 bits, cannot be framed so that a reader takes it: kInvalidFrameSize.
Result<ByteArray<kStreamFrameHeaderBytes>> stream_frame_header(std::size_t payload_size);

// The payload length a received header announces, when it is 1..limit; else kInvalidFrameSize.
Result<std::uint32_t> stream_frame_length(const ByteArray<kStreamFrameHeaderBytes>& header,
                                          std::size_t limit);

using ReadFrameHandler = std::function<void(Result<Bytes> payload)>;
using WriteFrameHandler = std::function<void(Status written)>;

// Reads exactly one frame: 4 bytes, then exactly the payload. Fails with kInvalidFrameSize for
// a length outside 1..limit, or with the stream's own error text when it fails or ends first.
template <class AsyncReadStream>
void read_frame(AsyncReadStream& stream, std::size_t limit, ReadFrameHandler done) {
  auto header = std::make_shared<ByteArray<kStreamFrameHeaderBytes>>();
  asio::async_read(
      stream, asio::buffer(*header),
      [&stream, limit, header, on_done = std::move(done)](const std::error_code& error,
                                                          std::size_t) mutable {
        if (error) return on_done(fail(error.message()));
        auto length = stream_frame_length(*header, limit);
        if (!length) return on_done(tl::unexpected(std::move(length).error()));
        auto payload = std::make_shared<Bytes>(*length);
        asio::async_read(stream, asio::buffer(*payload),
                         [payload, finish = std::move(on_done)](
                             const std::error_code& payload_error, std::size_t) {
                           if (payload_error) return finish(fail(payload_error.message()));
                           finish(std::move(*payload));
                         });
      });
}

// Writes the header, then the whole payload. Fails with the stream's error text, or with
// kInvalidFrameSize (nothing written) for a payload that cannot be framed.
template <class AsyncWriteStream>
void write_frame(AsyncWriteStream& stream, Bytes payload, WriteFrameHandler done) {
  auto header = stream_frame_header(payload.size());
  if (!header) {
    asio::post(stream.get_executor(),
               [error = std::move(header).error(), on_done = std::move(done)]() {
                 on_done(tl::unexpected(error));
               });
    return;
  }
  struct Frame {
    ByteArray<kStreamFrameHeaderBytes> header;
    Bytes payload;
  };
  auto frame = std::make_shared<Frame>(Frame{*header, std::move(payload)});
  const std::array<asio::const_buffer, 2> buffers{asio::buffer(frame->header),
                                                  asio::buffer(frame->payload)};
  asio::async_write(stream, buffers,
                    [frame, on_done = std::move(done)](const std::error_code& error,
                                                       std::size_t) {
                      if (error) return on_done(fail(error.message()));
                      on_done(ok());
                    });
}

}  // namespace qv
