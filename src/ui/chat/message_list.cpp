/*
 * Draws a page of posts as rows in an ImGui scroll area and turns clicks into dialogs or calls on
 * the node. refresh_chat_cache should run before show_message_list in a frame: it renews the reply
 * previews and attachment states and, when the page or store changed, marks the layout stale. The
 * list then measures heights, names, times and separators once and hands each post to message_row,
 * which places its parts by the shared row geometry. What a row draws has to add up to the height
 * message_row_height reserved for it.
 */
#include "ui/chat/message_list.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "imgui.h"
#include "model/entry.h"
#include "model/now.h"
#include "store/attachments.h"
#include "store/channel_log.h"
#include "ui/chat/message_rules.h"
#include "ui/mod/app.h"
#include "ui/panels/panel_paint.h"
#include "ui/shell/modal_host.h"
#include "ui/style/fonts.h"
#include "ui/style/theme.h"
#include "ui/system/file_dialog.h"
#include "ui/system/process.h"
#include "ui/system/save_file_copy.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/clipped_text.h"
#include "ui/widgets/colour.h"
#include "ui/widgets/painting.h"
#include "ui/widgets/row_builders.h"
#include "ui/widgets/text_editing.h"
#include "ui/widgets/text_editor.h"

namespace qv {

namespace {

constexpr float kTextSize = 15.5f;
constexpr Rgba kRowHover{26, 27, 38, 172};  // premultiplied
constexpr Rgba kBlue{120, 190, 253, 255};

ImDrawList& draw_list() { return *ImGui::GetWindowDrawList(); }

// The member is found either as a signed contact card or as a Member, and the avatar sits in a
// different place in each. A key that is not found gets avatar 0.
std::uint8_t author_avatar(const ServerState& server, const PublicKey& key) {
  const auto found = server.find_member(key);
  if (!found) return 0;
  if (const auto* card = std::get_if<const SignedContactCard*>(&*found)) {
    return (*card)->card.profile.avatar_index;
  }
  return std::get<const Member*>(*found)->profile.avatar_index;
}

// The height the selectable label takes: its own wrapping, at the baked size it draws with.
float text_height(std::string_view text, float width) {
  // message_row draws no label for an empty text, so it must take no height here either.
  if (text.empty()) return 0;
  ImFont* font = font_regular(kTextSize);
  const float size = font->FontSize;
  // Kept between calls, so measuring a whole page reuses one buffer.
  static thread_local std::vector<WrappedLine> lines;
  wrap_text_into(lines, text, std::max(width, 10.0f), [&](std::string_view run) {
    // FLT_MAX with a wrap width of 0 makes ImGui measure the run as a single line; the breaking is
    // left to wrap_text_into.
    return font->CalcTextSizeA(size, FLT_MAX, 0, run.data(), run.data() + run.size()).x;
  });
  return size * static_cast<float>(std::max<std::size_t>(lines.size(), 1));
}

void open_author(App& app, Node& node, const ServerState& server, const PublicKey& author) {
  if (!server.find_member(author)) return;
  if (author == node.device_public_key()) {
    app.modal = profile_dialog_from_node(node);
    return;
  }
  // find_member can know an author who has no entry in the policy's member table; the dialog then
  // opens with an empty set of roles.
  const auto& members = server.policy.policy.members;
  const auto member = members.find(author);
  app.modal = Modal{ModalKind::MemberProfile,
                    MemberProfileForm{author, member != members.end() ? member->second.roles
                                                                      : std::set<std::uint64_t>{}},
                    false};
}

void day_separator(float x0, float x1, std::string_view label) {
  const Box row = full_width_row(37);
  const float c = (x0 + x1) / 2, m = (row.y0 + row.y1) / 2;
  ImDrawList& draw = draw_list();
  // The two lines stop 71 short of the centre on either side, which leaves a gap of 142 for the
  // label.
  draw.AddLine(ImVec2(x0 + 22, m), ImVec2(c - 71, m), packed_rgba(colour::kLine), 1);
  draw.AddLine(ImVec2(c + 71, m), ImVec2(x1 - 22, m), packed_rgba(colour::kLine), 1);
  text_centred(font_medium(12), 12, c, m, label, colour::kMutedText);
}

void attachment_box(App& app, Node& node, const Post& post, const FileOffer& offer, float x,
                    float y, float width) {
  // The box is 42 high and starts 3 below y, so it ends at y + 45, inside the 49 that message_row
  // adds for a file.
  const Box box{x, y + 3, x + std::min(width, 360.0f), y + 45};
  const float m = (box.y0 + box.y1) / 2;
  const Hit h = hit_area("attachment", box);
  ImDrawList& draw = draw_list();
  fill_rounded_rect(draw, box, 9, h.hovered ? colour::kWidgetHover : colour::kWidget);
  paint_icon(box.x0 + 20, m, 863, 17, kBlue);
  paint_clipped_text(draw, {box.x0 + 37, box.y0, box.x0 + 37 + std::max(box.width() - 86, 0.0f), box.y1},
                     offer.name, font_medium(14), 14, colour::kSoftText);
  // While a download runs, its percentage takes the place of the action icon, and the early return
  // means a click on the box does nothing until it ends.
  if (const auto progress = node.download_progress(post.id)) {
    char percent[16];
    std::snprintf(percent, sizeof percent, "%d%%",
                  static_cast<int>(std::clamp(*progress, 0.0f, 1.0f) * 100));
    text_right(font_bold(13), 13, box.x1 - 8, m, percent, colour::kAccent);
    return;
  }
  // A post with no cached state is offered as a download. The states come from refresh_chat_cache,
  // so drawing does not touch the disk.
  const auto cached = app.chat_cache.attachments.find(post.id);
  const AttachmentAction action = cached != app.chat_cache.attachments.end()
                                      ? cached->second
                                      : AttachmentAction::DownloadFromSender;
  paint_icon(box.x1 - 20, m, action == AttachmentAction::SaveACopy ? 1852 : 798, 16,
             colour::kAccent);
  if (h.hovered) hover_text(attachment_hover_text(action, offer.size));
  if (!h.clicked) return;
  if (action == AttachmentAction::DownloadFromSender) {
    if (Status started = node.download_file(app.open_server, post.id); !started) {
      app.notify_owned(std::move(started.error().message));
    }
    return;
  }
  // A failed copy is told on the next frame, which the thread asks for.
  start_save_file_copy(app.file_dialog(), offer.name,
                       attachment_path(app.profile_folder, offer.hash),
                       [notices = app.chat_cache.notices,
                        repaint = app.repaint_handle()](std::string notice) {
                         // The callback holds the notices and the repaint handle by value and uses
                         // neither App nor the post, so it can run after this frame has ended. The
                         // notice is stored before the repaint is requested, so that the requested
                         // frame finds it.
                         notices->put(std::move(notice));
                         if (repaint) repaint->request_repaint();
                       });
}

void reaction_chips(App& app, Node& node, const ServerState& server, const Post& post,
                    const RowGeometry& g, float x, float y) {
  const PublicKey& self = node.device_public_key();
  int i = 0;
  for (const auto& [kind, keys] : post.reactions) {
    // The same test as the count in message_row. If the two differed, the chips would need more or
    // fewer rows than the row's height allows for.
    if (kind >= REACTIONS.size() || keys.empty()) continue;  // outside the table: not shown
    // i counts the chips shown, not the kinds stored, so a skipped kind leaves no gap. With 4
    // columns the sixth chip has i = 5 and goes to column 1, row 1: 54 to the right and 31 down.
    const int column = i % g.reaction_columns, row = i / g.reaction_columns;
    ++i;
    const Box chip{x + 54.0f * static_cast<float>(column), y + 31.0f * static_cast<float>(row),
                   x + 54.0f * static_cast<float>(column) + 50, y + 31.0f * static_cast<float>(row) + 26};
    const bool own = keys.contains(self);
    // The chips of a post all use the name "chip"; the pushed kind keeps their ImGui identifiers
    // apart.
    ImGui::PushID(kind);
    const Hit h = hit_area("chip", chip);
    ImGui::PopID();
    ImDrawList& draw = draw_list();
    fill_rounded_rect(draw, chip, 8, own ? colour::kChosen : colour::kWidget);
    if (own) outline_rounded_rect(draw, chip, 8, colour::kHoverOutline);
    const float cx = (chip.x0 + chip.x1) / 2, m = (chip.y0 + chip.y1) / 2;
    text_centred(font_regular(17), 17, cx - 8, m, REACTIONS[kind], kReactionColours[kind]);
    char count[16];
    std::snprintf(count, sizeof count, "%zu", keys.size());
    text_centred(font_medium(12), 12, cx + 10, m, count, own ? colour::kAccent : colour::kText);
    if (h.hovered) {
      std::string names;
      for (const PublicKey& key : keys) {
        if (!names.empty()) names += ", ";
        names += server.member_name(key);
      }
      hover_text(names);
    }
    if (h.clicked) {
      // chip_click decides from the post as drawn whether this adds or withdraws the user's
      // reaction. The chip itself is not altered here; it changes once the post's reactions do.
      auto sent = node.submit_post(app.open_server, post.channel_id,
                                   EntryBody{chip_click(post, kind, self)});
      if (!sent) app.notify_owned(std::move(sent.error().message));
    }
  }
}

void message_row(App& app, Node& node, const ServerState& server, const Post& post, float width,
                 float h, const std::string& name, const std::string& time) {
  std::size_t kinds = 0;
  // Counts the kinds that get a chip: those inside the REACTIONS table with at least one key.
  for (const auto& [kind, keys] : post.reactions) kinds += kind < REACTIONS.size() && !keys.empty();
  const RowGeometry g = row_geometry(width, post.pinned, kinds);
  const float row_height = message_row_height(g, h, post.reply_to.has_value(), post.file.has_value());
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const Box row{origin.x, origin.y, origin.x + width, origin.y + row_height};
  // The full height is reserved before the visibility test, so a row out of view still counts
  // towards the scroll range and skipping its drawing moves nothing.
  ImGui::Dummy(ImVec2(std::max(width, 1.0f), row_height));
  if (!ImGui::IsRectVisible(ImVec2(row.x0, row.y0), ImVec2(row.x1, row.y1))) return;

  const char* id = reinterpret_cast<const char*>(post.id.data());
  ImGui::PushID("post");
  // The raw bytes of the post's identifier scope the row's widgets, so "author", "attachment" and
  // the rest stay distinct between posts, and keep their identity when earlier posts are loaded
  // above.
  ImGui::PushID(id, id + post.id.size());
  // Taken after the reserved space, so it is where the next row starts. Drawing the text moves the
  // cursor back into this row, and the end of the function restores this position.
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  // ChildWindows lets the row count as hovered while the pointer is over a child window of the
  // list.
  const bool hovered = ImGui::IsMouseHoveringRect(ImVec2(row.x0, row.y0), ImVec2(row.x1, row.y1)) &&
                       ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows);
  ImDrawList& draw = draw_list();
  if (hovered) fill_rounded_rect(draw, row, 0, straight_from_premultiplied(kRowHover));

