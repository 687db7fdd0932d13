/*
 * Turns facts about a text channel into the words, icons, colours and sizes its view shows. The
 * functions keep no state and do not call one another, so a caller passes results along itself,
 * such as the fresh flag that the greeting functions expect. Returned views point at literals, at
 * the caller's strings or at the caller's buffer, and must not outlive them.
 */
#include "ui/chat/view_rules.h"

#include <algorithm>
#include <cstdio>

#include "encoding/utf8.h"
#include "model/text_rules.h"
#include "ui/style/theme.h"

namespace qv {

// The first match returns, so the order of the tests decides: a mailbox that is both full and
// ready is reported as full.
DeliveryLine delivery_line(const DeliveryFacts& f) {
  const bool direct = f.route == DeliveryRoute::Direct;
  if (f.awaiting_receipt) return {"Waiting for mailbox receipt\u2026", colour::kAccent, 628, ""};
  // Agrees with send_button, which refuses an attachment on the MailboxOnly route.
  if (f.attachment && !direct) return {"Files need a member online", colour::kWarning, 1643, ""};
  if (!f.mailbox_tracked) return {"Reconnect to the owner", colour::kWarning, 1376, "Details"};
  if (f.route == DeliveryRoute::MailboxOnly) {
    return {"Encrypted offline delivery", colour::kSuccess, 1376, "Mailbox"};
  }
  if (f.mailbox_full) {
    return {direct ? "Direct \u00B7 mailbox full" : "Channel mailbox full", colour::kWarning, 1386,
            "Details"};
  }
  if (f.needs_key_refresh) {
    return {direct ? "Direct \u00B7 will retry mailbox" : "Reconnect for access", colour::kWarning,
            1376, "Details"};
  }
  if (f.mailbox_ready) return {"Direct + encrypted mailbox", colour::kSuccess, 1376, "Details"};
  if (direct) return {"Direct \u00B7 will retry mailbox", colour::kWarning, 1386, "Details"};
  // Only a route that is neither Direct nor MailboxOnly gets here, with a tracked mailbox that is
  // not ready.
  return {f.mailbox_error ? "Mailbox unavailable" : "Connecting to mailbox\u2026", colour::kWarning,
          1386, "Details"};
}

std::string typing_sentence(const std::vector<std::string>& names) {
  if (names.empty()) return {};
  std::string sentence;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Three names read "Ann and Bob and Cy are typing…"; no commas are used.
    if (i > 0) sentence += " and ";
    sentence += names[i];
  }
  sentence += names.size() == 1 ? " is typing\u2026" : " are typing\u2026";
  return sentence;
}

float composer_height(float view_height, float draft_height) {
  const float wanted = draft_height > 0 ? draft_height + 24 : 24;
  // The cap itself never drops below 51, so a tiny view still gets a usable row. A view 300 high
  // caps at 114, so a draft of 40 gets 64; a view 600 high would give 228 and is held to 133.
  const float maximum = std::clamp(0.38f * view_height, 51.0f, 133.0f);
  return std::min(maximum, std::max(51.0f, wanted));
}

SendButton send_button(bool waiting, DeliveryRoute route, bool attachment, bool editing,
                       bool trimmed_empty) {
  SendButton b;
  b.allowed = !waiting && (route == DeliveryRoute::Direct ||
                           (route == DeliveryRoute::MailboxOnly && !attachment));
  // An attachment alone lights the button. An empty draft leaves it unlit although allowed stays
  // true.
  b.lit = b.allowed && (!trimmed_empty || attachment);
  b.icon = waiting ? 628 : editing ? 459 : 1899;
  // Waiting is tested first because it also clears allowed, and the later texts would then give
  // the wrong reason.
  b.hover = waiting      ? "Waiting for confirmation"
            : b.allowed  ? "Send with Enter \u00B7 New line with Shift+Enter"
            : attachment ? "File sharing needs a member online"
                         : "Another member with access must be online unless the mailbox is connected";
  return b;
}

bool append_emoji(std::string& draft, std::string_view emoji, std::size_t limit) {
  // Counts code points, not bytes, and takes the emoji whole or not at all: with a limit of 10, a
  // draft of 9 refuses an emoji of 2 code points and stays as it was.
  if (scalar_count(draft) + scalar_count(emoji) > limit) return false;
  draft += emoji;
  return true;
}

bool trimmed_empty(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    if (!is_white_space(next_scalar(text, at))) return false;
  }
  return true;
}

std::string trimmed(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    // A separate probe keeps begin on the first scalar that is not white space instead of past it.
    std::size_t probe = begin;
    if (!is_white_space(next_scalar(text, probe))) break;
    begin = probe;
  }
  // One forward pass, as scalars vary in length; last marks the end of the latest non-white
  // scalar, so inner spaces survive. "  a b " gives begin 2 and last 5, hence "a b".
  std::size_t end = begin, last = begin;
  while (end < text.size()) {
    std::size_t probe = end;
    const bool white = is_white_space(next_scalar(text, probe));
    end = probe;
    if (!white) last = end;
  }
  return std::string(text.substr(begin, last - begin));
}

bool fresh_server(std::size_t members, bool own_server, bool first_channel) {
  return members == 1 && own_server && first_channel;
}

std::string_view greeting_title(bool fresh, std::string_view server, std::string_view channel,
                                std::span<char> buffer) {
  // The precision argument bounds the read, since a string_view need not end in a null.
  const int n = fresh ? std::snprintf(buffer.data(), buffer.size(), "Welcome to %.*s",
                                      static_cast<int>(server.size()), server.data())
                      : std::snprintf(buffer.data(), buffer.size(), "#%.*s",
                                      static_cast<int>(channel.size()), channel.data());
  // snprintf returns the length it wanted, or a negative value on error, hence both bounds.
  // "#general" in 8 bytes returns 8 but yields the 7 characters that fit. The buffer must hold at
  // least one byte, or size() - 1 wraps.
  return {buffer.data(), std::min(static_cast<std::size_t>(std::max(n, 0)), buffer.size() - 1)};
}

std::string_view greeting_subtitle(bool fresh, std::string_view topic, std::string_view channel,
                                   std::span<char> buffer) {
  if (fresh) return "Your private place to chat, call and share your screen.";
  if (!topic.empty()) return topic;
  const int n = std::snprintf(buffer.data(), buffer.size(), "This is the beginning of #%.*s.",
                              static_cast<int>(channel.size()), channel.data());
  return {buffer.data(), std::min(static_cast<std::size_t>(std::max(n, 0)), buffer.size() - 1)};
}

bool greeting_tall(bool fresh, float area_height) { return fresh && area_height > 417; }

}  // namespace qv
