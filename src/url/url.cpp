/*
 * Parses a text into a Url and writes a Url back as text. parse_url cleans the input and hands it
 * to UrlParser, whose states collect bytes in a shared buffer and move each finished part into the
 * Url, percent-encoded as that part requires. Hosts go through parse_host, which tells IPv6, IPv4,
 * domain names and opaque hosts apart. The scheme is read first because whether it is special
 * decides how slashes, hosts, empty paths and queries are treated later. Since the parts are
 * stored encoded, serialize only joins them with their separators.
 */
#include "url/url.h"

#include <array>
#include <cstddef>
#include <utility>

namespace qv {
namespace {

// Lies outside 0 to 255, so a zero byte in the input is not taken for the end.
constexpr int kEof = -1;

constexpr const char* kNoScheme = "relative URL without a base";
constexpr const char* kEmptyHost = "empty host";
constexpr const char* kBadPort = "invalid port number";
constexpr const char* kBadIpv4 = "invalid IPv4 address";
constexpr const char* kBadIpv6 = "invalid IPv6 address";
constexpr const char* kBadDomainCharacter = "invalid domain character";
constexpr const char* kBadHostCharacter = "invalid host character";
constexpr const char* kBadInternationalDomain = "invalid international domain name";

// These tests take an int so that kEof can be passed and matches nothing. They cover ASCII only
// and ignore the locale.
bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char to_lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); }

// Valid only for characters that is_hex_digit accepts: 'B' becomes 'b', which is 1 + 10 = 11.
int hex_value(int c) {
  if (is_digit(c)) return c - '0';
  return to_lower(c) - 'a' + 10;
}

// The characters that must be percent-encoded in one part of a URL. Control characters and
// everything outside printable ASCII are always encoded; each part adds the ASCII characters that
// would otherwise end it or be read differently.
struct EncodeSet {
  std::array<bool, 128> ascii{};
};

constexpr EncodeSet extend(EncodeSet set, std::string_view extra) {
  for (char c : extra) set.ascii[static_cast<unsigned char>(c)] = true;
  return set;
}

// Empty because percent_encode handles control and non-ASCII bytes by itself; on its own this set
// adds nothing to them.
constexpr EncodeSet kControlSet{};
constexpr EncodeSet kFragmentSet = extend(kControlSet, " \"<>`");
constexpr EncodeSet kQuerySet = extend(kControlSet, " \"#<>");
constexpr EncodeSet kSpecialQuerySet = extend(kQuerySet, "'");
// "%" is in none of these sets, so escapes already in the input pass through instead of being
// encoded twice.
constexpr EncodeSet kPathSet = extend(kQuerySet, "?^`{}");
constexpr EncodeSet kUserinfoSet = extend(kPathSet, "/:;=@[\\]^|");

// Works byte by byte: for UTF-8 input that is exactly the encoding of each code point's bytes,
// and bytes that are not UTF-8 survive as their own escapes instead of being lost.
void percent_encode(std::string& out, int c, const EncodeSet& set) {
  const auto b = static_cast<unsigned char>(c);
  // The range tests come first, which keeps the index inside the table of 128 for bytes from 0x80
  // up.
  if (b < 0x20 || b > 0x7E || set.ascii[b]) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += '%';
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  } else {
    out += static_cast<char>(b);
  }
}

// Makes a single pass, so "%2541" becomes "%41" and is not decoded further. A "%" without two hex
// digits stays as it is: "%4" remains "%4".
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex_digit(text[i + 1]) &&
        is_hex_digit(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  // "file" has no default port either, although it is a special scheme.
  return std::nullopt;
}

