#include "net/native/udp_batch.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace qv {
namespace {

// A non-blocking UDP socket on 127.0.0.1.
struct LoopbackSocket {
  LoopbackSocket() {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&v4), sizeof v4);
    socklen_t size = sizeof v4;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&v4), &size);
    address = UdpAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&v4), size).value();
    const int buffer = 4 * 1024 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  }
  ~LoopbackSocket() { ::close(fd); }
  int fd = -1;
  UdpAddress address;
};

// Packets of a run: `count` of `segment` bytes, the last `last` bytes (0: also `segment`).
// Every byte tells which packet it belongs to, so a cut in the wrong place shows.
std::vector<Bytes> run_of(std::size_t count, std::size_t segment, std::size_t last,
                          std::uint8_t first_tag) {
  std::vector<Bytes> packets;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t size = i + 1 == count && last != 0 ? last : segment;
    packets.emplace_back(size, static_cast<std::uint8_t>(first_tag + i));
  }
  return packets;
}

void commit_run(UdpBatch& batch, const std::vector<Bytes>& packets, const UdpAddress& to) {
  const std::span<std::uint8_t> buffer = batch.run_buffer();
  std::size_t used = 0;
  for (const Bytes& packet : packets) {
    std::copy(packet.begin(), packet.end(), buffer.begin() + static_cast<std::ptrdiff_t>(used));
    used += packet.size();
  }
  QuicPacket run{used, to, packets.size() > 1 ? packets.front().size() : 0};
  batch.commit(run);
}

// Everything `batch` receives until `count` datagrams came or a few seconds passed.
std::vector<Bytes> receive_all(UdpBatch& batch, int fd, std::size_t count) {
  std::vector<Bytes> got;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (got.size() < count && std::chrono::steady_clock::now() < until) {
    pollfd ready{fd, POLLIN, 0};
    ::poll(&ready, 1, 50);
    for (const ReceivedDatagram& datagram : batch.receive()) {
      got.emplace_back(datagram.bytes.begin(), datagram.bytes.end());
    }
  }
  return got;
}

struct Mode {
  const char* name;
  bool segmented_send;
  bool coalesced_receive;
};

// The same runs, sent segmented or one packet per message and received coalesced or not,
// arrive as the same datagrams in the same order.
TEST(UdpBatch, SegmentedAndPlainPathsCarryTheSameDatagrams) {
  struct Case {
    const char* name;
    std::vector<std::vector<Bytes>> runs;
  };
  const Case cases[] = {
      {"one packet", {run_of(1, 900, 0, 1)}},
      {"a full run", {run_of(kMaxRunPackets, kMaxQuicPacket, 0, 1)}},
      {"a short last packet", {run_of(7, 1200, 333, 1)}},
      {"runs of different sizes",
       {run_of(3, 1452, 0, 1), run_of(1, 40, 0, 9), run_of(5, 1200, 7, 20)}},
      // More runs than the arena holds: it goes out on its own when full.
      {"more runs than the arena holds",
       std::vector<std::vector<Bytes>>(kSendRuns + 3, run_of(4, 1000, 10, 50))},
  };
  const Mode modes[] = {
      {"segmented", true, true}, {"plain", false, false}, {"segmented to plain", true, false}};
  for (const Mode& mode : modes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(mode.name) + ": " + c.name);
      LoopbackSocket from;
      LoopbackSocket to;
      UdpBatch sender(from.fd, UdpBatchOptions{mode.segmented_send});
      UdpBatch receiver(to.fd, UdpBatchOptions{mode.coalesced_receive});
      if (!mode.segmented_send) {
        EXPECT_FALSE(sender.segmentation());
      }
      if (!mode.coalesced_receive) {
        EXPECT_FALSE(receiver.coalescing());
      }
      std::vector<Bytes> expected;
      for (const auto& run : c.runs) {
        commit_run(sender, run, to.address);
        expected.insert(expected.end(), run.begin(), run.end());
      }
      sender.flush();
      EXPECT_EQ(receive_all(receiver, to.fd, expected.size()), expected);
    }
  }
}

// Datagrams of two senders in one receive keep their own sender, coalesced or not.
TEST(UdpBatch, ReceiveTellsTheSender) {
  LoopbackSocket a;
  LoopbackSocket b;
  LoopbackSocket to;
  UdpBatch from_a(a.fd);
  UdpBatch from_b(b.fd);
  UdpBatch receiver(to.fd);
  commit_run(from_a, run_of(3, 1000, 0, 1), to.address);
  from_a.flush();
  commit_run(from_b, run_of(2, 800, 0, 7), to.address);
  from_b.flush();
  std::size_t from_a_count = 0;
  std::size_t from_b_count = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (from_a_count + from_b_count < 5 && std::chrono::steady_clock::now() < until) {
    pollfd ready{to.fd, POLLIN, 0};
    ::poll(&ready, 1, 50);
    for (const ReceivedDatagram& datagram : receiver.receive()) {
      ASSERT_NE(datagram.from, nullptr);
      const bool is_a = std::memcmp(datagram.from->sockaddr_ptr(), a.address.sockaddr_ptr(),
                                    a.address.size()) == 0;
      EXPECT_EQ(datagram.bytes.front() < 7, is_a);
      ++(is_a ? from_a_count : from_b_count);
    }
  }
  EXPECT_EQ(from_a_count, 3u);
  EXPECT_EQ(from_b_count, 2u);
}

}  // namespace
}  // namespace qv
