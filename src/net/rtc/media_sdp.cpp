/*
 * Picks one voice and one video codec from the payload types a browser offers, and writes the
 * attribute lines that answer them. Both choosers walk the offered codecs in order and copy out
 * the payload type, since the answer has to reuse the browser's number. The H.264 checks read the
 * fmtp text through format_parameter, and the codec line writers then work from the chosen codec
 * alone. No state is kept between calls.
 */
#include "net/rtc/media_sdp.h"

#include <cctype>

namespace qv {
namespace {

constexpr std::string_view kOpusFormat = "minptime=10;useinbandfec=1";

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Packetization mode 1 with profile_idc 66 (Baseline; Constrained Baseline is the same number
// with a constraint flag). An absent profile-level-id means Baseline (RFC 6184).
bool usable_h264(const OfferedCodec& codec) {
  if (!same_name(codec.encoding, "H264") || codec.clock_rate != 90'000) return false;
  const auto mode = format_parameter(codec.format_parameters, "packetization-mode");
  if (!mode || *mode != "1") return false;
  const auto profile = format_parameter(codec.format_parameters, "profile-level-id");
  if (!profile) return true;
  // The length check also covers constrained_baseline, which reads the third character without a
  // check of its own, so this test has to run first.
  return profile->size() == 6 && same_name(profile->substr(0, 2), "42");
}

// Constrained Baseline: Baseline with constraint_set1 (0x40 of the profile's second byte).
bool constrained_baseline(const OfferedCodec& codec) {
  const auto profile = format_parameter(codec.format_parameters, "profile-level-id");
  if (!profile) return false;
  const char flags = static_cast<char>(std::tolower(static_cast<unsigned char>((*profile)[2])));
  if (!std::isxdigit(static_cast<unsigned char>(flags))) return false;
  // For "42e01f" the digit is 'e', 14, which has bit 0x4 set; for "42001f" it is 0 and the profile
  // counts as plain Baseline.
  const int high = flags >= 'a' ? flags - 'a' + 10 : flags - '0';
  return (high & 0x4) != 0;
}

ChosenVideoCodec chosen_h264(const OfferedCodec& codec) {
  std::string format = "level-asymmetry-allowed=1;packetization-mode=1";
  if (const auto profile = format_parameter(codec.format_parameters, "profile-level-id")) {
    format += ";profile-level-id=" + std::string(*profile);
  }
  // The encoding is a string_view, so it names a literal and not the offer's own string, which may
  // be gone when the answer is written.
  return {{codec.payload_type, "H264", 90'000, 1, std::move(format)}, VideoCodec::H264};
}

}  // namespace

// The result is a view into `parameters`, so the caller's text must outlive it. The first match
// wins, an item without '=' is skipped, and "a=" yields an empty value, not nullopt.
std::optional<std::string_view> format_parameter(std::string_view parameters,
                                                 std::string_view name) {
  while (!parameters.empty()) {
    const std::size_t end = parameters.find(';');
    const std::string_view item = trim(parameters.substr(0, end));
    const std::size_t equals = item.find('=');
    if (equals != std::string_view::npos && same_name(trim(item.substr(0, equals)), name)) {
      return trim(item.substr(equals + 1));
    }
    // The last item has no ';' after it. Going on would remove npos + 1, which wraps to 0
    // characters, and the loop would read the same item forever.
    if (end == std::string_view::npos) break;
    parameters.remove_prefix(end + 1);
  }
  return std::nullopt;
}

Result<ChosenCodec> choose_voice_codec(const OfferedMedia& audio) {
  for (const OfferedCodec& codec : audio.codecs) {
    if (same_name(codec.encoding, "opus") && codec.clock_rate == 48'000 && codec.channels == 2) {
      return ChosenCodec{codec.payload_type, "opus", 48'000, 2, std::string(kOpusFormat)};
    }
  }
  return fail(std::string(kOpusRequired));
}

std::optional<ChosenVideoCodec> choose_video_codec(const OfferedMedia& video) {
  for (const OfferedCodec& codec : video.codecs) {
    // Two passes, so that a Constrained Baseline entry anywhere in the list beats a plain Baseline
    // one offered before it.
    if (usable_h264(codec) && constrained_baseline(codec)) return chosen_h264(codec);
  }
  for (const OfferedCodec& codec : video.codecs) {
    if (usable_h264(codec)) return chosen_h264(codec);
  }
  for (const OfferedCodec& codec : video.codecs) {
    if (same_name(codec.encoding, "VP8") && codec.clock_rate == 90'000) {
      return ChosenVideoCodec{{codec.payload_type, "VP8", 90'000, 1, ""}, VideoCodec::Vp8};
    }
  }
  return std::nullopt;
}

std::vector<std::string> voice_answer_lines(const ChosenCodec& opus) {
  // payload_type is a uint8_t and promotes to int here, so 111 is written as digits and not as a
  // character.
  const std::string pt = std::to_string(opus.payload_type);
  return {"rtpmap:" + pt + " opus/48000/2", "fmtp:" + pt + " " + opus.format_parameters};
}

std::vector<std::string> video_answer_lines(const ChosenVideoCodec& video) {
  const std::string pt = std::to_string(video.codec.payload_type);
  std::vector<std::string> lines{"rtpmap:" + pt + " " + std::string(video.codec.encoding) +
                                 "/90000"};
  // VP8 is chosen with empty parameters and so gets no fmtp line.
  if (!video.codec.format_parameters.empty()) {
    lines.push_back("fmtp:" + pt + " " + video.codec.format_parameters);
  }
  lines.push_back("rtcp-fb:" + pt + " nack pli");
  lines.push_back("rtcp-fb:" + pt + " ccm fir");
  return lines;
}

MediaDirection answer_direction(MediaDirection offered) {
  switch (offered) {
    case MediaDirection::SendOnly:
      return MediaDirection::RecvOnly;
    case MediaDirection::RecvOnly:
      return MediaDirection::SendOnly;
    default:
      // SendRecv and Inactive read the same from both ends.
      return offered;
  }
}

std::string_view direction_attribute(MediaDirection direction) {
  switch (direction) {
    case MediaDirection::SendOnly:
      return "sendonly";
    case MediaDirection::RecvOnly:
      return "recvonly";
    case MediaDirection::Inactive:
      return "inactive";
    default:
      return "sendrecv";
  }
}

bool we_may_send(MediaDirection offered) {
  return offered == MediaDirection::SendRecv || offered == MediaDirection::RecvOnly;
}

std::vector<std::string> media_source_lines(std::uint32_t ssrc, std::string_view cname,
                                            std::string_view stream_id, std::string_view track_id) {
  const std::string id = std::to_string(ssrc);
  return {"msid:" + std::string(stream_id) + " " + std::string(track_id),
          "ssrc:" + id + " cname:" + std::string(cname),
          "ssrc:" + id + " msid:" + std::string(stream_id) + " " + std::string(track_id)};
}

}  // namespace qv