bool is_forbidden_host_character(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_character(unsigned char c) {
  // "%" is refused here but not in opaque hosts: a domain has been decoded before this test, while
  // an opaque host keeps its escapes.
  return is_forbidden_host_character(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// One dot-separated part of an IPv4 address: decimal, octal with a leading 0, or hexadecimal
// with 0x. Values are capped above 2^32, which every caller refuses anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  // "010" is 8, "08" fails, a single "0" stays decimal, and "0x" with nothing after it is 0.
  unsigned radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  // Multiplying the cap by 16 and adding a digit still fits 64 bits, so a long run of digits
  // cannot wrap round to a small, acceptable value.
  constexpr std::uint64_t kCap = std::uint64_t{1} << 40;
  std::uint64_t value = 0;
  for (char c : part) {
    unsigned digit = 0;
    if (radix == 16 && is_hex_digit(c)) {
      digit = static_cast<unsigned>(hex_value(c));
    } else if (is_digit(c) && static_cast<unsigned>(c - '0') < radix) {
      digit = static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    if (value > kCap) value = kCap;
  }
  return value;
}

// A host whose last label looks like a number is an IPv4 address or nothing: "a.1" must not
// reach a name resolver that would read it differently.
bool ends_in_a_number(std::string_view domain) {
  if (domain.empty()) return false;
  // One trailing dot is ignored, so "1.2.3.4." is judged by its "4".
  if (domain.back() == '.') domain.remove_suffix(1);
  const std::size_t dot = domain.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_digit(c);
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

// The last number fills all bytes the earlier ones leave: "127.1" is 127 in the top byte plus 1,
// which is 127.0.0.1.
std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part =
        text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    const bool last = dot == std::string_view::npos;
    // A single trailing dot is allowed: "127.0.0.1." is still 127.0.0.1.
    if (last && part.empty() && count > 0) break;
    // A fifth part is refused before it could be stored past the array.
    if (count == numbers.size()) return std::nullopt;
    const auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers[count++] = *number;
    if (last) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // count is at least 1, because an empty text already failed as a number. With two parts the
  // limit is 2^24, so "1.16777215" passes and "1.16777216" does not.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
  if (numbers[count - 1] >= limit) return std::nullopt;
  std::uint64_t address = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

// The text between the brackets: eight 16-bit pieces, "::" for one run of zero pieces, and an
// optional dotted IPv4 tail in place of the last two.
std::optional<UrlIpv6> parse_ipv6(std::string_view text) {
  std::array<std::uint16_t, 8> pieces{};
  int piece = 0;
  // Index of the first piece after the "::", or -1 while none has been seen. It also serves to
  // refuse a second "::".
  int compress = -1;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) -> int {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : kEof;
  };
  if (at(p) == ':') {
    // A single leading colon is not valid; only "::" may start an address.
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      // The position is counted as one zero piece, so "::" stands for at least one piece.
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_hex_digit(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // The tail fills two pieces, so it can start at index 6 at the latest. A dot without digits
      // before it is refused.
      if (length == 0 || piece > 6) return std::nullopt;
      // The first number has just been read as hexadecimal; stepping back lets the loop below read
      // the same digits as decimal.
      p -= length;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        if (numbers_seen > 0) {
          if (at(p) != '.' || numbers_seen >= 4) return std::nullopt;
          ++p;
        }
        if (!is_digit(at(p))) return std::nullopt;
        int number = -1;
        while (is_digit(at(p))) {
          const int digit = at(p) - '0';
          if (number == 0) return std::nullopt;  // no leading zeros in the dotted tail
          number = number == -1 ? digit : number * 10 + digit;
          if (number > 255) return std::nullopt;
          ++p;
        }
        pieces[piece] = static_cast<std::uint16_t>(pieces[piece] * 0x100 + number);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // An address may not end in a single colon. For "1::" the second colon is still ahead here
      // and is taken at the top of the loop.
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    pieces[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress != -1) {
    // Moves the pieces after the "::" to the end and the zeros into the gap. "1::2" is read as 1,
    // 0, 2 with compress 2 and piece 3, so one swap takes the 2 from index 2 to index 7.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(pieces[piece], pieces[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    // Without "::" all eight pieces must be written out.
    return std::nullopt;
  }
  UrlIpv6 address;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // The high byte comes first, the order in which serialize_ipv6 puts the pieces together again.
    address.address[2 * i] = static_cast<std::uint8_t>(pieces[i] >> 8);
    address.address[2 * i + 1] = static_cast<std::uint8_t>(pieces[i] & 0xFF);
  }
  return address;
}

std::string serialize_ipv6(const UrlIpv6& address) {
  std::array<unsigned, 8> pieces{};
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    pieces[i] = (unsigned{address.address[2 * i]} << 8) | address.address[2 * i + 1];
  }
  // The first longest run of two or more zero pieces becomes "::".
  std::size_t best_start = pieces.size();
  // Starting at 1 leaves a lone zero piece written as "0", and the strict comparison below keeps
  // the first of equally long runs. Without a run best_start stays 8, which matches no index.
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < pieces.size();) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < pieces.size() && pieces[j] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i == best_start) {
      // Inside the address the piece before has already written one colon, so one more completes
      // the "::".
      out += i == 0 ? "::" : ":";
      // One less than the run, since the loop's own increment adds the last step.
      i += best_length - 1;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (pieces[i] >> shift) & 0xF;
      // Skips leading zeros but always writes the last digit: 0x00a0 becomes "a0" and 0 becomes
      // "0".
      if (digit != 0 || started || shift == 0) {
        out += kDigits[digit];
        started = true;
      }
    }
    if (i != pieces.size() - 1) out += ':';
  }
  return out;
}

