/*
 * Runs one peer connection without touching a socket or clock: datagrams, timer ticks and sends
 * change the ICE, DTLS and SCTP layers, and pump() then carries bytes between them until they rest
 * in outputs_ or events_. pump() does nothing until a pair is known, from set_path or from STUN,
 * so that must come first. DTLS starts on the first pump with a pair; SCTP and the media keys
 * follow on the first pump that sees DTLS connected. Media bypasses pump() and passes straight
 * between MediaSession and the two queues.
 */
#include "net/rtc/rtc_stack.h"

#include "net/rtc/datagram_kind.h"

namespace qv {
namespace {

// usrsctp's timers and our consent check need a look this often while a session lives.
constexpr std::chrono::milliseconds kTimerStep{10};

}  // namespace

// A kind the offer lacks leaves its half of the plan at the default, so a data-only offer gives a
// plan with neither audio nor video.
MediaPlan media_plan(const SdpOffer& offer) {
  MediaPlan plan;
  if (const auto audio = first_media_section(offer, "audio")) plan.audio = offer.media[*audio].offered();
  if (const auto video = first_media_section(offer, "video")) plan.video = offer.media[*video].offered();
  return plan;
}

// The certificate must exist before the DTLS endpoint that is built on it. A failing step returns
// its error and the unique_ptr frees the half-built stack. offer.data_index must be a valid index
// into offer.media, as it is used unchecked.
Result<std::unique_ptr<RtcStack>> RtcStack::create(const SdpOffer& offer, std::string local_ufrag,
                                                   std::string local_password, RandomSource& random,
                                                   DtlsRole role,
                                                   std::shared_ptr<DtlsCertificate> certificate) {
  std::unique_ptr<RtcStack> stack(
      new RtcStack(IceLiteAgent(std::move(local_ufrag), std::move(local_password), offer.ice_ufrag)));
  stack->role_ = role;
  stack->media_ = std::make_unique<MediaSession>(media_plan(offer), random);
  // Drawn once and put in both the audio and the video answer lines: receivers take streams with
  // the same CNAME as belonging together for synchronisation.
  stack->cname_ = random_alphanumeric(16, random);
  if (certificate) {
    stack->certificate_ = std::move(certificate);
  } else {
    QV_TRY(stack->certificate_, DtlsCertificate::generate());
  }
  QV_TRY(stack->dtls_, DtlsEndpoint::create(stack->certificate_, offer.fingerprint, role));
  const std::uint16_t remote_port =
      offer.media[offer.data_index].sctp_port.value_or(kDefaultSctpPort);
  QV_TRY(stack->sctp_, SctpAssociation::create(kDefaultSctpPort, remote_port));
  return stack;
}

std::string RtcStack::answer(const SdpOffer& offer, const std::vector<SocketAddress>& candidates,
                             std::uint64_t session_id) const {
  SdpAnswerParams params;
  params.ice_ufrag = ice_.local_ufrag();
  params.ice_password = ice_.local_password();
  params.fingerprint = fingerprint();
  params.candidates = candidates;
  params.session_id = session_id;
  params.audio_lines = media_->audio_answer_lines(cname_);
  params.video_lines = media_->video_answer_lines(cname_);
  return write_sdp_answer(offer, params);
}

void RtcStack::set_path(const IcePath& path) { fixed_path_ = path; }

Status RtcStack::on_datagram(ByteSpan datagram, const IcePath& path, Instant now) {
  auto kind = classify_datagram(datagram);
  if (!kind) return ok();
  if (*kind == DatagramKind::Stun) {
    auto response = ice_.on_stun(datagram, path, now);
    // The reply goes back on the pair the request came by, which need not be the selected one.
    // pump() follows because this request may have just selected a pair, and that is what lets
    // DTLS start.
    if (response) outputs_.push_back({path, std::move(*response)});
    return pump();
  }
  const std::optional<IcePath>& selected = selected_path();
  // Only the remote address is compared, so a datagram from the selected peer is taken whichever
  // local address received it.
  if (!selected || selected->remote != path.remote) return ok();
  if (*kind == DatagramKind::Rtp || *kind == DatagramKind::Rtcp) {
    // Media never fails the session: what does not authenticate or parse gives nothing.
    if (!media_keyed_) return ok();
    Bytes packet(datagram.begin(), datagram.end());
    on_media(*kind == DatagramKind::Rtp ? media_->on_rtp(std::move(packet))
                                        : media_->on_rtcp(std::move(packet)));
    return ok();
  }
  if (*kind != DatagramKind::Dtls) return ok();
  QV_CHECK(dtls_->on_datagram(datagram));
  return pump();
}

void RtcStack::on_media(MediaSession::Incoming incoming) {
  if (auto* voice = std::get_if<MediaSession::Voice>(&incoming)) {
    RtcEvent event;
    event.kind = RtcEvent::Kind::Voice;
    event.data = std::move(voice->opus);
    event.sequence = voice->sequence;
    events_.push_back(std::move(event));
  } else if (auto* video = std::get_if<MediaSession::Video>(&incoming)) {
    RtcEvent event;
    event.kind = RtcEvent::Kind::Video;
    event.data = std::move(video->frame);
    event.sequence = video->sequence;
    event.key_frame = video->key_frame;
    event.vp8 = video->vp8;
    events_.push_back(std::move(event));
  } else if (std::holds_alternative<MediaSession::KeyFrameWanted>(incoming)) {
    RtcEvent event;
    event.kind = RtcEvent::Kind::KeyFrameWanted;
    events_.push_back(std::move(event));
  }
}

void RtcStack::send_media(Bytes datagram) {
  const std::optional<IcePath>& selected = selected_path();
  if (!selected) return;
  outputs_.push_back({*selected, std::move(datagram)});
}

Status RtcStack::on_timer(Instant now) {
  // consent_lost_ makes this a one-time event although the timer keeps coming. A stack with a
  // fixed path skips the check, since its pair does not come from ICE.
  if (!fixed_path_ && !consent_lost_ && ice_.consent_expired(now)) {
    consent_lost_ = true;
    events_.push_back({RtcEvent::Kind::IceDisconnected, 0, {}, 0, {}});
  }
  // No value means no DTLS timer is running; zero means it is due now. It runs before pump() so
  // that handshake datagrams it repeats leave in the same round.
  if (const auto left = dtls_->timer(); left && left->count() == 0) QV_CHECK(dtls_->on_timer());
  SctpAssociation::tick();
  return pump();
}

// The earlier of the fixed step and the DTLS timer: with 3 ms left on DTLS the result is now + 3
// ms, with 400 ms left it is now + 10 ms.
RtcStack::Instant RtcStack::next_wakeup(Instant now) const {
  Instant wakeup = now + kTimerStep;
  if (const auto left = dtls_->timer()) {
    wakeup = std::min(wakeup, now + std::chrono::duration_cast<std::chrono::nanoseconds>(*left));
  }
  return wakeup;
}

// Moves everything that is ready, inbound first: decrypted packets reach SCTP before its outgoing
// ones are collected, so replies go out in the same call. SCTP's packets must pass through DTLS
// before DTLS's datagrams are taken, or they would wait for the next pump.
Status RtcStack::pump() {
  const std::optional<IcePath>& selected = selected_path();
  if (!selected) return ok();
  if (!dtls_started_) {
    dtls_started_ = true;
    QV_CHECK(dtls_->start());
  }
  for (Bytes& packet : dtls_->take_received()) sctp_->on_packet(packet);
  if (dtls_->connected() && !sctp_connected_) {
    sctp_connected_ = true;
    // A browser that negotiated no media protection gets its data channel; its media stays
    // off (media_ready() stays false).
    if (auto keys = dtls_->srtp_keys()) {
      // Both ends derive the same key material, so role_ has to say which side's keys are ours.
      // media_keyed_ is set only after this succeeds, as it opens the media branch of on_datagram.
      QV_CHECK(media_->start_protection(
          keys->profile,
          role_ == DtlsRole::Client ? SrtpKeySide::DtlsClient : SrtpKeySide::DtlsServer,
          keys->material.span()));
      media_keyed_ = true;
    }
    QV_CHECK(sctp_->connect());
  }
  if (dtls_->connected()) {
    for (Bytes& packet : sctp_->take_outgoing()) {
      if (!dtls_->send(packet)) break;  // closed: closed() now says so
    }
  }
  for (Bytes& datagram : dtls_->take_outgoing()) outputs_.push_back({*selected, std::move(datagram)});
  if (sctp_->message_too_large()) return fail(std::string(kSctpMessageTooLarge));
  for (SctpEvent& event : sctp_->take_events()) {
    switch (event.kind) {
      case SctpEvent::Kind::Message:
        if (event.ppid == kPpidDcep) {
          // An ACK to a channel we opened (browser side) needs nothing; anything else that
          // is not a valid OPEN is ignored.
          if (auto open = parse_dcep_open(event.data)) {
            events_.push_back({RtcEvent::Kind::ChannelOpened, event.stream, std::move(*open), 0, {}});
          }
        } else {
          // SCTP cannot carry an empty message, so an empty one travels with filler and a special
          // ppid; clearing the data gives the reader the empty message that was meant.
          if (event.ppid == kPpidBinaryEmpty || event.ppid == kPpidStringEmpty) event.data.clear();
          events_.push_back(
              {RtcEvent::Kind::Message, event.stream, {}, event.ppid, std::move(event.data)});
        }
        break;
      case SctpEvent::Kind::StreamReset:
        events_.push_back({RtcEvent::Kind::ChannelClosed, event.stream, {}, 0, {}});
        break;
      // Neither needs an event: channel_ready() and closed() ask the association for its state
      // directly.
      case SctpEvent::Kind::Up:
      case SctpEvent::Kind::Down:
        break;
    }
  }
  return ok();
}

Status RtcStack::accept_channel(std::uint16_t stream) {
  QV_TRY(SctpSend sent, sctp_->send(stream, kPpidDcep, make_dcep_ack()));
  (void)sent;  // an ACK is tiny; a full buffer this early would be a stalled association
  return pump();
}

Result<SctpSend> RtcStack::send_binary(std::uint16_t stream, ByteSpan message) {
  QV_TRY(SctpSend sent, sctp_->send(stream, message.empty() ? kPpidBinaryEmpty : kPpidBinary,
                                    message));
  // Pumping at once turns the message into datagrams now instead of at the next timer tick. An
  // error here replaces the send result, even if SCTP had taken the message.
  QV_CHECK(pump());
  return sent;
}

Result<SctpSend> RtcStack::open_channel(std::uint16_t stream, const DataChannelOpen& open) {
  QV_TRY(SctpSend sent, sctp_->send(stream, kPpidDcep, make_dcep_open(open)));
  QV_CHECK(pump());
  return sent;
}

bool RtcStack::closed() const { return dtls_->closed() || sctp_->down(); }

}  // namespace qv
