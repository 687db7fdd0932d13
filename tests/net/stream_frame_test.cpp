/*
 * Sends length-prefixed frames through a connected pair of local sockets and checks what
 * read_frame and write_frame accept, refuse and report. Both ends share one io_context on the
 * test's thread, so nothing moves until run() is called and callbacks run inside it. read_one
 * covers the single-frame cases; the last test chains several writes and reads over one
 * connection.
 */
#include "net/stream_frame.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/local/connect_pair.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/write.hpp>

namespace qv {
namespace {

using Socket = asio::local::stream_protocol::socket;

// `io` must stay the first member: the sockets are built on it and have to be destroyed before it.
struct SocketPair {
  asio::io_context io;
  Socket writer{io};
  Socket reader{io};
  SocketPair() { asio::local::connect_pair(writer, reader); }
};

// The length goes out with its highest byte first: 2049 becomes 0, 0, 8, 1.
Bytes header(std::uint32_t length) {
  return {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
          static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

// The length counts the payload without the four header bytes. The payload varies from byte to
// byte, so lost or shifted data would not compare equal.
Bytes frame_of(std::uint32_t length) {
  Bytes bytes = header(length);
  for (std::uint32_t i = 0; i < length; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 7));
  return bytes;
}

// Sends `bytes` on the writer, then ends its direction of the stream, and reads one frame.
Result<Bytes> read_one(std::size_t limit, const Bytes& bytes) {
  SocketPair pair;
  // The shutdown waits for the write to finish, since ending the direction earlier would cut the
  // frame. The read is started before run(), so a payload larger than the socket's buffer can
  // drain while it is written.
  asio::async_write(pair.writer, asio::buffer(bytes), [&](const std::error_code& error, std::size_t) {
    EXPECT_FALSE(error);
    pair.writer.shutdown(Socket::shutdown_send);
  });
  std::optional<Result<Bytes>> result;
  read_frame(pair.reader, limit, [&](Result<Bytes> payload) { result = std::move(payload); });
  pair.io.run();
  EXPECT_TRUE(result);
  return result ? *result : fail("no result");
}

TEST(StreamFrame, ReaderKeepsToItsLimit) {
  const std::string kSize = "Invalid frame size";
  struct Case {
    const char* name;
    std::size_t limit;
    Bytes sent;
    std::optional<std::size_t> payload;  // none: the error below
    std::string error;
  };
  const std::vector<Case> cases = {
      {"zero length", kMaxFirstFrameBytes, header(0), {}, kSize},
      {"first frame at its limit", kMaxFirstFrameBytes, frame_of(2048), 2048, ""},
      {"first frame over its limit", kMaxFirstFrameBytes, frame_of(2049), {}, kSize},
      {"control frame at its limit", kMaxControlFrameBytes, frame_of(1'048'576), 1'048'576, ""},
      // Refused on the header alone: the payload need not even be there.
      {"control frame over its limit", kMaxControlFrameBytes, header(1'048'577), {}, kSize},
      {"one byte", kMaxControlFrameBytes, frame_of(1), 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = read_one(c.limit, c.sent);
    if (c.payload) {
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_EQ(*result, Bytes(c.sent.begin() + 4, c.sent.end()));
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, c.error);
    }
  }
}

TEST(StreamFrame, StreamEndingInsideAFrameGivesTheStreamsError) {
  Bytes cut = frame_of(100);
  // Leaves the header and 46 of the 100 payload bytes. The other two inputs end inside the header
  // and before it.
  cut.resize(50);
  for (const Bytes& sent : {cut, Bytes{0, 0}, Bytes{}}) {
    const auto result = read_one(kMaxControlFrameBytes, sent);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, asio::error::make_error_code(asio::error::eof).message());
  }
}

TEST(StreamFrame, WrittenFramesReadBackInOrder) {
  SocketPair pair;
  std::vector<Status> written;
  // An empty payload would make the reader end the connection: it is never written.
  write_frame(pair.writer, Bytes{}, [&](Status s) { written.push_back(s); });
  pair.io.run();
  ASSERT_EQ(written.size(), 1u);
  ASSERT_FALSE(written[0]);
  EXPECT_EQ(written[0].error().message, "Invalid frame size");

  // The second write starts from the first one's callback, so the bytes of the two frames cannot
  // mix on the stream.
  write_frame(pair.writer, Bytes{1, 2, 3}, [&](Status first) {
    written.push_back(first);
    write_frame(pair.writer, Bytes(70'000, 9), [&](Status second) { written.push_back(second); });
  });
  std::vector<Bytes> payloads;
  // A std::function, so that the callback can start the next read. It stops after two payloads:
  // the writer stays open, and a third read would keep run() from returning.
  std::function<void()> read_next = [&] {
    read_frame(pair.reader, kMaxControlFrameBytes, [&](Result<Bytes> payload) {
      if (!payload) return;
      payloads.push_back(std::move(*payload));
      if (payloads.size() < 2) read_next();
    });
  };
  read_next();
  // The earlier run() ended for lack of work, and the context would return at once without a
  // restart.
  pair.io.restart();
  pair.io.run();

  ASSERT_EQ(written.size(), 3u);
  EXPECT_TRUE(written[1]);
  EXPECT_TRUE(written[2]);
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_EQ(payloads[0], (Bytes{1, 2, 3}));
  EXPECT_EQ(payloads[1], Bytes(70'000, 9));
}

}  // namespace
}  // namespace qv
