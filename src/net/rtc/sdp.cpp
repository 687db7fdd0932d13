/*
 * Reads an offer in one pass over its lines, then writes an answer from the parsed result. An m=
 * line opens a section, and the a= lines after it fill that section until the next m= line; those
 * before the first m= line belong to the whole session. Codec ordering and the checks for required
 * values wait until the text ends, because attributes may come in any order. The answer writer
 * walks the same sections by index and relies on the data section index that parsing stored.
 * Everything kept is copied out of the input, so the parsed offer may outlive the text.
 */
#include "net/rtc/sdp.h"

#include <charconv>

#include "net/rtc/sctp.h"

namespace qv {
namespace {

// Bounds the sections one offer can make us store: the 64th m= line is taken, a 65th refuses the
// whole offer.
constexpr std::size_t kMaxMedia = 64;

// Runs of spaces count as one separator and leading or trailing ones give no empty word. The words
// are views into `line`, so they must not outlive the text behind it.
std::vector<std::string_view> split_words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t start = line.find_first_not_of(' ', at);
    if (start == std::string_view::npos) break;
    std::size_t end = line.find(' ', start);
    if (end == std::string_view::npos) end = line.size();
    words.push_back(line.substr(start, end - start));
    at = end;
  }
  return words;
}

// Succeeds only when the whole text is a decimal that fits T: from_chars stops at the first
// foreign character, so the end check refuses "96x", and for uint8_t "256" is out of range. Empty
// text is refused too.
template <class T>
std::optional<T> number(std::string_view text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// May leave `out` partly written when it returns false, so a caller must not use the digest after
// a failure.
bool parse_fingerprint(std::string_view value, ByteArray<32>& out) {
  const std::size_t space = value.find(' ');
  if (space == std::string_view::npos) return false;
  std::string algorithm(value.substr(0, space));
  // The algorithm name is compared without regard to case, so "SHA-256" passes as well.
  for (char& c : algorithm) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (algorithm != "sha-256") return false;
  const std::string_view hex = value.substr(space + 1);
  // 32 pairs of digits with 31 colons between them: 95 characters. Checking the length here keeps
  // every index in the loop below in range.
  if (hex.size() != 32 * 3 - 1) return false;
  for (std::size_t i = 0; i < 32; ++i) {
    // Pair i starts at i * 3 and its colon sits just before it: for i = 1 the colon is at 2 and
    // the digits at 3 and 4.
    if (i > 0 && hex[i * 3 - 1] != ':') return false;
    Bytes byte;
    if (!from_hex(hex.substr(i * 3, 2), byte)) return false;
    out[i] = byte[0];
  }
  return true;
}

// ICE ufrag and password characters (RFC 8839 ice-char), with their lengths.
bool ice_text_ok(std::string_view text, std::size_t min, std::size_t max) {
  if (text.size() < min || text.size() > max) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '/';
    if (!ok) return false;
  }
  return true;
}

// "111 opus/48000/2": a payload type's encoding, clock rate and channel count.
std::optional<OfferedCodec> parse_rtpmap(std::string_view argument) {
  const std::size_t space = argument.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const auto type = number<std::uint8_t>(argument.substr(0, space));
  // RTP payload types have seven bits, so 128 to 255 are refused although they fit the integer.
  if (!type || *type > 127) return std::nullopt;
  std::string_view rest = argument.substr(space + 1);
  const std::size_t slash = rest.find('/');
  // Both an empty encoding name ("/48000") and a missing clock rate ("opus") are refused.
  if (slash == 0 || slash == std::string_view::npos) return std::nullopt;
  OfferedCodec codec;
  codec.payload_type = *type;
  codec.encoding = std::string(rest.substr(0, slash));
  rest = rest.substr(slash + 1);
  const std::size_t second = rest.find('/');
  // Without a second slash `second` is npos and substr takes all that is left, as in "VP8/90000";
  // the channel count then keeps OfferedCodec's default.
  const auto clock = number<std::uint32_t>(rest.substr(0, second));
  if (!clock) return std::nullopt;
  codec.clock_rate = *clock;
  if (second != std::string_view::npos) {
    const auto channels = number<std::uint8_t>(rest.substr(second + 1));
    if (!channels) return std::nullopt;
    codec.channels = *channels;
  }
  return codec;
}