Result<UrlHost> parse_opaque_host(std::string_view text) {
  // An empty host is a value of its own here, whereas parse_host refuses it for special schemes.
  if (text.empty()) return UrlEmptyHost{};
  std::string out;
  for (char c : text) {
    if (is_forbidden_host_character(static_cast<unsigned char>(c))) return fail(kBadHostCharacter);
    percent_encode(out, static_cast<unsigned char>(c), kControlSet);
  }
  return UrlOpaqueHost{std::move(out)};
}

Result<UrlHost> parse_host(std::string_view text, bool special) {
  // Brackets are tested before the scheme matters, so IPv6 hosts work for non-special URLs too.
  if (!text.empty() && text.front() == '[') {
    if (text.size() < 2 || text.back() != ']') return fail(kBadIpv6);
    auto address = parse_ipv6(text.substr(1, text.size() - 2));
    if (!address) return fail(kBadIpv6);
    return *address;
  }
  if (!special) return parse_opaque_host(text);
  if (text.empty()) return fail(kEmptyHost);
  // Decoding comes before the character checks, so "a%2Fb" turns into "a/b" and is refused instead
  // of carrying a hidden slash in the name.
  std::string domain = percent_decode(text);
  for (char& c : domain) {
    // Names outside ASCII are refused, not converted, whether written directly or as escapes. A
    // name already in its "xn--" form is plain ASCII and passes.
    if (static_cast<unsigned char>(c) >= 0x80) return fail(kBadInternationalDomain);
    c = to_lower(static_cast<unsigned char>(c));
  }
  for (char c : domain) {
    if (is_forbidden_domain_character(static_cast<unsigned char>(c))) {
      return fail(kBadDomainCharacter);
    }
  }
  if (ends_in_a_number(domain)) {
    const auto address = parse_ipv4(domain);
    if (!address) return fail(kBadIpv4);
    return UrlIpv4{*address};
  }
  return UrlDomain{std::move(domain)};
}

// "C:" or "C|": file URLs written by hand on Windows name drives this way.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}

bool is_normalized_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// `lower` must already be lower case, as only `s` is folded.
bool equals_lower(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (to_lower(static_cast<unsigned char>(s[i])) != lower[i]) return false;
  }
  return true;
}

