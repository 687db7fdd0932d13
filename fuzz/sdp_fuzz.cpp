// Parses arbitrary text as a browser's offer; an offer that parses must give an answer that
// names its data section, also with the media sections the media layers take from it.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/rtc/rtc_stack.h"
#include "net/rtc/sdp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)qv::sdp_looks_like_answer(text);
  auto offer = qv::parse_sdp_offer(text);
  if (!offer) return 0;
  if (offer->data_index >= offer->media.size()) std::abort();
  qv::SdpAnswerParams params;
  params.ice_ufrag = "ufrag";
  params.ice_password = "0123456789abcdefghijklmn";
  params.candidates = {qv::SocketAddress::v4({127, 0, 0, 1}, 5)};
  const std::string answer = qv::write_sdp_answer(*offer, params);
  if (answer.find("m=application 9 ") == std::string::npos) std::abort();
  qv::MediaSession media(qv::media_plan(*offer), qv::system_random());
  params.audio_lines = media.audio_answer_lines("cname");
  params.video_lines = media.video_answer_lines("cname");
  const std::string with_media = qv::write_sdp_answer(*offer, params);
  if (with_media.find("m=application 9 ") == std::string::npos) std::abort();
  return 0;
}
