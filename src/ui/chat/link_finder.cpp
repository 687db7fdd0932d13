/*
 * Turns the words of a text into addresses that can be opened. A word passes a fixed chain: quotes
 * and punctuation are trimmed, shape and length checked, misleading characters refused, unmatched
 * closing brackets dropped, and what remains is tried as a join link before the URL parser sees
 * it. collect_message_links owns the set of addresses found so far and hands it to find_links for
 * each word, which is how a repeat within one text is dropped.
 */
#include "ui/chat/link_finder.h"

#include <algorithm>
#include <variant>

#include "model/join_link.h"
#include "model/text_rules.h"
#include "url/url.h"

namespace qv {

namespace {

constexpr std::string_view kHttps = "https://";
constexpr std::string_view kHttp = "http://";
constexpr std::size_t kMaxLinkBytes = 2048;
constexpr std::size_t kMaxAddressBytes = 2048;  // a longer serialization is refused

bool leading_punctuation(char c) { return c == '"' || c == '\'' || c == '(' || c == '<' || c == '['; }

bool trailing_punctuation(char c) {
  return c == ',' || c == '.' || c == '!' || c == '"' || c == '\'' || c == ':' || c == ';' ||
         c == '>';
}

// The prefixes are compared byte for byte, so the scheme must be in lower case. The limit applies
// before unmatched closing brackets are trimmed.
bool shaped_like_a_link(std::string_view word) {
  const std::size_t length = word.size();
  if (length >= 8) {
    if (word.starts_with(kHttps) || word.starts_with(kHttp)) return length <= kMaxLinkBytes;
    return word.starts_with(kAppJoinPrefix) && length <= kMaxLinkBytes;
  }
  return word == kHttp;
}

// A backslash, or one of the controls that reorder text (U+202A to U+202E, U+2066 to U+2069),
// which could show a reader another address than the one a click opens.
bool hides_its_target(std::string_view word) {
  if (word.find('\\') != std::string_view::npos) return true;
  // Each of these controls takes three bytes in UTF-8, the first 0xE2; the bound keeps both
  // following bytes inside the word.
  for (std::size_t i = 0; i + 2 < word.size(); ++i) {
    if (static_cast<unsigned char>(word[i]) != 0xE2) continue;
    const auto b1 = static_cast<unsigned char>(word[i + 1]);
    const auto b2 = static_cast<unsigned char>(word[i + 2]);
    if (b1 == 0x80 && b2 >= 0xAA && b2 <= 0xAE) return true;  // U+202A..U+202E
    if (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9) return true;  // U+2066..U+2069
  }
  return false;
}

// Drops closing brackets that have no opening partner in the word, from its end only.
std::string_view trim_unbalanced_closers(std::string_view word) {
  const auto count = [&](char c) {
    return static_cast<long>(std::count(word.begin(), word.end(), c));
  };
  long excess_paren = std::max(0L, count(')') - count('('));
  long excess_bracket = std::max(0L, count(']') - count('['));
  while (!word.empty()) {
    if (word.back() == ')' && excess_paren > 0) {
      --excess_paren;
    } else if (word.back() == ']' && excess_bracket > 0) {
      --excess_bracket;
    } else {
      break;
    }
    word.remove_suffix(1);
  }
  return word;
}

bool has_host(const Url& url) {
  return url.host() && !std::holds_alternative<UrlEmptyHost>(*url.host());
}

}  // namespace

std::optional<MessageLink> find_links(std::set<std::string>& found, std::string_view word) {
  while (!word.empty() && leading_punctuation(word.front())) word.remove_prefix(1);
  while (!word.empty() && trailing_punctuation(word.back())) word.remove_suffix(1);
  if (word.empty() || !shaped_like_a_link(word) || hides_its_target(word)) return std::nullopt;
  word = trim_unbalanced_closers(word);
  if (word.empty()) return std::nullopt;

  if (word.size() <= kMaxJoinLinkBytes && strip_join_prefix(word)) {
    if (!found.emplace(word).second) return std::nullopt;
    return MessageLink{std::string(word), "Quorveline", true};
  }

  auto url = parse_url(word);
  if (!url || !url->username().empty() || !url->password().empty() || !has_host(*url)) {
    return std::nullopt;
  }
  std::string address = url->serialize();
  // Percent-encoding can turn one byte into three, so an address may outgrow the word that passed
  // the earlier limit.
  if (address.size() > kMaxAddressBytes) return std::nullopt;
  // Compared as serialized, so two spellings of one address, such as a host in capitals and in
  // small letters, count once.
  if (found.contains(address)) return std::nullopt;
  found.insert(address);
  return MessageLink{std::move(address), serialize_host(*url->host()), false};
}

std::vector<MessageLink> collect_message_links(std::string_view text) {
  std::vector<MessageLink> links;
  std::set<std::string> found;
  std::size_t i = 0;
  // next_word must move i forward, or this loop would not end. Refused and repeated words don't
  // count towards the limit.
  while (i < text.size() && links.size() < kMaxMessageLinks) {
    const std::string_view word = next_word(text, i);
    if (word.empty()) continue;
    if (auto link = find_links(found, word)) {
      links.push_back(std::move(*link));
    }
  }
  return links;
}

}  // namespace qv