  const float t = row.y0, xt = row.x0 + g.left_column, r = row.x1;
  avatar(app.textures.avatars, author_avatar(server, post.author), xt - 27, t + 28, g.avatar,
         std::nullopt);
  if (hit_area("author", {xt - 46, t + 9, xt - 8, t + 47}).clicked) {
    open_author(app, node, server, post.author);
  }

  ImFont* bold = font_bold(kTextSize);
  // The name is measured so that the time can follow 10 after its actual end; a name wider than
  // its column counts as the column's width, where it is clipped.
  const float name_width =
      std::min(bold->CalcTextSizeA(kTextSize, FLT_MAX, 0, name.data(), name.data() + name.size()).x,
               g.name_width);
  paint_clipped_text(draw, {xt, t + 9, xt + g.name_width, t + 29}, name, bold, kTextSize,
                     author_colour(server, post.author));
  // The time gets what the name and the right-hand marks leave. With a text width of 400, a name
  // of 90 and a reserve of 31, it is clipped at 279.
  const float time_x = xt + name_width + 10;
  paint_clipped_text(draw,
                     {time_x, t + 9, time_x + std::max(g.text_width - name_width - g.right_reserve, 0.0f), t + 29},
                     time, font_regular(12), 12,
                     colour::kMutedText);

