/*
 * Computes what the message list shows and sends, without drawing anything. Times pass through the
 * caller's UTC offset and floor to a calendar day, which both the separators and the clock line
 * build on. row_geometry and message_row_height work as a pair: the first fixes columns and
 * reaction rows, the second turns them into the height the list reserves.
 */
#include "ui/chat/message_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "model/community.h"
#include "platform/local_time.h"
#include "ui/style/theme.h"

namespace qv {

namespace {

constexpr std::int64_t kDayMs = 86'400'000;

// C++ division rounds towards zero, which would put the last millisecond of 1969 on day 0.
// Rounding down gives floor_div(-1, kDayMs) = -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::int64_t local_ms(std::int64_t unix_ms, const UtcOffset& offset) {
  // The offset is asked for at the instant itself, so a post from before a daylight saving change
  // keeps the hour it had then.
  return unix_ms + offset(unix_ms) * 1000;
}

}  // namespace

bool shows_load_earlier(std::size_t posts, std::uint64_t page_size) {
  return page_size > 0 && posts >= page_size;
}

// Width 400, no pin, 6 kinds: the text gets 400 - 70 - 18 = 312, the name 312 - 76 - 31 = 205, the
// chips floor(308 / 54) = 5 columns and so 2 rows.
RowGeometry row_geometry(float width, bool pinned, std::size_t reaction_kinds) {
  RowGeometry g;
  const bool wide = width >= 385;
  g.left_column = wide ? 70 : 56;
  g.avatar = wide ? 39 : 33;
  g.text_width = width - g.left_column - 18;
  g.right_reserve = pinned ? 55 : 31;
  g.name_width = std::max(g.text_width - 76 - g.right_reserve, 48.0f);
  // At least one column even in a very narrow list, since the rows below and the chip placement
  // divide by this number.
  g.reaction_columns = std::max(1, static_cast<int>(std::floor((g.text_width - 4) / 54)));
  g.reaction_rows = static_cast<int>((reaction_kinds + static_cast<std::size_t>(g.reaction_columns) - 1) /
                                     static_cast<std::size_t>(g.reaction_columns));
  return g;
}

float message_row_height(const RowGeometry& geometry, float text_height, bool replies,
                         bool has_file) {
  return text_height + 46 + (replies ? 24.0f : 0.0f) + 31.0f * static_cast<float>(geometry.reaction_rows) +
         (has_file ? 49.0f : 0.0f);
}

Rgba author_colour(const ServerState& server, const PublicKey& author) {
  const Policy& policy = server.policy.policy;
  if (author == policy.owner) return colour::kAccent;
  const auto member = policy.members.find(author);
  if (member != policy.members.end()) {
    for (std::uint64_t role : member->second.roles) {  // ascending: the lowest first
      const auto found = policy.roles.find(role);
      // A role missing from the policy is passed over for the next one. The remainder wraps the
      // colour number: 9 takes palette entry 2.
      if (found != policy.roles.end()) return kColourPalette[found->second.colour % 7];
    }
  }
  return colour::kText;
}

std::int64_t local_day(std::int64_t unix_ms, const UtcOffset& offset) {
  return floor_div(local_ms(unix_ms, offset), kDayMs);
}

std::string day_label(std::int64_t post_ms, std::int64_t now_ms, const UtcOffset& offset) {
  const std::int64_t day = local_day(post_ms, offset);
  if (day == local_day(now_ms, offset)) return "Today";
  return format_date(date_from_days(day), "%b %-d, %Y");
}

std::string time_line(std::int64_t post_ms, bool edited, const UtcOffset& offset) {
  // local_day rounds down, so this is never negative. For 15:07 it gives 907 minutes, hour 15 and
  // minute 7, shown as "3:07 PM"; hours 0 and 12 both show as 12.
  const std::int64_t into_day = local_ms(post_ms, offset) - local_day(post_ms, offset) * kDayMs;
  const auto minutes = static_cast<int>(into_day / 60'000);
  const int hour = minutes / 60, minute = minutes % 60;
  const int twelve = hour % 12 == 0 ? 12 : hour % 12;
  char text[48];
  std::snprintf(text, sizeof text, "%d:%02d %s%s", twelve, minute, hour < 12 ? "AM" : "PM",
                edited ? "  \u00B7  edited" : "");
  return text;
}

// Dividing before rounding up avoids the overflow that adding 1023 first could cause near the
// maximum. 1025 bytes give 2.
std::uint64_t size_in_kib(std::uint64_t bytes) { return bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0); }

AttachmentAction attachment_action(const std::filesystem::path& stored) {
  std::error_code error;
  // The error_code form reports failure without throwing; a path that can't be examined counts as
  // not stored.
  const auto status = std::filesystem::status(stored, error);
  if (error || !std::filesystem::exists(status) || std::filesystem::is_directory(status)) {
    return AttachmentAction::DownloadFromSender;
  }
  return AttachmentAction::SaveACopy;
}

std::string_view attachment_action_name(AttachmentAction action) {
  return action == AttachmentAction::SaveACopy ? "Save a copy" : "Download from sender";
}

std::string attachment_hover_text(AttachmentAction action, std::uint64_t bytes) {
  std::string text(attachment_action_name(action));
  text += " \u00B7 ";
  text += std::to_string(size_in_kib(bytes));
  text += " KiB";
  return text;
}

EntryBody::Reaction chip_click(const Post& post, std::uint8_t kind, const PublicKey& self) {
  const auto found = post.reactions.find(kind);
  const bool own = found != post.reactions.end() && found->second.contains(self);
  // The last field is true to add the reaction and false to withdraw it.
  return EntryBody::Reaction{post.id, kind, !own};
}

std::string reply_preview(const std::optional<Post>& target, std::uint64_t channel,
                          const ServerState& server) {
  if (!target || target->channel_id != channel || target->deleted) return "Original unavailable";
  return server.member_name(target->author) + "   " + target->text;
}

}  // namespace qv
