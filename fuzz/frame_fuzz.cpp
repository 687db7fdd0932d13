// Reads stream frames from arbitrary bytes, delivered in arbitrary pieces.
//
// The first input byte picks the reader's limit (the first frame's or a control frame's) and
// how many bytes the stream hands over per read; the rest is the stream. Frames are read until
// the first error. Each must be 1..limit bytes, and the frames read so far, written out again
// with write_frame, must give back exactly the bytes they were read from.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <system_error>
#include <vector>

#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include "net/stream_frame.h"

namespace {

// A stream over memory: reads hand out at most `step` bytes at a time and then end of file;
// writes append.
class MemoryStream {
 public:
  using executor_type = asio::io_context::executor_type;

  MemoryStream(asio::io_context& io, qv::ByteSpan data, std::size_t step)
      : io_(io), data_(data), step_(step) {}

  executor_type get_executor() { return io_.get_executor(); }

  template <class Buffers, class Handler>
  void async_read_some(const Buffers& buffers, Handler&& handler) {
    std::error_code error;
    std::size_t copied = 0;
    if (position_ == data_.size()) {
      error = asio::error::eof;
    } else {
      const std::size_t available = std::min(step_, data_.size() - position_);
      copied = asio::buffer_copy(buffers, asio::buffer(data_.data() + position_, available));
      position_ += copied;
    }
    asio::post(io_, [h = std::forward<Handler>(handler), error, copied]() mutable {
      h(error, copied);
    });
  }

  template <class Buffers, class Handler>
  void async_write_some(const Buffers& buffers, Handler&& handler) {
    const std::size_t size = asio::buffer_size(buffers);
    const std::size_t old = written_.size();
    written_.resize(old + size);
    asio::buffer_copy(asio::buffer(written_.data() + old, size), buffers);
    asio::post(io_, [h = std::forward<Handler>(handler), size]() mutable {
      h(std::error_code(), size);
    });
  }

  std::size_t position() const { return position_; }
  const qv::Bytes& written() const { return written_; }

 private:
  asio::io_context& io_;
  qv::ByteSpan data_;
  std::size_t step_;
  std::size_t position_ = 0;
  qv::Bytes written_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t limit = (data[0] & 1) ? qv::kMaxControlFrameBytes : qv::kMaxFirstFrameBytes;
  const std::size_t step = (data[0] >> 1) + 1;
  const qv::ByteSpan stream_bytes(data + 1, size - 1);

  asio::io_context io;
  MemoryStream stream(io, stream_bytes, step);
  std::vector<qv::Bytes> frames;
  std::size_t consumed = 0;  // stream bytes up to the end of the last whole frame
  std::function<void()> read_next = [&] {
    qv::read_frame(stream, limit, [&](qv::Result<qv::Bytes> payload) {
      if (!payload) return;
      if (payload->empty() || payload->size() > limit) std::abort();
      consumed = stream.position();
      frames.push_back(std::move(*payload));
      read_next();
    });
  };
  read_next();
  io.run();

  MemoryStream sink(io, {}, 1);
  std::size_t next = 0;
  std::function<void()> write_next = [&] {
    if (next == frames.size()) return;
    qv::write_frame(sink, frames[next++], [&](qv::Status written) {
      if (!written) std::abort();
      write_next();
    });
  };
  write_next();
  io.restart();
  io.run();
  if (next != frames.size()) std::abort();
  const qv::Bytes& again = sink.written();
  if (!std::equal(again.begin(), again.end(), stream_bytes.begin(),
                  stream_bytes.begin() + static_cast<std::ptrdiff_t>(consumed))) {
    std::abort();
  }
  return 0;
}
