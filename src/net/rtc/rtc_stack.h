// RtcStack: the sans-I/O WebRTC answerer of one browser session: data channel and media.
//
// It stacks our ICE-lite agent, DTLS (client role) and SCTP, and speaks DCEP on top; the
// offer's audio and video tracks go through a MediaSession keyed from the DTLS handshake:
//
//   datagram in ──► STUN ──► ICE-lite (answers, picks the pair)
//                ├► DTLS ──► SCTP ──► DCEP open / data-channel messages ──► events
//                └► SRTP / SRTCP ──► MediaSession ──► voice, video, key-frame events
//   send(...)        ──► SCTP ──► DTLS ──► datagrams out on the selected pair
//   send_media(...)  ─────────────────────► datagrams out on the selected pair
//
// The caller owns the sockets and the clock: it hands in each received datagram with the pair
// that carried it, calls on_timer when next_wakeup comes, and sends what take_outputs gives on
// the socket whose local address each output names. A datagram that is not for this session
// (a STUN message for someone else or badly signed, DTLS from an address ICE has not
// selected, any RTP or RTCP that does not authenticate or parse) is dropped and changes
// nothing; only a failed DTLS handshake, including a browser certificate that does not match
// the offer, and a data-channel message longer than our answer allows (kSctpMessageTooLarge)
// are errors.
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
#include "net/rtc/media_session.h"
#include "net/rtc/sctp.h"
#include "net/rtc/sdp.h"
#include "platform/random_source.h"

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
    Voice,            // an Opus payload in data, numbered by sequence
    Video,            // a whole video frame in data, with sequence, key_frame and vp8
    KeyFrameWanted,   // the browser asked for a key frame of our video
  };
  Kind kind = Kind::Message;
  std::uint16_t stream = 0;
  DataChannelOpen open;
  std::uint32_t ppid = 0;
  Bytes data;
  std::uint64_t sequence = 0;
  std::uint8_t key_frame = 0;
  bool vp8 = false;
};

// The media sections a MediaSession serves: the offer's first audio and first video section
// that are not disabled (the ones the answer accepts).
MediaPlan media_plan(const SdpOffer& offer);

class RtcStack {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  // `role` is Client for the answerer; the tests and the bench play a browser with Server and
  // a certificate made beforehand (its fingerprint goes into their offer). Without
  // `certificate` the stack makes its own. `random` draws the media streams' SSRCs, first
  // numbers and the CNAME, here and nowhere later.
  static Result<std::unique_ptr<RtcStack>> create(
      const SdpOffer& offer, std::string local_ufrag, std::string local_password,
      RandomSource& random, DtlsRole role = DtlsRole::Client,
      std::shared_ptr<DtlsCertificate> certificate = nullptr);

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

  // The media tracks; their keys are in place once media_ready().
  MediaSession& media() { return *media_; }
  const MediaSession& media() const { return *media_; }
  bool media_ready() const { return media_keyed_; }
  // One protected RTP or RTCP datagram to the browser on the selected pair; dropped while no
  // pair is selected.
  void send_media(Bytes datagram);

  std::vector<RtcOutput> take_outputs() { return std::exchange(outputs_, {}); }
  std::vector<RtcEvent> take_events() { return std::exchange(events_, {}); }

  // DTLS closed by the browser, or the SCTP association gone.
  bool closed() const;
  bool channel_ready() const { return sctp_ && sctp_->up(); }
  const IceLiteAgent& ice() const { return ice_; }

 private:
  RtcStack(IceLiteAgent ice) : ice_(std::move(ice)) {}
  // The pair datagrams go out on: the one set_path fixed, else the one ICE selected.
  const std::optional<IcePath>& selected_path() const {
    return fixed_path_ ? fixed_path_ : ice_.selected();
  }
  Status pump();
  void on_media(MediaSession::Incoming incoming);

  IceLiteAgent ice_;
  std::optional<IcePath> fixed_path_;
  std::shared_ptr<DtlsCertificate> certificate_;
  std::unique_ptr<DtlsEndpoint> dtls_;
  std::unique_ptr<SctpAssociation> sctp_;
  std::unique_ptr<MediaSession> media_;
  std::string cname_;
  bool media_keyed_ = false;
  DtlsRole role_ = DtlsRole::Client;
  bool dtls_started_ = false;
  bool sctp_connected_ = false;
  bool consent_lost_ = false;
  std::vector<RtcOutput> outputs_;
  std::vector<RtcEvent> events_;
};

}  // namespace qv