// What a section's own lines say before its codecs are put in the m= line's order.
struct SectionCodecs {
  // In the order of the a=rtpmap lines, which need not be the m= line's order.
  std::vector<OfferedCodec> mapped;
  // Payload type and a=fmtp text, kept apart from the codecs because an fmtp line may come before
  // its rtpmap.
  std::vector<std::pair<std::uint8_t, std::string>> parameters;
};

// Walks the m= line's formats and looks each one up. With formats "96 111" and maps read as 111,
// 96, the codecs come out as 96, 111. A map whose type the m= line doesn't list is dropped.
void order_codecs(SdpMedia& media, const SectionCodecs& found) {
  for (const std::string& format : media.formats) {
    const auto type = number<std::uint8_t>(format);
    // Formats need not be numbers: the data section's "webrtc-datachannel" ends here.
    if (!type) continue;
    for (const OfferedCodec& codec : found.mapped) {
      if (codec.payload_type != *type) continue;
      OfferedCodec ordered = codec;
      for (const auto& [parameter_type, text] : found.parameters) {
        // No break, so the last fmtp line for a type wins, whereas the first rtpmap for it wins
        // through the break below.
        if (parameter_type == *type) ordered.format_parameters = text;
      }
      media.codecs.push_back(std::move(ordered));
      break;
    }
  }
}

}  // namespace

std::optional<std::size_t> first_media_section(const SdpOffer& offer, std::string_view kind) {
  for (std::size_t i = 0; i < offer.media.size(); ++i) {
    if (offer.media[i].kind == kind && offer.media[i].port != 0) return i;
  }
  return std::nullopt;
}

OfferedMedia SdpMedia::offered() const {
  OfferedMedia media;
  media.kind = kind == "audio" ? MediaKind::Audio : kind == "video" ? MediaKind::Video : MediaKind::Other;
  media.mid = mid;
  media.codecs = codecs;
  media.direction = direction;
  return media;
}

// The transport is matched as a substring, so both "UDP/DTLS/SCTP" and "TCP/DTLS/SCTP" pass. The
// port is not looked at; callers check for 0 themselves.
bool SdpMedia::is_data_channel() const {
  return kind == "application" && proto.find("DTLS/SCTP") != std::string::npos &&
         !formats.empty() && formats[0] == "webrtc-datachannel";
}

