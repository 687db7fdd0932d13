/*
 * Moves UDP datagrams in batches, using the kernel's segmentation and coalescing where the socket
 * has them. receive() reads up to kReceiveSlots messages in one call and cuts coalesced ones back
 * into datagrams, which are views into the object's own buffers and hold only until the next
 * receive(). In the other direction, commit() queues runs whose bytes already lie in arena_, and
 * flush() sends them, segmented first and packet by packet for whatever remains.
 */
#include "net/native/udp_batch.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/udp.h>

#include <algorithm>
#include <cstring>

namespace qv {
namespace {

// The largest message a coalescing kernel hands over, and the most pieces in it.
constexpr std::size_t kCoalescedBytes = 65'536;
constexpr std::size_t kMaxCoalescedPieces = 64;
constexpr std::size_t kPlainSlotBytes = 2048;

// Only a probe: a kernel that knows the option can still fail a segmented send with EIO, which
// send_segmented() handles.
bool kernel_offers_segmentation(int fd) {
  int value = 0;
  socklen_t size = sizeof value;
  return ::getsockopt(fd, SOL_UDP, UDP_SEGMENT, &value, &size) == 0;
}

// Unlike the probe above, this switches coalescing on for the socket, so receive slots must then
// be large enough for joined messages.
bool kernel_coalesces(int fd) {
  const int on = 1;
  return ::setsockopt(fd, SOL_UDP, UDP_GRO, &on, sizeof on) == 0;
}

// The size of the pieces of a coalesced message, or 0 for a plain datagram.
std::size_t piece_size(const msghdr& header) {
  for (const cmsghdr* message = CMSG_FIRSTHDR(&header); message != nullptr;
       message = CMSG_NXTHDR(const_cast<msghdr*>(&header), const_cast<cmsghdr*>(message))) {
    if (message->cmsg_level == SOL_UDP && message->cmsg_type == UDP_GRO) {
      int size = 0;
      // Copied out because control data need not be aligned for an int.
      std::memcpy(&size, CMSG_DATA(message), sizeof size);
      return size > 0 ? static_cast<std::size_t>(size) : 0;
    }
  }
  return 0;
}

}  // namespace

// Members are initialized in declaration order, so coalescing_ must be declared before
// slot_bytes_, and slot_bytes_ before receive_space_. With options.segmentation off, neither
// socket option is touched.
UdpBatch::UdpBatch(int fd, const UdpBatchOptions& options)
    : fd_(fd),
      segmentation_(options.segmentation && kernel_offers_segmentation(fd)),
      coalescing_(options.segmentation && kernel_coalesces(fd)),
      slot_bytes_(coalescing_ ? kCoalescedBytes : kPlainSlotBytes),
      receive_space_(kReceiveSlots * slot_bytes_),
      arena_(kSendRuns * kRunBytes),
      send_headers_(kSendRuns * kMaxRunPackets),
      send_vectors_(kSendRuns * kMaxRunPackets),
      send_controls_(kSendRuns) {
  for (std::size_t i = 0; i < kReceiveSlots; ++i) {
    receive_vectors_[i] = iovec{receive_space_.data() + i * slot_bytes_, slot_bytes_};
  }
  // Room for every slot to arrive full of pieces; receive() drops pieces beyond this.
  received_.resize(kReceiveSlots * (coalescing_ ? kMaxCoalescedPieces : 1));
}

UdpBatch::~UdpBatch() = default;

std::span<const ReceivedDatagram> UdpBatch::receive() {
  for (std::size_t i = 0; i < kReceiveSlots; ++i) {
    msghdr& header = receive_headers_[i].msg_hdr;
    // Rebuilt on every call, because the kernel overwrites the name length, control length and
    // flags with its results.
    header = msghdr{};
    header.msg_name = &receive_addresses_[i];
    header.msg_namelen = sizeof(sockaddr_storage);
    header.msg_iov = &receive_vectors_[i];
    header.msg_iovlen = 1;
    if (coalescing_) {
      header.msg_control = receive_controls_[i].data();
      header.msg_controllen = receive_controls_[i].size();
    }
    receive_headers_[i].msg_len = 0;
  }
  int got;
  do {
    got = ::recvmmsg(fd_, receive_headers_.data(), kReceiveSlots, MSG_DONTWAIT, nullptr);
  } while (got < 0 && errno == EINTR);
  // A full batch suggests more may be waiting. It is set before the early return, so an empty or
  // failed read clears it.
  receive_full_ = got == static_cast<int>(kReceiveSlots);
  if (got <= 0) return {};
  std::size_t kept = 0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(got); ++i) {
    const msghdr& header = receive_headers_[i].msg_hdr;
    if ((header.msg_flags & MSG_TRUNC) != 0) continue;  // longer than any packet of ours
    auto from = UdpAddress::from_sockaddr(reinterpret_cast<const sockaddr*>(header.msg_name),
                                          header.msg_namelen);
    if (!from) continue;
    const ByteSpan message(receive_space_.data() + i * slot_bytes_, receive_headers_[i].msg_len);
    if (message.empty()) continue;  // no QUIC packet is empty
    // All pieces of one message point at this single copy of the sender's address.
    received_from_[i] = *from;
    const std::size_t piece = coalescing_ ? piece_size(header) : 0;
    // A 3000-byte message with 1200-byte pieces yields 1200, 1200 and 600; a plain datagram is one
    // step of its whole size.
    const std::size_t step = piece == 0 ? message.size() : piece;
    for (std::size_t offset = 0; offset < message.size() && kept < received_.size();
         offset += step) {
      received_[kept].bytes = message.subspan(offset, std::min(step, message.size() - offset));
      received_[kept].from = &received_from_[i];
      ++kept;
    }
  }
  return std::span<const ReceivedDatagram>(received_.data(), kept);
}