  if (post.pinned) paint_icon(r - 48, t + 19, 1714, 13, colour::kWarning);
  if (icon_button(r - 22, t + 21, 29, 829, "Message actions",
                  hovered ? colour::kText : colour::kFaintText)) {
    app.modal = message_dialog(post);
  }

  // y walks down the row: 33 for the header, 24 for a reply, h for the text, 49 for a file.
  // message_row_height adds the same steps with 46 as its fixed part, so 13 stay free at the
  // bottom. Change a step here and it must change there too.
  float y = t + 33;
  if (post.reply_to) {
    const auto preview = app.chat_cache.reply_previews.find(post.id);
    const std::string_view text = preview != app.chat_cache.reply_previews.end()
                                      ? std::string_view(preview->second)
                                      : std::string_view("Original unavailable");
    paint_icon(xt + 7, y + 9, 1810, 14, colour::kMutedText);
    paint_clipped_text(draw, {xt + 21, y - 2, xt + 21 + std::max(g.text_width - 20, 0.0f), y + 20},
                       text, font_medium(13), 13, colour::kMutedText);
    y += 24;
  }
  if (!post.text.empty()) {
    ImGui::SetCursorScreenPos(ImVec2(xt, y));
    ImGui::PushFont(font_regular(kTextSize));
    ImGui::PushStyleColor(ImGuiCol_Text, packed_rgba(colour::kSoftText));
    wrapping_selectable_label("selectable", post.text, std::max(g.text_width, 10.0f));
    ImGui::PopStyleColor();
    ImGui::PopFont();
    // IsItemHovered asks about the item submitted last, so this test has to stay directly after
    // the label.
    if (ImGui::IsItemHovered() && ImGui::IsMouseReleased(ImGuiMouseButton_Right)) {
      app.modal = message_dialog(post);
    }
    y += h;
  }
  if (post.file) {
    attachment_box(app, node, post, *post.file, xt, y, g.text_width);
    y += 49;
  }
  // Chips start 5 below y, are 26 high and 31 apart, so n rows of them end at y + 31n, the amount
  // the row's height sets aside.
  if (kinds > 0) reaction_chips(app, node, server, post, g, xt, y + 5);
  ImGui::SetCursorScreenPos(cursor);
  ImGui::PopID();
  ImGui::PopID();
}

}  // namespace

