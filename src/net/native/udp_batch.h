// UdpBatch: the endpoint's datagram I/O on one UDP socket, many datagrams per system call.
//
// Receiving takes what waits, up to kReceiveSlots messages, with one recvmmsg into slots of
// its own; the datagrams stay valid until the next receive. Where the kernel offers UDP
// generic receive offload (UDP_GRO), consecutive datagrams of one sender arrive as one
// message of equal-sized pieces, which receive() hands out one by one as the datagrams
// they were.
//
// Sending collects runs of packets (QuicPacket: packets written back to back, all one size
// but the last, for one destination) in a fixed arena and hands the whole arena to the kernel
// with one sendmmsg when it is flushed or full. Where the kernel offers UDP generic
// segmentation offload (UDP_SEGMENT), a run is one message that the kernel cuts into its
// packets; without it each packet is a message of its own. The socket is probed for both
// options when the batch is made. A kernel that takes the option but then refuses a segmented
// send (EIO: an interface without checksum offload) turns segmentation off for good, and the
// rest of that flush goes out as plain packets.
//
// A datagram the kernel has no room for is lost like any other; QUIC sends it again.
//
// Thread-safety: none; the endpoint's strand owns a batch and its socket.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "net/native/quic_connection.h"
#include "net/native/udp_address.h"
#include "platform/bytes.h"

namespace qv {

// Messages taken from the socket in one receive.
inline constexpr std::size_t kReceiveSlots = 32;
// The most packets in one run: what fits in one segmented UDP message of 64 KiB.
inline constexpr std::size_t kMaxRunPackets = 44;
inline constexpr std::size_t kRunBytes = kMaxRunPackets * kMaxQuicPacket;
// Runs the send arena holds before it is flushed on its own.
inline constexpr std::size_t kSendRuns = 16;

struct UdpBatchOptions {
  // False: neither segmented sends nor coalesced receives, whatever the kernel offers (tests
  // use it for the plain path).
  bool segmentation = true;
};

// One datagram of the last receive.
struct ReceivedDatagram {
  ByteSpan bytes;
  const UdpAddress* from = nullptr;
};

class UdpBatch {
 public:
  // `fd` is a bound, non-blocking UDP socket that the caller keeps open while the batch is
  // used.
  UdpBatch(int fd, const UdpBatchOptions& options = {});
  ~UdpBatch();
  UdpBatch(const UdpBatch&) = delete;
  UdpBatch& operator=(const UdpBatch&) = delete;

  // Whether runs currently go to the kernel as single segmented messages, and whether the
  // kernel coalesces what arrives.
  bool segmentation() const { return segmentation_; }
  bool coalescing() const { return coalescing_; }

  // Reads what waits on the socket, at most kReceiveSlots messages. Empty when nothing
  // waits (or the socket failed: the next readiness tells). Datagrams longer than a slot and
  // those from another address family are left out.
  std::span<const ReceivedDatagram> receive();
  // Whether the last receive filled every slot, so that more may be waiting.
  bool receive_was_full() const { return receive_full_; }

  // Where the next run is written: room for kMaxRunPackets packets.
  std::span<std::uint8_t> run_buffer() {
    return std::span(arena_).subspan(runs_ * kRunBytes, kRunBytes);
  }
  // Takes the run just written into run_buffer(); sends the arena when it is full.
  void commit(const QuicPacket& run);
  // Sends every committed run.
  void flush();

 private:
  struct Run {
    std::size_t size = 0;
    std::size_t segment = 0;
    UdpAddress destination;
  };

  // One message per run; returns how many runs went before the kernel refused segmentation,
  // or runs_ when it never did.
  std::size_t send_segmented();
  // One message per packet, from run `first` on.
  void send_plain(std::size_t first);
  // sendmmsg over the first `count` prepared messages; returns the index of the message
  // refused with EIO when `stop_on_eio`, else `count`.
  std::size_t send_messages(std::size_t count, bool stop_on_eio);
  void prepare(std::size_t index, const std::uint8_t* data, std::size_t size,
               const UdpAddress& destination, std::size_t segment);

  int fd_;
  bool segmentation_ = false;
  bool coalescing_ = false;

  // Receiving. A slot holds one coalesced message when the kernel coalesces, else one
  // datagram of at most a packet's size (with room to spot a longer one).
  std::size_t slot_bytes_ = 0;
  std::vector<std::uint8_t> receive_space_;
  std::array<mmsghdr, kReceiveSlots> receive_headers_{};
  std::array<iovec, kReceiveSlots> receive_vectors_{};
  std::array<sockaddr_storage, kReceiveSlots> receive_addresses_{};
  using ReceiveControl = std::array<std::uint8_t, CMSG_SPACE(sizeof(int))>;
  std::array<ReceiveControl, kReceiveSlots> receive_controls_{};
  std::array<UdpAddress, kReceiveSlots> received_from_{};
  std::vector<ReceivedDatagram> received_;
  bool receive_full_ = false;

  // Sending.
  std::vector<std::uint8_t> arena_;
  std::array<Run, kSendRuns> pending_{};
  std::size_t runs_ = 0;
  std::vector<mmsghdr> send_headers_;
  std::vector<iovec> send_vectors_;
  std::vector<std::array<std::uint8_t, CMSG_SPACE(sizeof(std::uint16_t))>> send_controls_;
};

}  // namespace qv