// The run's bytes must already be in arena_ at runs_ * kRunBytes, since only its description is
// stored here.
void UdpBatch::commit(const QuicPacket& run) {
  if (run.size == 0) return;
  Run& slot = pending_[runs_];
  slot.size = run.size;
  // A segment of 0 means a single packet. Storing the full size instead keeps the stepping loop in
  // send_plain() advancing.
  slot.segment = run.segment == 0 ? run.size : run.segment;
  slot.destination = run.destination;
  // Flushing at the limit keeps pending_[runs_] in range for the next commit.
  if (++runs_ == kSendRuns) flush();
}

void UdpBatch::flush() {
  if (runs_ == 0) return;
  const std::size_t sent = segmentation_ ? send_segmented() : 0;
  // Runs before `sent` are finished with, so only the rest are sent again as single packets.
  if (sent < runs_) send_plain(sent);
  runs_ = 0;
}

// The header only points at the data and destination, so both must stay unchanged until the send
// call returns.
void UdpBatch::prepare(std::size_t index, const std::uint8_t* data, std::size_t size,
                       const UdpAddress& destination, std::size_t segment) {
  send_vectors_[index] = iovec{const_cast<std::uint8_t*>(data), size};
  msghdr& header = send_headers_[index].msg_hdr;
  header = msghdr{};
  header.msg_name = const_cast<sockaddr*>(destination.sockaddr_ptr());
  header.msg_namelen = destination.size();
  header.msg_iov = &send_vectors_[index];
  header.msg_iovlen = 1;
  send_headers_[index].msg_len = 0;
  if (segment == 0 || segment >= size) return;
  // A run of several packets: the kernel cuts it every `segment` bytes.
  auto& control = send_controls_[index];
  control.fill(0);
  // CMSG_FIRSTHDR reads these two fields, so they are set before it is used.
  header.msg_control = control.data();
  header.msg_controllen = control.size();
  cmsghdr* message = CMSG_FIRSTHDR(&header);
  message->cmsg_level = SOL_UDP;
  message->cmsg_type = UDP_SEGMENT;
  message->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
  const auto value = static_cast<std::uint16_t>(segment);
  std::memcpy(CMSG_DATA(message), &value, sizeof value);
}

// Message i is run i, so the count returned is also the index of the first run still to send.
std::size_t UdpBatch::send_segmented() {
  for (std::size_t i = 0; i < runs_; ++i) {
    const Run& run = pending_[i];
    prepare(i, arena_.data() + i * kRunBytes, run.size, run.destination, run.segment);
  }
  const std::size_t refused = send_messages(runs_, /*stop_on_eio=*/true);
  if (refused < runs_) segmentation_ = false;  // this path cannot take segmented sends
  return refused;
}

void UdpBatch::send_plain(std::size_t first) {
  std::size_t count = 0;
  for (std::size_t i = first; i < runs_; ++i) {
    const Run& run = pending_[i];
    const std::uint8_t* data = arena_.data() + i * kRunBytes;
    // A 3000-byte run with a 1400-byte segment becomes packets of 1400, 1400 and 200 bytes.
    for (std::size_t offset = 0; offset < run.size; offset += run.segment) {
      prepare(count++, data + offset, std::min(run.segment, run.size - offset), run.destination,
              0);
    }
  }
  send_messages(count, /*stop_on_eio=*/false);
}

// Returns `count` unless EIO stopped it, even when a full socket buffer cut the batch short;
// otherwise send_segmented() would take a full buffer for a path that cannot segment.
std::size_t UdpBatch::send_messages(std::size_t count, bool stop_on_eio) {
  std::size_t done = 0;
  while (done < count) {
    const int sent = ::sendmmsg(fd_, send_headers_.data() + done,
                                static_cast<unsigned int>(count - done), MSG_DONTWAIT);
    if (sent > 0) {
      // sendmmsg may take only part of the batch. It reports an error only when the first message
      // fails, so errno below concerns the message at `done`.
      done += static_cast<std::size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno == EIO && stop_on_eio) return done;
    // No room in the socket buffer: what is left is lost like any other packet.
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)) break;
    ++done;  // this one message was refused (a bad destination, say): the others still go
  }
  return count;
}

}  // namespace qv