// Cheap when nothing changed: it compares the page key, the store's change counter, the number of
// running downloads and the reply target with the values kept from last time, and reads the store
// or the disk just for the part that differs.
void refresh_chat_cache(App& app, Node& node, const ServerState& server) {
  ChatCache& cache = app.chat_cache;
  const std::size_t downloads = node.downloads().size();
  const bool page_changed =
      cache.page_key != app.view.page_key || cache.store_changes != app.store_reads.total_changes;
  if (page_changed) {
    cache.page_key = app.view.page_key;
    cache.store_changes = app.store_reads.total_changes;
    cache.reply_previews.clear();
    // Forgetting the target makes the composer's label below be read again, since a store change
    // may have edited the post or renamed its author.
    cache.reply_label_for.reset();
    // No real width is -1, so the next show_message_list lays the page out again even if the
    // window and the number of posts are the same.
    cache.layout_width = -1;
    // A kept place whose post is not on the new page (another channel opened) is dropped.
    if (cache.scroll_anchor &&
        std::none_of(app.view.channel_page.begin(), app.view.channel_page.end(),
                     [&](const Post& p) { return p.id == cache.scroll_anchor->first; })) {
      cache.scroll_anchor.reset();
    }
    for (const Post& post : app.view.channel_page) {
      if (!post.reply_to) continue;
      ++cache.store_reads;
      auto target = qv::post(node.store(), app.open_server, *post.reply_to);
      // A failed read and a post that is not there both become an empty target, which
      // reply_preview words as unavailable.
      cache.reply_previews[post.id] =
          reply_preview(target ? *target : std::nullopt, post.channel_id, server);
    }
  }
  // The stored state of a file can change without a change of page, when a download ends, so a
  // different number of running downloads also triggers the check.
  if (page_changed || cache.running_downloads != downloads) {
    cache.running_downloads = downloads;
    cache.attachments.clear();
    for (const Post& post : app.view.channel_page) {
      if (!post.file) continue;
      cache.attachments[post.id] =
          attachment_action(attachment_path(app.profile_folder, post.file->hash));
    }
  }
  if (app.view.reply_to && cache.reply_label_for != app.view.reply_to) {
    cache.reply_label_for = app.view.reply_to;
    ++cache.store_reads;
    auto target = qv::post(node.store(), app.open_server, *app.view.reply_to);
    // The first test is for a failed read, the second for a post that was not found; either gives
    // the plain "Reply".
    cache.reply_label = target && *target ? "Replying to " + server.member_name((*target)->author) +
                                                "   " + (*target)->text
                                          : "Reply";
  }
}

