// The link finder: which words of a message are links, an ordinary web address (http or
// https) or a join link of ours, and the first five distinct links of a whole message text.
//
// Message texts are plain text; links are found when a text is laid out for display or its
// actions are offered. Each word is trimmed of the punctuation that usually surrounds a link in
// prose (quotes, brackets, a closing full stop), refused when it could hide its real target
// (backslashes, bidirectional controls, a user name or password), and otherwise read as a join
// link or by the browser's own URL rules (url/url.h).
//
// Thread-safety: pure functions.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct MessageLink {
  // A join link: the word as trimmed. A web link: the address as the URL parser writes it.
  std::string url;
  // A web link: its host as the parser writes it. A join link: "Quorveline".
  std::string label;
  bool join = false;
  friend bool operator==(const MessageLink&, const MessageLink&) = default;
};

inline constexpr std::size_t kMaxMessageLinks = 5;

// The link in one white-space-free `word`, or none. `found` holds the addresses already found
// in the same text: a word whose address is among them gives none; a new one is added.
std::optional<MessageLink> find_links(std::set<std::string>& found, std::string_view word);

// The links of `text`, split at Unicode white space, in text order: at most five, each address
// once.
std::vector<MessageLink> collect_message_links(std::string_view text);

}  // namespace qv
