// The message list's decisions, apart from its drawing: the row geometry, the author's colour,
// the day separators and their labels, the time line, the attachment's size and action, and
// what a click on a reaction chip sends. Pure functions, so they are checked without a window.
//
// Thread-safety: pure functions; the ServerState ones read it under the client's lock.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/public_key.h"
#include "model/entry.h"
#include "model/post.h"
#include "node/server_state.h"
#include "ui/shell/pane_geometry.h"

namespace qv {

// The local offset from UTC at an instant (Unix ms), in seconds.
using UtcOffset = std::function<std::int64_t(std::int64_t)>;

// "Load earlier" shows while the page is full: a shorter page is the whole channel.
bool shows_load_earlier(std::size_t posts, std::uint64_t page_size);

// Where the parts of one message row go in a list `width` wide.
struct RowGeometry {
  float left_column = 70;  // L: the text column starts here
  float avatar = 39;       // A
  float text_width = 0;    // T = W - L - 18
  float right_reserve = 31;  // R: 55 with the pin mark
  float name_width = 48;     // B = max(T - 76 - R, 48)
  int reaction_columns = 1;  // C
  int reaction_rows = 0;     // N
};
RowGeometry row_geometry(float width, bool pinned, std::size_t reaction_kinds);

// The row's height from its text's height and parts.
float message_row_height(const RowGeometry& geometry, float text_height, bool replies,
                         bool has_file);

// The colour each of REACTIONS draws in, on a chip and in the emoji picker.
inline constexpr std::array<Rgba, REACTIONS.size()> kReactionColours = {{
    {255, 199, 121, 255}, {247, 157, 196, 255}, {255, 199, 121, 255}, {255, 122, 141, 255},
    {98, 224, 180, 255},  {120, 190, 253, 255}, {255, 199, 121, 255}, {255, 199, 121, 255},
    {186, 169, 255, 255}, {255, 199, 121, 255}, {255, 199, 121, 255}, {120, 190, 253, 255},
}};

// The author's colour: accent violet for the owner, else the palette colour of the member's
// role with the lowest identifier, else the text colour.
Rgba author_colour(const ServerState& server, const PublicKey& author);

// The local calendar day of an instant, as days since 1970-01-01.
std::int64_t local_day(std::int64_t unix_ms, const UtcOffset& offset);
// "Today" for today's local date, else "%b %-d, %Y" ("Jan 5, 2027").
std::string day_label(std::int64_t post_ms, std::int64_t now_ms, const UtcOffset& offset);
// "%-I:%M %p" of the local time ("3:07 PM"), then "  ·  edited" when edited.
std::string time_line(std::int64_t post_ms, bool edited, const UtcOffset& offset);

// The attachment's size in KiB, any part of one counting as a whole.
std::uint64_t size_in_kib(std::uint64_t bytes);

enum class AttachmentAction : std::uint8_t { DownloadFromSender, SaveACopy };
// Save a copy once the file is stored at `stored` as a file (a directory there is not one).
AttachmentAction attachment_action(const std::filesystem::path& stored);
std::string_view attachment_action_name(AttachmentAction action);
// "Save a copy · 3 KiB".
std::string attachment_hover_text(AttachmentAction action, std::uint64_t bytes);

// What a click on the chip of `kind` sends: the own reaction is withdrawn, another is added.
EntryBody::Reaction chip_click(const Post& post, std::uint8_t kind, const PublicKey& self);

// The reply preview: the target's author name, three spaces, its text; "Original unavailable"
// when the target is missing, lies in another channel or was removed.
std::string reply_preview(const std::optional<Post>& target, std::uint64_t channel,
                          const ServerState& server);

}  // namespace qv