void show_message_list(const std::vector<Post>& page, App& app, Node& node,
                       const ServerState& server, bool scroll_to_bottom) {
  // Rows must touch: their heights are computed in full, and ImGui's own spacing between items
  // would add to them.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  const float width = ImGui::GetContentRegionAvail().x;
  const float x0 = ImGui::GetCursorScreenPos().x, x1 = x0 + width;
  ImGui::Dummy(ImVec2(1, 12));
  ChatCache& cache = app.chat_cache;
  if (shows_load_earlier(page.size(), app.view.page_size)) {
    const Box row = full_width_row(42);
    const float c = (row.x0 + row.x1) / 2, m = (row.y0 + row.y1) / 2;
    if (filled_button({c - 79, m - 17, c + 79, m + 17}, 119, "Load earlier", colour::kWidget,
                      colour::kText)) {
      // This asks for a longer page; the one being drawn stays as it is. The anchor remembers the
      // first post and its distance from the top of the window until the longer page arrives.
      app.view.page_size += kPageSizeStep;
      if (!page.empty()) {
        const float top = ImGui::GetCursorScreenPos().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
        cache.scroll_anchor = std::pair(page.front().id, top - ImGui::GetScrollY());
      }
    }
  }
  // Text heights and day separators are laid out once per page, width and day.
  const std::int64_t now = now_ms(node.clock());
  const std::int64_t today = local_day(now, local_utc_offset);
  // Today's date is part of the test because the "Today" label goes stale at midnight. The size
  // test keeps the four lists parallel to the page, as the drawing loop indexes them all with i.
  if (cache.layout_width != width || cache.layout_today != today ||
      cache.text_heights.size() != page.size()) {
    cache.layout_width = width;
    cache.layout_today = today;
    cache.text_heights.clear();
    cache.separators.clear();
    cache.names.clear();
    cache.times.clear();
    std::optional<std::int64_t> previous_day;
    for (const Post& post : page) {
      // The reaction count is passed as 0 because the text width does not depend on it.
      const RowGeometry g = row_geometry(width, post.pinned, 0);
      cache.text_heights.push_back(text_height(post.text, g.text_width));
      const std::int64_t day = local_day(post.time, local_utc_offset);
      // previous_day starts empty and an empty optional equals no day, so the first post always
      // gets a separator. An empty string means none is drawn.
      cache.separators.push_back(day != previous_day ? day_label(post.time, now, local_utc_offset)
                                                     : std::string());
      cache.names.push_back(server.member_name(post.author));
      cache.times.push_back(time_line(post.time, post.edited, local_utc_offset));
      previous_day = day;
    }
  }
  for (std::size_t i = 0; i < page.size(); ++i) {
    const Post& post = page[i];
    if (!cache.separators[i].empty()) day_separator(x0, x1, cache.separators[i]);
    // The button raises the view's page size at once, while page_key still carries the size the
    // page was read with. Waiting until both agree keeps the anchor from being spent on the old,
    // shorter page.
    if (cache.scroll_anchor && cache.scroll_anchor->first == post.id && page.size() > 0 &&
        app.view.page_key && app.view.page_key->page_size == app.view.page_size) {
      // The longer page is on screen: keep the post that was at the top where it stood.
      const float y = ImGui::GetCursorScreenPos().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
      // If the post stood 60 below the window's top and now lies 2400 down the content, the scroll
      // goes to 2340 and it appears at 60 again. The reset makes this happen once, leaving later
      // scrolling to the user.
      ImGui::SetScrollY(std::max(y - cache.scroll_anchor->second, 0.0f));
      cache.scroll_anchor.reset();
    }
    message_row(app, node, server, post, width, cache.text_heights[i], cache.names[i],
                cache.times[i]);
  }
  ImGui::Dummy(ImVec2(1, 3));
  // The cursor is now past the last row, and 1.0 aligns that point with the bottom edge of the
  // view.
  if (scroll_to_bottom) ImGui::SetScrollHereY(1.0f);
  ImGui::PopStyleVar();
}

}  // namespace qv
