/*
 * Runs SCTP associations on the usrsctp library without a network socket of its own: the owner
 * feeds received packets to on_packet and collects what is to be sent from take_outgoing. The
 * library's callbacks record packets, messages and state changes in the association's queues, and
 * the owner picks them up later with the take methods. The library runs without threads, so tick
 * must be called regularly to drive its timers. One process-wide lock guards the library, the set
 * of live associations and every association's state.
 */
#include "net/rtc/sctp.h"

#include <usrsctp.h>

#include <arpa/inet.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "net/chunking.h"

namespace qv {
namespace {

constexpr std::uint16_t kStreams = 1024;
// The data channel carries control packets in chunks: each must fit one message.
static_assert(kMaxChunkFrameBytes <= kMaxSctpMessageBytes);
// Room for a whole 1 MiB packet's chunks in flight each way with space to spare: with less,
// a browser sending a full packet waits on our window.
constexpr int kBufferBytes = 1 << 22;
// An SCTP packet must fit a DTLS record in one datagram of our MTU.
constexpr std::uint32_t kSctpMtu = 1150;

// Not recursive. Callbacks run inside library calls made with this lock held, so they must not
// take it or call the public methods that do.
std::mutex& usrsctp_lock() {
  static std::mutex lock;
  return lock;
}

// Associations that callbacks may reach; guarded by usrsctp_lock.
std::set<SctpAssociation*>& live() {
  static std::set<SctpAssociation*> associations;
  return associations;
}

// Shared by all associations, because the library's timers are global: a tick through one of them
// advances time for every one.
std::chrono::steady_clock::time_point& last_tick() {
  static std::chrono::steady_clock::time_point instant = std::chrono::steady_clock::now();
  return instant;
}

int conn_output(void* address, void* buffer, std::size_t length, std::uint8_t, std::uint8_t);

void initialise_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Port 0 means no UDP encapsulation by the library; outgoing packets go to conn_output.
    usrsctp_init_nothreads(0, conn_output, nullptr);
    // Browsers do not use ECN on data channels.
    usrsctp_sysctl_set_sctp_ecn_enable(0);
    last_tick() = std::chrono::steady_clock::now();
  });
}

}  // namespace

// Handlers for what the library reports, run with usrsctp_lock held. They queue results instead of
// calling the owner, which could call back into the association and deadlock.
struct SctpCallbacks {
  static int output(SctpAssociation* association, const void* buffer, std::size_t length) {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    // Copied because the buffer belongs to the library and is valid only during the call.
    association->outgoing_.emplace_back(bytes, bytes + length);
    return 0;
  }

  static void notification(SctpAssociation* association, const std::uint8_t* data,
                           std::size_t length) {
    if (length < sizeof(sctp_notification::sctp_tlv)) return;
    sctp_notification note;
    // The copy gives the union proper alignment, and zeroing it first leaves fields beyond a short
    // notification at 0.
    std::memset(&note, 0, sizeof note);
    std::memcpy(&note, data, std::min(length, sizeof note));
    switch (note.sn_header.sn_type) {
      case SCTP_ASSOC_CHANGE:
        if (note.sn_assoc_change.sac_state == SCTP_COMM_UP) {
          association->up_ = true;
          association->events_.push_back({SctpEvent::Kind::Up, 0, 0, {}});
        } else if (note.sn_assoc_change.sac_state == SCTP_COMM_LOST ||
                   note.sn_assoc_change.sac_state == SCTP_SHUTDOWN_COMP ||
                   note.sn_assoc_change.sac_state == SCTP_CANT_STR_ASSOC) {
          association->down_ = true;
          association->events_.push_back({SctpEvent::Kind::Down, 0, 0, {}});
        }
        break;
      case SCTP_STREAM_RESET_EVENT: {
        const sctp_stream_reset_event& reset = note.sn_strreset_event;
        // Reports streams the peer has reset on its sending side; the outcome of resetting our own
        // outgoing streams raises no event.
        if ((reset.strreset_flags & SCTP_STREAM_RESET_INCOMING_SSN) == 0) break;
        const std::size_t count =
            (std::min<std::size_t>(length, reset.strreset_length) - sizeof reset) / 2;
        for (std::size_t i = 0; i < count; ++i) {
          std::uint16_t stream = 0;
          std::memcpy(&stream, data + sizeof reset + 2 * i, 2);
          association->events_.push_back({SctpEvent::Kind::StreamReset, stream, 0, {}});
        }
        break;
      }
      default:
        break;
    }
  }

