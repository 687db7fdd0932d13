// The media sections of a browser's offer: which codec we take and what our answer says of it.
//
// The offer's parser fills OfferedMedia from one m= section (its kind, its a=mid, and for every
// payload type its a=rtpmap and a=fmtp). From it:
//   - audio: Opus (48,000 Hz, 2 channels in the rtpmap, as RFC 7587 fixes) is the one codec we
//     speak; without it the voice track cannot be written ("Opus is required");
//   - video: H.264 in packetization mode 1 with a Baseline-family profile (what our encoder
//     makes and every browser decodes; Constrained Baseline before plain Baseline), else VP8;
//     H.264 comes first because the node's own streams are H.264, so a browser that takes it
//     sees the same frames as every other viewer. The answer repeats the offered profile, which
//     browsers need to match their own payload type.
//     Neither: the video section is declined.
// The answer's codec lines name only the codec chosen, with the feedback we act on (PLI and
// FIR for video).
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace qv {

inline constexpr std::string_view kOpusRequired = "Opus is required";

struct OfferedCodec {
  std::uint8_t payload_type = 0;
  std::string encoding;  // the rtpmap's name, as written ("opus", "H264", "VP8", ...)
  std::uint32_t clock_rate = 0;
  std::uint8_t channels = 1;      // the rtpmap's third field, 1 when absent
  std::string format_parameters;  // the a=fmtp value, "" when there is none
};

enum class MediaKind { Audio, Video, Other };

// A section's a=sendrecv / a=sendonly / a=recvonly / a=inactive (sendrecv when absent), as the
// offering browser sees it.
enum class MediaDirection { SendRecv, SendOnly, RecvOnly, Inactive };

struct OfferedMedia {
  MediaKind kind = MediaKind::Other;
  std::string mid;
  std::vector<OfferedCodec> codecs;  // in the m= line's order of preference
  MediaDirection direction = MediaDirection::SendRecv;
};

// Our answer's direction for an offered one: we send where the browser receives, and receive
// where it sends.
MediaDirection answer_direction(MediaDirection offered);
std::string_view direction_attribute(MediaDirection direction);  // "sendrecv", ...
// Whether our answer lets us send on the section.
bool we_may_send(MediaDirection offered);

enum class VideoCodec { H264, Vp8 };

struct ChosenCodec {
  std::uint8_t payload_type = 0;
  std::string_view encoding;  // as our answer spells it
  std::uint32_t clock_rate = 0;
  std::uint8_t channels = 1;
  std::string format_parameters;  // our answer's a=fmtp value, "" for none
};

struct ChosenVideoCodec {
  ChosenCodec codec;
  VideoCodec kind = VideoCodec::H264;
};

// The offer's Opus payload type, or kOpusRequired.
Result<ChosenCodec> choose_voice_codec(const OfferedMedia& audio);

// The video codec we take from the offer, or nothing when it has neither usable one.
std::optional<ChosenVideoCodec> choose_video_codec(const OfferedMedia& video);

// One parameter's value in an fmtp text ("a=1;b=2"); names compare without regard to case.
std::optional<std::string_view> format_parameter(std::string_view parameters,
                                                 std::string_view name);

// The answer's a= lines (without "a=" and line ends) for the chosen codec.
std::vector<std::string> voice_answer_lines(const ChosenCodec& opus);
std::vector<std::string> video_answer_lines(const ChosenVideoCodec& video);

// The lines that announce our outgoing stream on a section (its SSRC with the session's CNAME,
// and the stream and track it belongs to), so that the browser makes a track for it.
std::vector<std::string> media_source_lines(std::uint32_t ssrc, std::string_view cname,
                                            std::string_view stream_id, std::string_view track_id);

}  // namespace qv
