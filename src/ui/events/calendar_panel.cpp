/*
 * Draws the events calendar from top to bottom in one scroll area: month title, weekday letters,
 * day grid, heading, then the event rows or a line saying there are none. The shown month and the
 * selected day live in the app, where clicks change them during drawing, so parts drawn later in
 * the frame already follow a click made higher up. Dates, cell height and row choice come from the
 * calendar model. Positions are absolute and run down a single `y`, and the total height is
 * reported to the toolkit at the end.
 */
#include "ui/events/calendar_panel.h"

#include <algorithm>
#include <cstdio>

#include "imgui.h"
#include "ui/events/calendar_model.h"
#include "ui/events/event_planner.h"
#include "ui/mod/app.h"
#include "ui/panels/panel_paint.h"
#include "ui/style/fonts.h"
#include "ui/style/theme.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/clipped_text.h"
#include "ui/widgets/colour.h"
#include "ui/widgets/painting.h"

namespace qv {

namespace {

constexpr Rgba kBadgeTint{21, 16, 10, 21};  // amber at alpha 21, premultiplied
constexpr Rgba kPlanTint{20, 16, 9, 20};    // amber at alpha 20, premultiplied

LocalDate first_of(const CalendarMonth& month) { return LocalDate{month.year, month.month, 1}; }
CalendarMonth month_of(const LocalDate& date) { return CalendarMonth{date.year, date.month}; }

void title_row(App& app, const Box& row, const LocalDate& today) {
  const float cy = (row.y0 + row.y1) / 2;
  // Taken before the clicks are handled, so the month buttons step from the month shown in this
  // title.
  const LocalDate first = first_of(app.calendar_month);
  // Keeps 62 points on the right for the two month buttons, and never gets a negative width in a
  // narrow panel.
  const Box title{row.x0 + 3, row.y0, std::max(row.x1 - 62, row.x0 + 3), row.y1};
  const Hit h = hit_area("month-title", title);
  paint_clipped_text(*ImGui::GetWindowDrawList(), title, format_date(first, "%B %Y"), font_bold(16),
                     16, colour::kText);
  if (h.hovered) hover_text("Back to today");
  if (h.clicked) {
    app.calendar_month = month_of(today);
    app.calendar_day.reset();
  }
  if (icon_button(row.x1 - 46, cy, 28, 480, "Previous month", colour::kMutedText)) {
    // At the limit the month stays as it is, but the click still clears the selected day.
    if (can_go_to_previous_month(first)) app.calendar_month = month_of(add_months(first, -1));
    app.calendar_day.reset();
  }
  if (icon_button(row.x1 - 14, cy, 28, 483, "Next month", colour::kMutedText)) {
    if (can_go_to_next_month(first)) app.calendar_month = month_of(add_months(first, 1));
    app.calendar_day.reset();
  }
}

void weekday_row(const Box& row) {
  static constexpr const char* kLetters[7] = {"M", "T", "W", "T", "F", "S", "S"};
  const float w = row.width() / 7;
  for (int i = 0; i < 7; ++i) {
    // Adding 0.5 puts the letter in the middle of its column, above the day numbers, which use the
    // same seventh of the width.
    text_centred(font_bold(11.5f), 11.5f, row.x0 + w * (static_cast<float>(i) + 0.5f),
                 (row.y0 + row.y1) / 2, kLetters[i], colour::kFaintText);
  }
}

// Draws a day and handles its clicks. Today's look wins over the selected one, and the selected
// one over hovering; a selected today keeps its accent fill and gains the outline.
void day_cell(App& app, Node& node, const Box& cell, const LocalDate& date, bool in_month,
              bool today, bool marked) {
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  char id[24];
  // The full date makes the name unique, because the grid also shows days of the neighbouring
  // months, where the same day number can occur twice.
  std::snprintf(id, sizeof id, "day/%d-%u-%u", date.year, date.month, date.day);
  const Hit h = hit_area(id, cell);
  // Read before the clicks below change the selection, so the tile shows the state at the start of
  // this call.
  const bool selected = app.calendar_day == date;
  // A square that fits the cell with 3 points to spare, at most 33 wide: a cell 24 high and 50
  // wide gives 21, one 39 high gives 33.
  const float side = std::min({cell.height() - 3, cell.width() - 3, 33.0f});
  const float cx = (cell.x0 + cell.x1) / 2, cy = (cell.y0 + cell.y1) / 2;
  const Box tile{cx - side / 2, cy - side / 2, cx + side / 2, cy + side / 2};
  if (today) {
    fill_rounded_rect(draw, tile, 20, colour::kAccentFill);
  } else if (selected) {
    fill_rounded_rect(draw, tile, 20, colour::kChosen);
  } else if (h.hovered) {
    fill_rounded_rect(draw, tile, 20, colour::kWidget);
  }
  if (selected) outline_rounded_rect(draw, tile, 20, colour::kAccent);
  // Room for a two-digit day and the terminator.
  char number[4];
  std::snprintf(number, sizeof number, "%u", date.day);
  if (today) {
    text_centred(font_bold(14), 14, cx, cy, number, widget_colour::kDarkText);
  } else {
    const Rgba ink = !in_month ? colour::kFaintText : selected ? colour::kAccent : colour::kSoftText;
    text_centred(font_medium(13.5f), 13.5f, cx, cy, number, ink);
  }
  if (marked) {
    draw.AddCircleFilled(ImVec2(cx, cell.y1 - 2.5f), 2,
                         packed_rgba(today ? colour::kSuccess : colour::kWarning));
  }
  // Both kinds of click toggle the selection once in a frame: a selected day is released, another
  // one is chosen.
  if (h.clicked || h.double_clicked) {
    if (selected) {
      app.calendar_day.reset();
    } else {
      app.calendar_day = date;
    }
  }
  // The planner receives this cell's date directly, so it does not depend on whether the toggle
  // above selected or released the day.
  if (h.double_clicked) open_event_planner(app, node, date);
}

// `date`: the local start date of the event, as event_dates_into found it.
void event_row(App& app, const Box& row, const Post& post, const std::optional<LocalDate>& date,
               std::size_t index) {
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  char id[32];
  // The position in the list names the row, which is unique within a frame.
  std::snprintf(id, sizeof id, "event/%zu", index);
  const Hit h = hit_area(id, row);
  if (h.hovered) fill_rounded_rect(draw, row, 10, colour::kWidget);
  const float cy = (row.y0 + row.y1) / 2;
  const Box badge{row.x0 + 6, cy - 19.5f, row.x0 + 45, cy + 19.5f};
  fill_rounded_rect(draw, badge, 10, straight_from_premultiplied(kBadgeTint));
  // Without a local date the badge stays blank, while title and time line are still drawn.
  if (date) {
    text_centred(font_bold(9.5f), 9.5f, (badge.x0 + badge.x1) / 2, badge.y0 + 11,
                 format_date(*date, "%^b"), colour::kWarning);
    char day[4];
    std::snprintf(day, sizeof day, "%u", date->day);
    text_centred(font_medium(16), 16, (badge.x0 + badge.x1) / 2, badge.y0 + 26, day,
                 colour::kWarning);
  }
  const float tx = badge.x1 + 11;
  // Text starts 56 points into the row, after the badge, and stops 16 points before its right
  // edge, which together make the 72; a narrow row yields zero width rather than a negative one.
  paint_clipped_text(draw, {tx, row.y0 + 8, tx + std::max(row.width() - 72, 0.0f), row.y0 + 29},
                     post.event->title, font_bold(14.5f), 14.5f, colour::kText);
  char line[64];
  const std::size_t n = event_time_line_into(post, app.zone(), line, sizeof line);
  paint_clipped_text(draw, {tx, row.y0 + 29, tx + std::max(row.width() - 72, 0.0f), row.y0 + 49},
                     std::string_view(line, n), font_regular(13), 13, colour::kMutedText);
  paint_icon(row.x1 - 10, cy, 483, 16, colour::kFaintText);
  if (h.clicked) {
    // The modal carries the post's and channel's ids, not the post itself.
    app.modal = Modal{ModalKind::EventDetails, EventDetailsModal{post.id, post.channel_id}, false};
  }
}

}  // namespace

void show_calendar(App& app, const Box& rect, const LocalDate& today,
                   const std::vector<Post>& events, Node& node, const ServerState& server) {
  begin_scroll_area("calendar", rect);
  // Without spacing the content height is exactly the sum of the parts; the matching pop comes
  // before the scroll area ends.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float x0 = origin.x, x1 = origin.x + std::max(ImGui::GetContentRegionAvail().x, 0.0f);
  const bool short_mode = calendar_short_mode(rect.height(), app.compact);
  float y = origin.y;

  const float title_h = short_mode ? 29 : 35;
  // Drawn before the month is read for the grid, so a click on a month button shows the new month
  // in the same frame.
  title_row(app, {x0, y, x1, y + title_h}, today);
  y += title_h;
  const float weekday_h = short_mode ? 20 : 28;
  weekday_row({x0, y, x1, y + weekday_h});
  y += weekday_h;

  const LocalDate first = first_of(app.calendar_month);
  const MonthGrid grid = month_grid(first);
  // The app keeps this vector between frames, so its storage is reused rather than allocated anew
  // each time.
  std::vector<std::optional<LocalDate>>& dates = app.calendar_dates;
  event_dates_into(events, app.zone(), dates);
  // Past events count as well, so the cell height may allow for events even when the list below
  // turns out empty.
  const bool has_events = std::any_of(events.begin(), events.end(), [](const Post& p) { return p.is_event(); });
  const float cell_h = calendar_cell_height(rect.height(), grid.weeks, app.compact, short_mode, has_events);
  const float cell_w = (x1 - x0) / 7;
  LocalDate date = grid.first_cell;
  for (int week = 0; week < grid.weeks; ++week) {
    for (int column = 0; column < 7; ++column) {
      const Box cell{x0 + cell_w * static_cast<float>(column), y,
                     x0 + cell_w * static_cast<float>(column + 1), y + cell_h};
      // Entries without a date never match, because the value sought always holds one.
      const bool marked = std::find(dates.begin(), dates.end(), std::optional<LocalDate>(date)) != dates.end();
      day_cell(app, node, cell, date, date.month == first.month && date.year == first.year,
               date == today, marked);
      date = add_days(date, 1);
    }
    y += cell_h;
  }

  const float heading_h = short_mode ? 22 : 26;
  // Copied after the cells have handled their clicks, so heading and list follow a day chosen in
  // this frame. The button below resets the app's value but not this copy, so the list returns to
  // upcoming events on the next frame.
  const std::optional<LocalDate> selected = app.calendar_day;
  text_left(font_bold(11.5f), 11.5f, x0 + 4, y + heading_h / 2, calendar_heading(selected),
            colour::kMutedText);
  if (selected && icon_button(x1 - 12, y + heading_h / 2, 23, 2496, "Upcoming events", colour::kMutedText)) {
    app.calendar_day.reset();
  }
  y += heading_h;

  const std::int64_t now_ms = node.clock().now_ms();
  bool any_row = false;
  for (std::size_t index = 0; index < events.size(); ++index) {
    // `dates` has one entry per post since event_dates_into sized it, so the shared index is
    // within range.
    if (!calendar_row_shown(events[index], dates[index], selected, now_ms)) continue;
    event_row(app, {x0, y, x1, y + 57}, events[index], dates[index], index);
    y += 57;
    any_row = true;
  }
  if (!any_row) {
    const Box row{x0, y, x1, y + 37};
    text_left(font_regular(14), 14, x0 + 4, y + 18.5f, selected ? "Nothing planned" : "No upcoming events",
              colour::kMutedText);
    // The open channel is passed on only when it belongs to the open server; otherwise the
    // planner's channel is sought without a preferred one.
    std::optional<std::uint64_t> open_text;
    if (app.view.open_channel && app.view.open_channel->first == app.open_server) {
      open_text = app.view.open_channel->second;
    }
    const bool may_plan =
        planner_channel(server, node.device_public_key(), open_text, node.clock()).has_value();
    // The button takes the last 86 points of the row, so it is left out where it would crowd the
    // text.
    if (may_plan && row.width() > 237) {
      if (filled_button({row.x1 - 86, row.y0 + 3, row.x1 - 1, row.y0 + 34}, 1734, "Plan",
                        straight_from_premultiplied(kPlanTint), colour::kWarning)) {
        // With no day selected, the planner is opened without a date.
        open_event_planner(app, node, selected);
      }
    }
    y += 37;
  }
  // The parts were placed by coordinates, so one item covering them all, from the origin down to
  // `y`, gives the scroll area its content height.
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(x1 - x0, y - origin.y));
  ImGui::PopStyleVar();
  end_scroll_area();
}

}  // namespace qv
