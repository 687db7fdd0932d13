// RtcStack: the sans-I/O WebRTC answerer of one browser session, for data channels.
//
// It stacks our ICE-lite agent, DTLS (client role) and SCTP, and speaks DCEP on top:
//
//   datagram in ──► STUN ──► ICE-lite (answers, picks the pair)
//                └► DTLS ──► SCTP ──► DCEP open / data-channel messages ──► events
//   send(...)   ──► SCTP ──► DTLS ──► datagrams out on the selected pair
//
// The caller owns the sockets and the clock: it hands in each received datagram with the pair
// that carried it, calls on_timer when next_wakeup comes, and sends what take_outputs gives on
// the socket whose local address each output names. A datagram that is not for this session
// (a STUN message for someone else or badly signed, DTLS from an address ICE has not
// selected) is dropped and changes nothing; only a failed DTLS handshake, including a browser
// certificate that does not match the offer, is an error.
//
// Thread-safety: a value owned by one session task.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/rtc/dcep.h"
#include "net/rtc/dtls.h"
#include "net/rtc/ice_lite.h"
#include "net/rtc/sctp.h"
#include "net/rtc/sdp.h"

namespace qv {

struct RtcOutput {
  IcePath path;
  Bytes datagram;
};

struct RtcEvent {
  enum class Kind {
    IceDisconnected,  // the browser's consent ran out
    ChannelOpened,    // a DATA_CHANNEL_OPEN; accept_channel answers it
    Message,          // a data-channel message (ppid says binary or text)
    ChannelClosed,    // the browser reset the channel's stream
  };
  Kind kind = Kind::Message;
  std::uint16_t stream = 0;
  DataChannelOpen open;
  std::uint32_t ppid = 0;
  Bytes data;
};

class RtcStack {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  // `role` is Client for the answerer; the tests and the bench play a browser with Server and
  // a certificate made beforehand (its fingerprint goes into their offer). Without
  // `certificate` the stack makes its own.
  static Result<std::unique_ptr<RtcStack>> create(
      const SdpOffer& offer, std::string local_ufrag, std::string local_password,
      DtlsRole role = DtlsRole::Client, std::shared_ptr<DtlsCertificate> certificate = nullptr);

  const ByteArray<32>& fingerprint() const { return certificate_->fingerprint(); }
  std::string answer(const SdpOffer& offer, const std::vector<SocketAddress>& candidates,
                     std::uint64_t session_id) const;

  // For a stack playing the browser: the pair to send on, before any STUN reached us.
  void set_path(const IcePath& path);

  Status on_datagram(ByteSpan datagram, const IcePath& path, Instant now);
  Status on_timer(Instant now);
  Instant next_wakeup(Instant now) const;

  // Answers a DATA_CHANNEL_OPEN with its ACK.
  Status accept_channel(std::uint16_t stream);
  // One binary message on `stream`; Full while SCTP's buffer has no room for it.
  Result<SctpSend> send_binary(std::uint16_t stream, ByteSpan message);
  // For a stack playing the browser: opens a channel on `stream`.
  Result<SctpSend> open_channel(std::uint16_t stream, const DataChannelOpen& open);

  std::vector<RtcOutput> take_outputs() { return std::exchange(outputs_, {}); }
  std::vector<RtcEvent> take_events() { return std::exchange(events_, {}); }

  // DTLS closed by the browser, or the SCTP association gone.
  bool closed() const;
  bool channel_ready() const { return sctp_ && sctp_->up(); }
  const IceLiteAgent& ice() const { return ice_; }

 private:
  RtcStack(IceLiteAgent ice) : ice_(std::move(ice)) {}
  Status pump();

  IceLiteAgent ice_;
  std::optional<IcePath> fixed_path_;
  std::shared_ptr<DtlsCertificate> certificate_;
  std::unique_ptr<DtlsEndpoint> dtls_;
  std::unique_ptr<SctpAssociation> sctp_;
  DtlsRole role_ = DtlsRole::Client;
  bool dtls_started_ = false;
  bool sctp_connected_ = false;
  bool consent_lost_ = false;
  std::vector<RtcOutput> outputs_;
  std::vector<RtcEvent> events_;
};

}  // namespace qv