// The buffer keeps escapes as written, so an escaped dot has to be recognized here or "%2e%2e"
// would survive as an ordinary segment.
bool is_single_dot(std::string_view s) { return s == "." || equals_lower(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || equals_lower(s, ".%2e") || equals_lower(s, "%2e.") ||
         equals_lower(s, "%2e%2e");
}

// Browsers ignore surrounding spaces and control characters, and tabs and line breaks anywhere,
// so a link broken across lines still opens.
std::string clean_input(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

}  // namespace

// The reading is a state machine over the cleaned text, one character at a time; some states
// step back to let the next state see a character again.
class UrlParser {
 public:
  // A parser serves for one parse() only: the state, buffer and flags are not reset, and the
  // result is moved out.
  explicit UrlParser(std::string text) : text_(std::move(text)) {}

  Result<Url> parse() {
    // The end of the text is a step of its own with kEof, which lets states finish their part. A
    // state that steps back at the end makes the next state see kEof as well; the loop stops once
    // a step leaves the position there.
    for (pos_ = 0;; ++pos_) {
      QV_CHECK(step(at(pos_)));
      if (pos_ >= size()) break;
    }
    return std::move(url_);
  }

 private:
  enum class State {
    SchemeStart,
    Scheme,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    PathOrAuthority,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
  };

  std::ptrdiff_t size() const { return static_cast<std::ptrdiff_t>(text_.size()); }
  // Positions past the end read as kEof, so looking ahead to pos_ + 1 needs no check.
  int at(std::ptrdiff_t i) const {
    return i >= 0 && i < size() ? static_cast<unsigned char>(text_[static_cast<std::size_t>(i)])
                                : kEof;
  }

  // Where an authority, a host or a port ends.
  bool ends_authority(int c) const {
    // A backslash acts as a slash for special schemes only; elsewhere it is an ordinary character.
    return c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\');
  }
  bool is_slash(int c) const { return c == '/' || (special_ && c == '\\'); }

  // parse() moves on by one after each step, so --pos_ shows the same character to the next state
  // and ++pos_ skips one more.
  Status step(int c) {
    switch (state_) {
      case State::SchemeStart:
        if (!is_alpha(c)) return fail(kNoScheme);
        buffer_ += to_lower(c);
        state_ = State::Scheme;
        return ok();

      case State::Scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer_ += to_lower(c);
          return ok();
        }
        if (c != ':') return fail(kNoScheme);
        url_.scheme_ = std::move(buffer_);
        buffer_.clear();
        // Must be set before any later state runs: ends_authority, is_slash and the choice of host
        // rules and query set read it.
        special_ = is_special_scheme(url_.scheme_);
        if (url_.scheme_ == "file") {
          state_ = State::File;
        } else if (special_) {
          state_ = State::SpecialAuthoritySlashes;
        } else if (at(pos_ + 1) == '/') {
          state_ = State::PathOrAuthority;
          // Skips the slash just seen, so the next state looks at the character after it.
          ++pos_;
        } else {
          // Without a slash after the colon the rest is one opaque text, as in "mailto:a@b", and
          // is never split into segments.
          url_.opaque_path_ = "";
          state_ = State::OpaquePath;
        }
        return ok();

      case State::SpecialAuthoritySlashes:
        // "http:example.org" and "http:/example.org" mean "http://example.org".
        state_ = State::SpecialAuthorityIgnoreSlashes;
        // Either both slashes are consumed or neither; the next state skips whatever slashes
        // remain.
        if (c == '/' && at(pos_ + 1) == '/') {
          ++pos_;
        } else {
          --pos_;
        }
        return ok();

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state_ = State::Authority;
          --pos_;
        }
        return ok();

      case State::PathOrAuthority:
        if (c == '/') {
          state_ = State::Authority;
        } else {
          // The first slash is already consumed, so in "foo:/bar" the path state starts reading at
          // the "b".
          state_ = State::Path;
          --pos_;
        }
        return ok();

      case State::Authority:
        if (c == '@') {
          // Every "@" but the last belongs to the user information.
          if (at_sign_seen_) buffer_.insert(0, "%40");
          at_sign_seen_ = true;
          for (char b : buffer_) {
            if (b == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            percent_encode(password_token_seen_ ? url_.password_ : url_.username_,
                           static_cast<unsigned char>(b), kUserinfoSet);
          }
          buffer_.clear();
        } else if (ends_authority(c)) {
          if (at_sign_seen_ && buffer_.empty()) return fail(kEmptyHost);
          // Read the text after the last "@" again, as the host.
          pos_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state_ = State::Host;
        } else {
          // Kept raw, one byte for each input byte, because the step back to the host counts on
          // buffer_.size() being the distance.
          buffer_ += static_cast<char>(c);
        }
        return ok();

      case State::Host:
        // Colons between brackets belong to an IPv6 address and do not start a port.
        if (c == ':' && !inside_brackets_) {
          if (buffer_.empty()) return fail(kEmptyHost);
          QV_TRY(url_.host_, parse_host(buffer_, special_));
          buffer_.clear();
          state_ = State::Port;
        } else if (ends_authority(c)) {
          // Lets the path state see the delimiter, or the end, again.
          --pos_;
          if (special_ && buffer_.empty()) return fail(kEmptyHost);
          QV_TRY(url_.host_, parse_host(buffer_, special_));
          buffer_.clear();
          state_ = State::PathStart;
        } else {
          if (c == '[') inside_brackets_ = true;
          if (c == ']') inside_brackets_ = false;
          buffer_ += static_cast<char>(c);
        }
        return ok();

      case State::Port:
        if (is_digit(c)) {
          buffer_ += static_cast<char>(c);
          return ok();
        }
        if (!ends_authority(c)) return fail(kBadPort);
        if (!buffer_.empty()) {
          std::uint32_t port = 0;
          for (char d : buffer_) {
            port = port * 10 + static_cast<std::uint32_t>(d - '0');
            // Checked after each digit, so the sum cannot overflow on a long input; leading zeros
            // are harmless and "0080" is 80.
            if (port > 65535) return fail(kBadPort);
          }
          if (port != default_port(url_.scheme_)) url_.port_ = static_cast<std::uint16_t>(port);
          buffer_.clear();
        }
        state_ = State::PathStart;
        --pos_;
        return ok();

      case State::File:
        url_.host_ = UrlEmptyHost{};
        slash_or_path(c, State::FileSlash);
        return ok();

      case State::FileSlash:
        slash_or_path(c, State::FileHost);
        return ok();

      case State::FileHost:
        if (c != kEof && c != '/' && c != '\\' && c != '?' && c != '#') {
          buffer_ += static_cast<char>(c);
          return ok();
        }
        --pos_;
        if (is_windows_drive_letter(buffer_)) {
          // "file://C:/x" names a drive, not a host: the buffer becomes the first path segment.
          state_ = State::Path;
          return ok();
        }
        if (!buffer_.empty()) {
          QV_TRY(UrlHost host, parse_host(buffer_, true));
          const auto* domain = std::get_if<UrlDomain>(&host);
          if (domain != nullptr && domain->name == "localhost") host = UrlEmptyHost{};
          url_.host_ = std::move(host);
          buffer_.clear();
        }
        state_ = State::PathStart;
        return ok();

      case State::PathStart:
        if (special_) {
          state_ = State::Path;
          if (c != '/' && c != '\\') --pos_;
        } else if (!begin_query_or_fragment(c) && c != kEof) {
          state_ = State::Path;
          if (c != '/') --pos_;
        }
        return ok();

      case State::Path:
        if (c != kEof && !is_slash(c) && c != '?' && c != '#') {
          percent_encode(buffer_, c, kPathSet);
          return ok();
        }
        // The segment is finished before a query or fragment begins, since both leave the path
        // state for good.
        end_segment(is_slash(c));
        begin_query_or_fragment(c);
        return ok();

      case State::OpaquePath:
        // Slashes and dots have no meaning here; only "?" and "#" end the text.
        if (!begin_query_or_fragment(c) && c != kEof) {
          percent_encode(*url_.opaque_path_, c, kControlSet);
        }
        return ok();

      case State::Query:
        if (c == '#') {
          url_.fragment_ = "";
          state_ = State::Fragment;
        } else if (c != kEof) {
          // Special schemes also encode the apostrophe. A further "?" is kept as part of the
          // query.
          percent_encode(*url_.query_, c, special_ ? kSpecialQuerySet : kQuerySet);
        }
        return ok();

      case State::Fragment:
        if (c != kEof) percent_encode(*url_.fragment_, c, kFragmentSet);
        return ok();
    }
    return ok();
  }

  // "?" begins the query and "#" the fragment, each empty so far: true when `c` was one.
  bool begin_query_or_fragment(int c) {
    if (c == '?') {
      url_.query_ = "";
      state_ = State::Query;
      return true;
    }
    if (c == '#') {
      url_.fragment_ = "";
      state_ = State::Fragment;
      return true;
    }
    return false;
  }

  // A slash of either kind leads on to `next`; anything else is the path's first character,
  // read again in the path state.
  void slash_or_path(int c, State next) {
    if (c == '/' || c == '\\') {
      state_ = next;
    } else {
      state_ = State::Path;
      --pos_;
    }
  }

  // A segment has ended at a slash (more path follows) or at the end of the path.
  void end_segment(bool at_slash) {
    auto& segments = url_.path_segments_;
    if (is_double_dot(buffer_)) {
      // A drive letter is the root of a file path: ".." does not climb above it.
      const bool at_drive_root =
          url_.scheme_ == "file" && segments.size() == 1 && is_normalized_drive_letter(segments[0]);
      // ".." at the root removes nothing: "/../a" is "/a".
      if (!segments.empty() && !at_drive_root) segments.pop_back();
      // The empty segment gives the path its closing slash, so "/a/b/.." becomes "/a/". When a
      // slash follows, the next segment does this instead.
      if (!at_slash) segments.emplace_back();
    } else if (is_single_dot(buffer_)) {
      if (!at_slash) segments.emplace_back();
    } else {
      // Only the first segment can be a drive; "C|" is stored as "C:", the form the drive root
      // test above recognizes.
      if (url_.scheme_ == "file" && segments.empty() && is_windows_drive_letter(buffer_)) {
        buffer_[1] = ':';
      }
      segments.push_back(std::move(buffer_));
    }
    // A dot segment leaves its text in the buffer and a moved string has no promised content, so
    // both cases need the clear.
    buffer_.clear();
  }

  std::string text_;
  // Signed, as the states move it back as well as forward.
  std::ptrdiff_t pos_ = 0;
  State state_ = State::SchemeStart;
  // The part being read; a state empties it before handing over, except for a file drive letter,
  // which the path state continues.
  std::string buffer_;
  bool special_ = false;
  bool at_sign_seen_ = false;
  // Stays set across several "@", so text after the first colon goes to the password.
  bool password_token_seen_ = false;
  bool inside_brackets_ = false;
  Url url_;
};

