// Feeds arbitrary codec descriptions, as an offer's parser would hand them over, to the codec
// choice and the answer's lines.
//
// The input is a run of codecs separated by newlines, each "name clock channels fmtp" split at
// the first three spaces. The choice must not crash, must pick a payload type that was offered,
// and the answer's lines must name that payload type.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/rtc/media_sdp.h"

namespace {

std::string_view next_field(std::string_view& line) {
  const std::size_t space = line.find(' ');
  const std::string_view field = line.substr(0, space);
  line.remove_prefix(space == std::string_view::npos ? line.size() : space + 1);
  return field;
}

std::uint32_t number(std::string_view s) {
  std::uint32_t n = 0;
  for (char c : s) n = n * 10 + static_cast<std::uint32_t>(static_cast<unsigned char>(c) % 10);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  qv::OfferedMedia media;
  std::uint8_t payload_type = 96;
  while (!input.empty() && media.codecs.size() < 64) {
    const std::size_t end = input.find('\n');
    std::string_view line = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    qv::OfferedCodec codec;
    codec.payload_type = payload_type++;
    codec.encoding = std::string(next_field(line));
    codec.clock_rate = number(next_field(line));
    codec.channels = static_cast<std::uint8_t>(number(next_field(line)));
    codec.format_parameters = std::string(line);
    (void)qv::format_parameter(codec.format_parameters, "profile-level-id");
    media.codecs.push_back(std::move(codec));
  }
  const auto prefix = [](const qv::ChosenCodec& c) {
    return "rtpmap:" + std::to_string(c.payload_type) + " ";
  };
  if (auto voice = qv::choose_voice_codec(media)) {
    if (voice->payload_type < 96 || voice->payload_type >= payload_type) std::abort();
    if (qv::voice_answer_lines(*voice).front().rfind(prefix(*voice), 0) != 0) std::abort();
  }
  if (auto video = qv::choose_video_codec(media)) {
    if (video->codec.payload_type < 96 || video->codec.payload_type >= payload_type) std::abort();
    if (qv::video_answer_lines(*video).front().rfind(prefix(video->codec), 0) != 0) std::abort();
  }
  return 0;
}
