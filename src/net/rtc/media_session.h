// The media tracks of one browser session, sans I/O: received SRTP and SRTCP datagrams in,
// voice, video frames and key-frame requests out; outgoing voice, video and picture-loss
// indications in, protected datagrams out.
//
// The session task makes one from the offer's media sections (MediaPlan), gives it the keys
// once the DTLS handshake has exported them, and then:
//   - hands every datagram classified as RTP or RTCP to on_rtp / on_rtcp and turns what comes
//     back into the node's events (nothing comes back for a packet that fails authentication,
//     does not parse, belongs to no negotiated codec, or only adds to a frame; such a packet
//     never ends the session);
//   - writes the node's voice and video through write_voice / write_video and sends the
//     datagrams they return; a key-frame request from the node becomes picture_loss_indication.
//
// Incoming: an Opus payload on the audio section is taken when it is 1..1,100 bytes and
// numbered from 1; a video frame of the chosen codec is put together from its packets (frames
// past 1 MiB are dropped) and numbered from 1 by VideoFrameCounter's rule; a PLI or FIR naming
// our video stream is a key-frame request.
//
// Thread-safety: a plain value owned by one session task.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "net/rtc/media_clock.h"
#include "net/rtc/media_sdp.h"
#include "net/rtc/rtp_h264.h"
#include "net/rtc/rtp_packet.h"
#include "net/rtc/rtp_vp8.h"
#include "net/rtc/srtp_session.h"
#include "platform/bytes.h"
#include "platform/random_source.h"
#include "platform/result.h"

namespace qv {

inline constexpr std::string_view kNoVoiceTrack = "No outgoing voice track";
inline constexpr std::string_view kNoVideoTrack = "No outgoing video track";
inline constexpr std::string_view kMediaNotKeyed = "Media keys are not ready";

// What the offer's media sections allow, worked out when the offer is read.
struct MediaPlan {
  std::optional<OfferedMedia> audio;  // the offer's first audio section, if any
  std::optional<OfferedMedia> video;  // its first video section, if any
};

class MediaSession {
 public:
  struct Voice {
    Bytes opus;
    std::uint32_t sequence;  // from 1
  };
  struct Video {
    Bytes frame;
    std::uint64_t sequence;  // from 1, with a gap before a frame that cannot be decoded alone
    std::uint8_t key_frame;  // 1 for a key frame, else 0
    bool vp8;
  };
  struct KeyFrameWanted {};
  using Incoming = std::variant<std::monostate, Voice, Video, KeyFrameWanted>;

  // Draws the outgoing streams' SSRCs, first sequence numbers and the VP8 picture id.
  MediaSession(MediaPlan plan, RandomSource& random);

  bool has_audio() const { return plan_.audio.has_value(); }
  bool has_video() const { return plan_.video.has_value(); }
  // The codec our video goes out and comes in with; nothing when the offer has no usable one.
  const std::optional<ChosenVideoCodec>& video_codec() const { return video_codec_; }
  // Outgoing video may be written: a usable codec on a section we may send on.
  bool video_sendable() const;

  // The a= lines (without "a=") our answer gives each section: direction, codec, and our
  // stream's source lines where we send. Nothing for a section that is absent or has no codec
  // we take (audio without Opus, video without H.264 or VP8): the answer declines it.
  std::vector<std::string> audio_answer_lines(std::string_view cname) const;
  std::vector<std::string> video_answer_lines(std::string_view cname) const;

  // Keys the session from the handshake's exported material (see srtp_session.h).
  Status start_protection(SrtpProfile profile, SrtpKeySide side, ByteSpan keying_material);

  Incoming on_rtp(Bytes datagram);
  Incoming on_rtcp(Bytes datagram);

  // One voice packet at `now_ms` since the session began, protected. Errors end the session:
  // "Opus is required", "No outgoing voice track".
  Result<Bytes> write_voice(ByteSpan opus, std::int64_t now_ms);

  // One video frame (Annex B for H.264) at `now_us` since the session began, as protected
  // packets. Error (ends the session): "No outgoing video track".
  Result<std::vector<Bytes>> write_video(ByteSpan frame, std::int64_t now_us);

  // A protected PLI for the browser's video, or nothing when there is none to ask of yet.
  std::optional<Bytes> picture_loss_indication();

 private:
  MediaPlan plan_;
  std::optional<ChosenCodec> opus_;
  std::optional<ChosenVideoCodec> video_codec_;
  std::unique_ptr<SrtpSession> srtp_;
  RtpSender voice_sender_;
  RtpSender video_sender_;
  Vp8Packetizer vp8_packetizer_;
  VoiceMediaClock voice_clock_;
  H264Depacketizer h264_in_;
  Vp8Depacketizer vp8_in_;
  std::uint32_t voice_counter_ = 0;
  VideoFrameCounter video_counter_;
  std::optional<std::uint32_t> browser_video_ssrc_;
};

}  // namespace qv