std::string serialize_host(const UrlHost& host) {
  if (const auto* domain = std::get_if<UrlDomain>(&host)) return domain->name;
  if (const auto* opaque = std::get_if<UrlOpaqueHost>(&host)) return opaque->text;
  if (const auto* v6 = std::get_if<UrlIpv6>(&host)) return "[" + serialize_ipv6(*v6) + "]";
  if (const auto* v4 = std::get_if<UrlIpv4>(&host)) {
    // The address is held with its first number in the top byte.
    return std::to_string(v4->address >> 24) + "." + std::to_string((v4->address >> 16) & 0xFF) +
           "." + std::to_string((v4->address >> 8) & 0xFF) + "." +
           std::to_string(v4->address & 0xFF);
  }
  return "";
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

std::string Url::path() const {
  if (opaque_path_) return *opaque_path_;
  std::string out;
  // An empty last segment shows as a closing slash: "a" and "" give "/a/". No segments give an
  // empty path.
  for (const auto& segment : path_segments_) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::serialize() const {
  std::string out = scheme_ + ":";
  if (host_) {
    out += "//";
    // A password without a user name is still written, as ":password@".
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) out += ":" + password_;
      out += '@';
    }
    out += serialize_host(*host_);
    if (port_) out += ":" + std::to_string(*port_);
  } else if (!opaque_path_ && path_segments_.size() > 1 && path_segments_[0].empty()) {
    // Without a host, a path starting "//" would be read back as an authority.
    out += "/.";
  }
  out += path();
  // Tests presence, not content, so an empty query or fragment keeps its mark.
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

Result<Url> parse_url(std::string_view text) { return UrlParser(clean_input(text)).parse(); }

}  // namespace qv