  // The library passes ownership of data to this callback, so every path with a buffer must free
  // it. A message may come in several calls: the first piece fixes its stream and ppid, later ones
  // add bytes, and MSG_EOR completes it.
  static int receive(struct socket*, union sctp_sockstore, void* data, std::size_t length,
                     struct sctp_rcvinfo info, int flags, void* ulp) {
    auto* association = static_cast<SctpAssociation*>(ulp);
    // The pointer is only compared here, not dereferenced, so a destroyed association is harmless
    // to look up.
    if (live().count(association) == 0) {
      std::free(data);
      return 1;
    }
    if (data == nullptr) {  // the peer shut the association down
      association->down_ = true;
      // A notification may already have queued a Down, and neither path checks for that, so the
      // owner can see more than one.
      association->events_.push_back({SctpEvent::Kind::Down, 0, 0, {}});
      return 1;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // Notifications are handled even after an oversized message, so Down still reaches the owner.
    if ((flags & MSG_NOTIFICATION) != 0) {
      notification(association, bytes, length);
    } else if (!association->message_too_large_) {  // after that the session only ends
      if (!association->partial_) {
        association->partial_ =
            SctpEvent{SctpEvent::Kind::Message, info.rcv_sid, ntohl(info.rcv_ppid), {}};
      }
      Bytes& message = association->partial_->data;
      // A message of exactly the limit is accepted. One byte more sets the flag without queuing an
      // event, so the owner has to ask message_too_large().
      if (message.size() + length > kMaxSctpMessageBytes) {
        // Longer than our answer allows: nothing of it is kept, and the session ends.
        association->partial_.reset();
        association->message_too_large_ = true;
      } else {
        message.insert(message.end(), bytes, bytes + length);
        if ((flags & MSG_EOR) != 0) {
          association->events_.push_back(std::move(*association->partial_));
          association->partial_.reset();
        }
      }
    }
    std::free(data);
    return 1;
  }
};

namespace {

int conn_output(void* address, void* buffer, std::size_t length, std::uint8_t, std::uint8_t) {
  auto* association = static_cast<SctpAssociation*>(address);
  // Returning 0 reports the packet as sent, which drops it quietly.
  if (live().count(association) == 0) return 0;
  return SctpCallbacks::output(association, buffer, length);
}

// An AF_CONN address is a pointer instead of an IP address. The association's own pointer serves
// as both local and remote address, and the library hands it back to conn_output.
sockaddr_conn conn_address(void* self, std::uint16_t port) {
  sockaddr_conn address;
  std::memset(&address, 0, sizeof address);
  address.sconn_family = AF_CONN;
  address.sconn_port = htons(port);
  address.sconn_addr = self;
  return address;
}

}  // namespace

Result<std::unique_ptr<SctpAssociation>> SctpAssociation::create(std::uint16_t local_port,
                                                                 std::uint16_t remote_port) {
  initialise_once();
  // Declared before the lock on purpose: on an early return the lock is released first, and the
  // destructor, which takes the same lock, can then run without deadlocking.
  std::unique_ptr<SctpAssociation> out(new SctpAssociation());
  out->remote_port_ = remote_port;
  std::lock_guard lock(usrsctp_lock());
  live().insert(out.get());
  usrsctp_register_address(out.get());
  out->socket_ = usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, SctpCallbacks::receive,
                                nullptr, 0, out.get());
  if (out->socket_ == nullptr) return fail("Could not open an SCTP socket");
  struct socket* s = out->socket_;
  // A blocking call would wait with the global lock held and stall every association.
  usrsctp_set_non_blocking(s, 1);
  const int on = 1;
  usrsctp_setsockopt(s, IPPROTO_SCTP, SCTP_RECVRCVINFO, &on, sizeof on);
  // Sends small messages at once instead of holding them back to fill a packet.
  usrsctp_setsockopt(s, IPPROTO_SCTP, SCTP_NODELAY, &on, sizeof on);
  usrsctp_setsockopt(s, SOL_SOCKET, SO_SNDBUF, &kBufferBytes, sizeof kBufferBytes);
  // Set before connecting, because the receive buffer determines the window announced in the
  // handshake.
  usrsctp_setsockopt(s, SOL_SOCKET, SO_RCVBUF, &kBufferBytes, sizeof kBufferBytes);
  // Closing aborts at once: the session is over, there is nobody to finish a shutdown for.
  linger no_linger{1, 0};
  usrsctp_setsockopt(s, SOL_SOCKET, SO_LINGER, &no_linger, sizeof no_linger);
  // Data channels are closed by resetting their streams, so requests for that must be allowed.
  sctp_assoc_value reset{SCTP_ALL_ASSOC, SCTP_ENABLE_RESET_STREAM_REQ};
  usrsctp_setsockopt(s, IPPROTO_SCTP, SCTP_ENABLE_STREAM_RESET, &reset, sizeof reset);
  sctp_initmsg init;
  std::memset(&init, 0, sizeof init);
  init.sinit_num_ostreams = kStreams;
  init.sinit_max_instreams = kStreams;
  usrsctp_setsockopt(s, IPPROTO_SCTP, SCTP_INITMSG, &init, sizeof init);
  // Notifications are off until subscribed to; without the first of these up_ would stay false.
  for (std::uint16_t type : {SCTP_ASSOC_CHANGE, SCTP_STREAM_RESET_EVENT}) {
    sctp_event event{SCTP_ALL_ASSOC, type, 1};
    usrsctp_setsockopt(s, IPPROTO_SCTP, SCTP_EVENT, &event, sizeof event);
  }
  sockaddr_conn local = conn_address(out.get(), local_port);
  if (usrsctp_bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    return fail("Could not bind the SCTP socket");
  }
  return out;
}