Result<SdpOffer> parse_sdp_offer(std::string_view text) {
  SdpOffer offer;
  std::optional<std::string> ufrag, password, setup;
  bool have_fingerprint = false;
  std::vector<SectionCodecs> codecs;  // one per section
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    // Lines may end in CRLF or a bare LF; a leftover CR would otherwise become part of the last
    // value.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() < 2 || line[1] != '=') continue;
    const std::string_view value = line.substr(2);
    if (line[0] == 'm') {
      const auto words = split_words(value);
      if (words.size() < 4) return fail("Bad media line in the offer");
      if (offer.media.size() == kMaxMedia) return fail("Too many media in the offer");
      SdpMedia media;
      media.kind = std::string(words[0]);
      // The port may carry a count, as in "9/2": only the part before the slash is read.
      const std::string_view port_text = words[1].substr(0, words[1].find('/'));
      const auto port = number<std::uint16_t>(port_text);
      if (!port) return fail("Bad media line in the offer");
      media.port = *port;
      media.proto = std::string(words[2]);
      for (std::size_t i = 3; i < words.size(); ++i) media.formats.emplace_back(words[i]);
      offer.media.push_back(std::move(media));
      // Keeps `codecs` the same length as offer.media; the back() calls and the final ordering
      // loop depend on it.
      codecs.emplace_back();
      continue;
    }
    if (line[0] != 'a') continue;
    const std::size_t colon = value.find(':');
    // A flag such as "sendrecv" has no colon: substr up to npos then makes the whole value the
    // name.
    const std::string_view name = value.substr(0, colon);
    const std::string_view argument =
        colon == std::string_view::npos ? std::string_view{} : value.substr(colon + 1);
    // Session-level values apply to every section; a section's own replace them. The first
    // section's are the ones a bundled offer uses.
    const bool session_level = offer.media.empty();
    const bool first_section = offer.media.size() == 1;
    // Session-level and first-section values overwrite what was read before; a later section only
    // fills a value still missing. With ice-ufrag at session level, in section one and in section
    // two, section one's is kept.
    const bool counts = session_level || first_section;
    if (name == "ice-ufrag" && (counts || !ufrag)) {
      ufrag = std::string(argument);
    } else if (name == "ice-pwd" && (counts || !password)) {
      password = std::string(argument);
    } else if (name == "fingerprint" && (counts || !have_fingerprint)) {
      if (!parse_fingerprint(argument, offer.fingerprint)) {
        return fail("Unsupported certificate fingerprint in the offer");
      }
      have_fingerprint = true;
    } else if (name == "setup" && (counts || !setup)) {
      setup = std::string(argument);
    } else if (name == "mid" && !session_level) {
      offer.media.back().mid = std::string(argument);
    } else if (name == "sctp-port" && !session_level) {
      const auto port = number<std::uint16_t>(argument);
      if (!port) return fail("Bad SCTP port in the offer");
      offer.media.back().sctp_port = *port;
    } else if (name == "rtpmap" && !session_level) {
      // A map we cannot read names a codec we do not take: it is left out, not refused.
      if (auto codec = parse_rtpmap(argument)) codecs.back().mapped.push_back(std::move(*codec));
    } else if (name == "fmtp" && !session_level) {
      const std::size_t space = argument.find(' ');
      const auto type = number<std::uint8_t>(argument.substr(0, space));
      // The space check matters even when the type is readable: for "96" alone, npos + 1 wraps to
      // 0 and the type itself would be stored as its parameters.
      if (type && space != std::string_view::npos) {
        codecs.back().parameters.emplace_back(*type, std::string(argument.substr(space + 1)));
      }
    } else if (!session_level && (name == "sendrecv" || name == "sendonly" ||
                                  name == "recvonly" || name == "inactive")) {
      offer.media.back().direction = name == "sendrecv"   ? MediaDirection::SendRecv
                                     : name == "sendonly" ? MediaDirection::SendOnly
                                     : name == "recvonly" ? MediaDirection::RecvOnly
                                                          : MediaDirection::Inactive;
    }
  }
  // Runs only after the last line, when every rtpmap and fmtp of each section is known.
  for (std::size_t i = 0; i < offer.media.size(); ++i) order_codecs(offer.media[i], codecs[i]);
  if (!ufrag || !ice_text_ok(*ufrag, 4, 256) || !password || !ice_text_ok(*password, 22, 256)) {
    return fail("No ICE credentials in the offer");
  }
  if (!have_fingerprint) return fail("No certificate fingerprint in the offer");
  // We always answer a=setup:active, so the browser must be able to take the passive role. An
  // offer without a setup line is let through.
  if (setup && *setup != "actpass" && *setup != "passive") {
    return fail("The offer leaves no DTLS client role");
  }
  bool found = false;
  for (std::size_t i = 0; i < offer.media.size(); ++i) {
    // The first data section that isn't disabled is used; any further one is declined in the
    // answer.
    if (offer.media[i].is_data_channel() && offer.media[i].port != 0) {
      offer.data_index = i;
      found = true;
      break;
    }
  }
  if (!found) return fail("No data channel in the offer");
  offer.ice_ufrag = std::move(*ufrag);
  offer.ice_password = std::move(*password);
  return offer;
}

// Searches the raw text without parsing it, so it also works on descriptions parse_sdp_offer
// refuses. A single actpass anywhere rules an answer out.
bool sdp_looks_like_answer(std::string_view text) {
  return text.find("a=setup:actpass") == std::string_view::npos &&
         (text.find("a=setup:active") != std::string_view::npos ||
          text.find("a=setup:passive") != std::string_view::npos);
}

// Gives 95 characters with no trailing colon, the form parse_fingerprint reads after the algorithm
// name.
std::string format_fingerprint(const ByteArray<32>& digest) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    if (i > 0) out += ':';
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0xF];
  }
  return out;
}

