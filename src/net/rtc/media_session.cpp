/*
 * Moves one browser's audio and video between protected datagrams and plain voice packets and
 * frames. The constructor settles the codecs from the offer; the answer lines and both directions
 * of media depend on that choice. Until start_protection has made srtp_, incoming datagrams yield
 * nothing and writes fail. On the way in a media datagram is unprotected, parsed, matched by
 * payload type and depacketized; on the way out a payload is packetized by the stream's sender and
 * each packet is then protected.
 */
#include "net/rtc/media_session.h"

#include <utility>

#include "net/rtc/rtcp_feedback.h"
#include "net/rtc/rtp_opus.h"

namespace qv {
namespace {

std::uint32_t draw_u32(RandomSource& random) {
  return static_cast<std::uint32_t>(random.next_u64());
}

std::uint16_t draw_u16(RandomSource& random) {
  return static_cast<std::uint16_t>(random.next_u64());
}

// A non-zero SSRC different from `other` (0 is what an unset FIR field reads as).
std::uint32_t draw_ssrc(RandomSource& random, std::uint32_t other) {
  std::uint32_t ssrc = 0;
  while (ssrc == 0 || ssrc == other) ssrc = draw_u32(random);
  return ssrc;
}

void append_lines(std::vector<std::string>& lines, std::vector<std::string> more) {
  for (std::string& line : more) lines.push_back(std::move(line));
}

}  // namespace

// The initializers rely on the members' declaration order: video_sender_ reads voice_sender_'s
// SSRC to avoid drawing the same one. Both senders start with payload type 0 and are rebuilt below
// once a codec is known.
MediaSession::MediaSession(MediaPlan plan, RandomSource& random)
    : plan_(std::move(plan)),
      voice_sender_(draw_ssrc(random, 0), 0, draw_u16(random)),
      video_sender_(draw_ssrc(random, voice_sender_.ssrc()), 0, draw_u16(random)),
      vp8_packetizer_(draw_u16(random)) {
  if (plan_.audio) {
    if (auto chosen = choose_voice_codec(*plan_.audio)) {
      opus_ = std::move(*chosen);
      // Rebuilding keeps the SSRC, which the video stream's was drawn to differ from.
      voice_sender_ = RtpSender(voice_sender_.ssrc(), opus_->payload_type, draw_u16(random));
    }
  }
  if (plan_.video) {
    video_codec_ = choose_video_codec(*plan_.video);
    if (video_codec_) {
      video_sender_ =
          RtpSender(video_sender_.ssrc(), video_codec_->codec.payload_type, draw_u16(random));
    }
  }
}

bool MediaSession::video_sendable() const {
  return plan_.video && video_codec_ && we_may_send(plan_.video->direction);
}

std::vector<std::string> MediaSession::audio_answer_lines(std::string_view cname) const {
  std::vector<std::string> lines;
  if (!plan_.audio || !opus_) return lines;
  lines.push_back(std::string(direction_attribute(answer_direction(plan_.audio->direction))));
  append_lines(lines, voice_answer_lines(*opus_));
  if (we_may_send(plan_.audio->direction)) {
    append_lines(lines, media_source_lines(voice_sender_.ssrc(), cname, cname, "voice"));
  }
  return lines;
}

std::vector<std::string> MediaSession::video_answer_lines(std::string_view cname) const {
  std::vector<std::string> lines;
  if (!plan_.video || !video_codec_) return lines;
  lines.push_back(std::string(direction_attribute(answer_direction(plan_.video->direction))));
  // The qualification is needed because this member function hides the free function of the same
  // name.
  append_lines(lines, qv::video_answer_lines(*video_codec_));
  if (video_sendable()) {
    append_lines(lines, media_source_lines(video_sender_.ssrc(), cname, cname, "video"));
  }
  return lines;
}

Status MediaSession::start_protection(SrtpProfile profile, SrtpKeySide side,
                                      ByteSpan keying_material) {
  QV_TRY(srtp_, SrtpSession::create(profile, side, keying_material));
  return ok();
}

MediaSession::Incoming MediaSession::on_rtp(Bytes datagram) {
  if (!srtp_ || !srtp_->unprotect_rtp(datagram)) return {};
  const auto packet = read_rtp_packet(datagram);
  if (!packet) return {};
  const std::uint8_t type = packet->header.payload_type;
  if (plan_.audio && opus_ && type == opus_->payload_type) {
    const auto opus = depacketize_opus(*packet);
    if (!opus) return {};
    // The number rises just for payloads that were accepted, so a lost or refused packet leaves no
    // gap in it.
    return Voice{Bytes(opus->begin(), opus->end()), ++voice_counter_};
  }
  if (!plan_.video || !video_codec_ || type != video_codec_->codec.payload_type) return {};
  // The first packet sets the SSRC without a reset. video_counter_ is left alone on a change, so
  // the node's numbers keep rising across streams.
  if (browser_video_ssrc_ && *browser_video_ssrc_ != packet->header.ssrc) {
    // A new stream (the browser replaced its track): its numbers have nothing to do with the
    // old one's, so assembly starts afresh and its first frame shows a gap.
    h264_in_ = H264Depacketizer();
    vp8_in_ = Vp8Depacketizer();
  }
  browser_video_ssrc_ = packet->header.ssrc;
  const bool vp8 = video_codec_->kind == VideoCodec::Vp8;
  auto frame = vp8 ? vp8_in_.push(*packet) : h264_in_.push(*packet);
  if (!frame) return {};
  // After frame 4, a delta frame that does not follow on becomes 6, while a key frame or a
  // contiguous one becomes 5.
  const std::uint64_t number = video_counter_.next(frame->contiguous, frame->key_frame);
  return Video{std::move(frame->data), number, static_cast<std::uint8_t>(frame->key_frame), vp8};
}

MediaSession::Incoming MediaSession::on_rtcp(Bytes datagram) {
  if (!srtp_ || !srtp_->unprotect_rtcp(datagram)) return {};
  const auto requests = read_rtcp_compound(datagram);
  if (!requests || !video_sendable()) return {};
  // One match is enough: several requests in a compound become one KeyFrameWanted.
  for (std::uint32_t ssrc : requests->media_ssrcs) {
    if (ssrc == video_sender_.ssrc()) return KeyFrameWanted{};
  }
  return {};
}

Result<Bytes> MediaSession::write_voice(ByteSpan opus, std::int64_t now_ms) {
  if (!opus_) return fail(std::string(kOpusRequired));
  if (!plan_.audio || !we_may_send(plan_.audio->direction)) {
    return fail(std::string(kNoVoiceTrack));
  }
  if (!srtp_) return fail(std::string(kMediaNotKeyed));
  // The media clock advances here, after the checks, so a call they refuse uses up no media time.
  Bytes packet = packetize_opus(opus, voice_clock_.next(now_ms), voice_sender_);
  QV_CHECK(srtp_->protect_rtp(packet));
  return packet;
}

Result<std::vector<Bytes>> MediaSession::write_video(ByteSpan frame, std::int64_t now_us) {
  if (!video_sendable()) return fail(std::string(kNoVideoTrack));
  if (!srtp_) return fail(std::string(kMediaNotKeyed));
  std::vector<Bytes> packets;
  // Taken once per frame: the packets of one frame share an RTP timestamp, by which the receiver
  // groups them.
  const std::uint32_t timestamp = video_rtp_timestamp(now_us);
  if (video_codec_->kind == VideoCodec::Vp8) {
    vp8_packetizer_.packetize(frame, timestamp, video_sender_, packets);
  } else {
    packetize_h264(frame, timestamp, video_sender_, packets);
  }
  for (Bytes& packet : packets) QV_CHECK(srtp_->protect_rtp(packet));
  return packets;
}

std::optional<Bytes> MediaSession::picture_loss_indication() {
  // on_rtp sets the SSRC from the browser's first packet of the chosen video codec; before that a
  // PLI has no stream to name.
  if (!srtp_ || !browser_video_ssrc_) return std::nullopt;
  Bytes compound = write_pli_compound(video_sender_.ssrc(), *browser_video_ssrc_);
  if (!srtp_->protect_rtcp(compound)) return std::nullopt;
  return compound;
}

}  // namespace qv