SctpAssociation::~SctpAssociation() {
  std::lock_guard lock(usrsctp_lock());
  // Closes while the association is still registered and live, since the abort this sends passes
  // through conn_output. The packet lands in outgoing_ and is discarded with the object. The
  // socket is null when create failed to open one.
  if (socket_ != nullptr) usrsctp_close(socket_);
  usrsctp_deregister_address(this);
  live().erase(this);
}

Status SctpAssociation::connect() {
  std::lock_guard lock(usrsctp_lock());
  sctp_paddrparams params;
  std::memset(&params, 0, sizeof params);
  params.spp_assoc_id = 0;
  // Path MTU discovery is turned off and the size fixed before connecting, so the first packets
  // already respect it.
  params.spp_flags = SPP_PMTUD_DISABLE;
  params.spp_pathmtu = kSctpMtu;
  usrsctp_setsockopt(socket_, IPPROTO_SCTP, SCTP_PEER_ADDR_PARAMS, &params, sizeof params);
  sockaddr_conn remote = conn_address(this, remote_port_);
  const int result = usrsctp_connect(socket_, reinterpret_cast<sockaddr*>(&remote), sizeof remote);
  // A non-blocking connect normally reports EINPROGRESS. Success here means only that the
  // handshake has started: its first packet waits in outgoing_, and an Up event follows once the
  // peer has answered.
  if (result != 0 && errno != EINPROGRESS) return fail("Could not start SCTP");
  return ok();
}

void SctpAssociation::on_packet(ByteSpan packet) {
  std::lock_guard lock(usrsctp_lock());
  // Callbacks run before this returns, so replies and events are ready for the take methods
  // straight afterwards.
  usrsctp_conninput(this, packet.data(), packet.size(), 0);
}

Result<SctpSend> SctpAssociation::send(std::uint16_t stream, std::uint32_t ppid, ByteSpan message) {
  std::lock_guard lock(usrsctp_lock());
  if (down_) return fail("SCTP association closed");
  sctp_sndinfo info;
  std::memset(&info, 0, sizeof info);
  info.snd_sid = stream;
  info.snd_flags = SCTP_EOR;
  info.snd_ppid = htonl(ppid);
  static const std::uint8_t kEmpty = 0;
  // SCTP cannot carry an empty message, so one zero byte is sent in its place; the caller's ppid
  // has to tell the peer that the message is empty.
  const void* data = message.empty() ? &kEmpty : message.data();
  const std::size_t length = message.empty() ? 1 : message.size();
  const ssize_t sent =
      usrsctp_sendv(socket_, data, length, nullptr, 0, &info, sizeof info, SCTP_SENDV_SNDINFO, 0);
  if (sent >= 0) return SctpSend::Sent;
  // The send buffer lacks room for now; the association is still usable and the caller may try
  // again later.
  if (errno == EWOULDBLOCK || errno == EAGAIN || errno == ENOBUFS) return SctpSend::Full;
  return fail("SCTP association closed");
}

void SctpAssociation::tick() {
  initialise_once();
  std::lock_guard lock(usrsctp_lock());
  const auto now = std::chrono::steady_clock::now();
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(now - last_tick()).count();
  // last_tick() stays put here, so fractions of a millisecond add up across frequent calls instead
  // of being lost.
  if (elapsed <= 0) return;
  // Advances by whole milliseconds, not to now: after 10.7 ms the timers get 10 and the remaining
  // 0.7 counts towards the next tick.
  last_tick() += std::chrono::milliseconds(elapsed);
  usrsctp_handle_timers(static_cast<std::uint32_t>(elapsed));
}

std::vector<Bytes> SctpAssociation::take_outgoing() {
  std::lock_guard lock(usrsctp_lock());
  // Leaves an empty queue behind, so each packet is handed out once, in the order the library
  // produced it.
  return std::exchange(outgoing_, {});
}

bool SctpAssociation::up() const {
  std::lock_guard lock(usrsctp_lock());
  return up_;
}

bool SctpAssociation::down() const {
  std::lock_guard lock(usrsctp_lock());
  return down_;
}

bool SctpAssociation::message_too_large() const {
  std::lock_guard lock(usrsctp_lock());
  return message_too_large_;
}

std::vector<SctpEvent> SctpAssociation::take_events() {
  std::lock_guard lock(usrsctp_lock());
  return std::exchange(events_, {});
}

}  // namespace qv