namespace {

// The transport lines every accepted section repeats: one bundled transport, so the same
// credentials, certificate, role and candidates.
void write_transport(std::string& out, const SdpAnswerParams& params) {
  out += "a=ice-ufrag:" + params.ice_ufrag + "\r\n";
  out += "a=ice-pwd:" + params.ice_password + "\r\n";
  out += "a=fingerprint:sha-256 " + format_fingerprint(params.fingerprint) + "\r\n";
  out += "a=setup:active\r\n";
  int foundation = 1;
  for (const SocketAddress& candidate : params.candidates) {
    std::string address = format_socket_address(candidate);
    // format_socket_address gives "ip:port" or "[ip]:port": keep the bare ip.
    address = address.substr(0, address.rfind(':'));
    // An IPv6 "[::1]:5000" is "[::1]" after the port is cut, and loses its brackets here to give
    // "::1".
    if (!address.empty() && address.front() == '[') address = address.substr(1, address.size() - 2);
    // Host candidates, highest type preference, one local preference each.
    const std::uint32_t priority =
        (126u << 24) | (static_cast<std::uint32_t>(65535 - foundation) << 8) | 255u;
    // The foundation also lowers the priority, so earlier candidates rank higher: the first gets
    // (126 << 24) + (65534 << 8) + 255 = 2130706175, the second 256 less.
    out += "a=candidate:" + std::to_string(foundation) + " 1 udp " + std::to_string(priority) +
           " " + address + " " + std::to_string(candidate.port) + " typ host\r\n";
    ++foundation;
  }
  out += "a=end-of-candidates\r\n";
}

// The payload type an accepted media section's codec lines name ("rtpmap:<pt> ...").
std::string answered_payload_type(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    // For "rtpmap:111 opus/48000/2" the space is at 10, so three characters after the
    // seven-character prefix are taken: "111".
    if (line.rfind("rtpmap:", 0) == 0) return line.substr(7, line.find(' ') - 7);
  }
  return "0";
}

}  // namespace

std::string write_sdp_answer(const SdpOffer& offer, const SdpAnswerParams& params) {
  // An empty optional never equals an index, so a section without lines from the caller falls
  // through to the declined branch below.
  const std::optional<std::size_t> audio =
      params.audio_lines.empty() ? std::nullopt : first_media_section(offer, "audio");
  const std::optional<std::size_t> video =
      params.video_lines.empty() ? std::nullopt : first_media_section(offer, "video");
  std::string bundle;
  for (std::size_t i = 0; i < offer.media.size(); ++i) {
    // Only accepted sections join the bundle, in the offer's order: mids "0" and "1" give
    // "a=group:BUNDLE 0 1".
    if (i == offer.data_index || i == audio || i == video) bundle += " " + offer.media[i].mid;
  }
  std::string out;
  out += "v=0\r\n";
  out += "o=- " + std::to_string(params.session_id) + " 2 IN IP4 127.0.0.1\r\n";
  out += "s=-\r\n";
  out += "t=0 0\r\n";
  out += "a=ice-lite\r\n";
  out += "a=group:BUNDLE" + bundle + "\r\n";
  // Writes exactly one section for each offered one, in the same order, since the browser matches
  // answer sections to its own by position.
  for (std::size_t i = 0; i < offer.media.size(); ++i) {
    const SdpMedia& media = offer.media[i];
    if (i == audio || i == video) {
      const std::vector<std::string>& lines = i == audio ? params.audio_lines : params.video_lines;
      // Port 9 is the customary placeholder with ICE: the real addresses and ports are in the
      // candidate lines. It must not be 0, which would decline the section.
      out += "m=" + media.kind + " 9 " + media.proto + " " + answered_payload_type(lines) + "\r\n";
      out += "c=IN IP4 0.0.0.0\r\n";
      out += "a=mid:" + media.mid + "\r\n";
      write_transport(out, params);
      out += "a=rtcp-mux\r\n";
      for (const std::string& line : lines) out += "a=" + line + "\r\n";
      continue;
    }
    if (i != offer.data_index) {
      // Declined: port 0, same transport and a format of the offer's, as answers must.
      out += "m=" + media.kind + " 0 " + media.proto + " " +
             (media.formats.empty() ? std::string("0") : media.formats[0]) + "\r\n";
      out += "c=IN IP4 0.0.0.0\r\n";
      if (!media.mid.empty()) out += "a=mid:" + media.mid + "\r\n";
      continue;
    }
    out += "m=application 9 " + media.proto + " webrtc-datachannel\r\n";
    out += "c=IN IP4 0.0.0.0\r\n";
    out += "a=mid:" + media.mid + "\r\n";
    write_transport(out, params);
    // This is our own SCTP port, not the one the offer gave for its side.
    out += "a=sctp-port:" + std::to_string(kDefaultSctpPort) + "\r\n";
    out += "a=max-message-size:" + std::to_string(kMaxSctpMessageBytes) + "\r\n";
  }
  return out;
}

}  // namespace qv
