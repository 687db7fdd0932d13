// The text channel view's and the composer's decisions, apart from their drawing: the delivery
// line, the typing line, the composer's height and send button, where an emoji goes, and which
// greeting an empty channel shows. Pure functions, checked without a window.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/community.h"
#include "node/posting.h"

namespace qv {

// --- Delivery line -------------------------------------------------------------------------

// What the node says about the open channel's delivery.
struct DeliveryFacts {
  bool awaiting_receipt = false;  // a message of this channel waits for its mailbox receipt
  bool attachment = false;
  DeliveryRoute route = DeliveryRoute::None;
  bool mailbox_tracked = false;  // the node keeps a mailbox status for the server
  bool mailbox_full = false;
  bool needs_key_refresh = false;
  bool mailbox_ready = false;
  bool mailbox_error = false;
};

struct DeliveryLine {
  std::string_view text;
  Rgba colour;
  std::uint16_t icon = 0;
  std::string_view button;  // empty: none
};

// The first row of the delivery table that applies.
DeliveryLine delivery_line(const DeliveryFacts& facts);

// --- Typing line ---------------------------------------------------------------------------

// "Ann is typing…", "Ann and Bob are typing…"; empty without names.
std::string typing_sentence(const std::vector<std::string>& names);

// --- Composer ------------------------------------------------------------------------------

// The composer's height in a view `view_height` high whose draft is `draft_height` high (0:
// none shown).
float composer_height(float view_height, float draft_height);

struct SendButton {
  bool allowed = false;  // a submit sends
  bool lit = false;      // drawn in the accent fill
  std::uint16_t icon = 0;
  std::string_view hover;
};
SendButton send_button(bool waiting, DeliveryRoute route, bool attachment, bool editing,
                       bool trimmed_empty);

// Appends `emoji` at the end of `draft` unless that would take it past `limit` code points;
// true when it was appended.
bool append_emoji(std::string& draft, std::string_view emoji, std::size_t limit);

// The draft with leading and trailing Unicode white space removed.
std::string trimmed(std::string_view text);
// Whether trimmed(text) is empty, without building it (the composer asks every frame).
bool trimmed_empty(std::string_view text);

// --- Greeting ------------------------------------------------------------------------------

// The owner alone in the server, looking at its first channel.
bool fresh_server(std::size_t members, bool own_server, bool first_channel);
// "Welcome to {server}" for a fresh server, else "#{channel}", written into `buffer` (cut to
// fit) so that a frame allocates nothing.
std::string_view greeting_title(bool fresh, std::string_view server, std::string_view channel,
                                std::span<char> buffer);
// The server's promise for a fresh one, else the topic, else "This is the beginning of #{}."
// (in `buffer`).
std::string_view greeting_subtitle(bool fresh, std::string_view topic, std::string_view channel,
                                   std::span<char> buffer);
// The cards show only for a fresh server in an area taller than 417 points.
bool greeting_tall(bool fresh, float area_height);

}  // namespace qv
