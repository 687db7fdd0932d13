/*
 * Turns pane placements into rectangles and back, so that the shell can draw, drag and store them
 * without doing arithmetic itself. A pane's rect comes from its stored fractions or a default
 * place and is fitted into the work area. A drag yields a new rect, which pane_fractions turns
 * back into what pane_rect reads on the next frame. The rest settles which panes are open, which
 * page a swipe reaches, how far a slide has come and how the activity strip is divided.
 */
#include "ui/shell/pane_geometry.h"

#include <algorithm>
#include <cmath>

#include "ui/mod/pane_layout.h"

namespace qv {

namespace {

// min(max(v, lo), hi): the upper bound wins when the two cross, as the area's size does over a
// pane's minimum.
float hold(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

struct Size {
  float w, h;
};

// Returns the size and writes the corner through x and y. In an area of 1000 by 700 the left
// column is 208 raised to 222, the right one 265, and the chat gets the 489 left between two gaps
// of 12.
Size default_size_and_corner(std::uint8_t pane, const Box& a, float& x, float& y) {
  const float W = a.width(), H = a.height();
  const float g = W >= 1130 ? 16 : 12;
  const Size L{std::clamp(0.208f * W, 222.0f, 303.0f), std::clamp(0.285f * H, 186.0f, 255.0f)};
  const Size R{std::clamp(0.265f * W, 252.0f, 412.0f), std::clamp(0.418f * H, 194.0f, 402.0f)};
  switch (pane) {
    case kChannelsPane:
      x = a.x0, y = a.y0;
      return {L.w, std::max(H - g - L.h, 0.0f)};
    case kChatPane:
      x = a.x0 + L.w + g, y = a.y0;
      return {std::max(W - L.w - R.w - 2 * g, 0.0f), H};
    case kVoicePane:
      x = a.x0, y = a.y1 - L.h;
      return L;
    case kStreamsPane:
      x = a.x1 - R.w, y = a.y0;
      return R;
    case kEventsPane:
      x = a.x1 - R.w, y = a.y0 + R.h + g;
      return {R.w, std::max(H - R.h - g, 0.0f)};
    default:
      // The sixth pane floats over the others, 20 points in from the right edge, and ends 40 above
      // the bottom until its height reaches 535.
      x = a.x1 - 316, y = a.y0 + 45;
      return {296, std::max(std::min(H - 85, 535.0f), 0.0f)};
  }
}

// Holds a rect's size to [minimum, area] and its corner inside the area.
Box fit(float x, float y, float w, float h, std::uint8_t pane, const Box& a) {
  const PaneInfo& info = kPanes[pane];
  // The area is applied after the minimum, so a work area smaller than the minimum still contains
  // the pane. The corner is held afterwards because its upper limit depends on the final size.
  w = std::min(std::max(w, info.min_width), a.width());
  h = std::min(std::max(h, info.min_height), a.height());
  x = hold(x, a.x0, a.x1 - w);
  y = hold(y, a.y0, a.y1 - h);
  return {x, y, x + w, y + h};
}

// One axis of an edge drag: the moving side, then the size and the start held.
void resize_axis(float& lo, float& hi, int dir, float d, float minimum, float area_lo,
                 float area_hi) {
  // The minimum is applied last and so stops the edge. With lo 100, hi 400 and a minimum of 212,
  // dragging by 150 gives 250, held back to 188.
  if (dir < 0) lo = std::min(std::max(lo + d, area_lo), hi - minimum);
  if (dir > 0) hi = hold(hi + d, lo + minimum, area_hi);
  // Runs for a direction of 0 as well, so an axis that is not dragged is also brought back into
  // the area.
  const float size = std::min(std::max(hi - lo, minimum), area_hi - area_lo);
  lo = hold(lo, area_lo, area_hi - size);
  hi = lo + size;
}

}  // namespace

Box work_area(const Box& area) {
  // The margin goes by the full width, while the gap between panes goes by the work area. A width
  // of 1200 gives margins of 18 and a work area of 1088, whose gap is then 12.
  const float g = area.width() < 1140 ? 12 : 18;
  return {area.x0 + kRailWidth + g, area.y0 + 72, area.x1 - g, area.y1 - g};
}

Box pane_rect(const PaneLayout& layout, std::uint8_t pane, const Box& a) {
  float x = 0, y = 0, w = 0, h = 0;
  if (const auto& stored = layout.rects[pane]) {
    // Fractions let a placed pane scale with the window. A width of 0.25 is 250 points in an area
    // of 1000, but in one of 800 it is 200, which fit raises to the minimum.
    x = a.x0 + stored->x * a.width();
    y = a.y0 + stored->y * a.height();
    w = std::max(stored->width * a.width(), 0.0f);
    h = std::max(stored->height * a.height(), 0.0f);
  } else {
    const Size size = default_size_and_corner(pane, a, x, y);
    w = size.w, h = size.h;
  }
  return fit(x, y, w, h, pane, a);
}

Box edge_handle_box(const Box& r, EdgeHandle handle) {
  // Across an edge: 11 thick, 4 outside on the left and top, 6 inside on the right and bottom.
  const auto across = [](float lo, float hi, int dir, float& a0, float& a1) {
    if (dir < 0) a0 = lo - 4, a1 = lo + 7;
    if (dir > 0) a0 = hi - 6, a1 = hi + 5;
  };
  Box box;
  across(r.x0, r.x1, handle.dx, box.x0, box.x1);
  across(r.y0, r.y1, handle.dy, box.y0, box.y1);
  // Edge handles leave 11 points free at both ends for the corners. A pane narrower than 22 gets
  // an empty box here, which the shell skips.
  if (handle.dx == 0) box.x0 = r.x0 + 11, box.x1 = r.x0 + 11 + std::max(r.width() - 22, 0.0f);
  if (handle.dy == 0) box.y0 = r.y0 + 11, box.y1 = r.y0 + 11 + std::max(r.height() - 22, 0.0f);
  // Corners grow to 21 by 21 and reach 9 points outside on the left and top, 10 on the right and
  // bottom.
  if (handle.dx != 0 && handle.dy != 0) box = {box.x0 - 5, box.y0 - 5, box.x1 + 5, box.y1 + 5};
  return box;
}

Box resize_pane(const Box& rect, EdgeHandle handle, float ddx, float ddy, std::uint8_t pane,
                const Box& a) {
  Box r = rect;
  resize_axis(r.x0, r.x1, handle.dx, ddx, kPanes[pane].min_width, a.x0, a.x1);
  resize_axis(r.y0, r.y1, handle.dy, ddy, kPanes[pane].min_height, a.y0, a.y1);
  return r;
}

Box move_pane(const Box& rect, float ddx, float ddy, std::uint8_t pane, const Box& a) {
  return fit(rect.x0 + ddx, rect.y0 + ddy, rect.width(), rect.height(), pane, a);
}

PaneRect pane_fractions(const Box& r, const Box& a) {
  // An empty area divides by 1, which keeps the fractions finite.
  const float w = a.width() > 0 ? a.width() : 1, h = a.height() > 0 ? a.height() : 1;
  return {(r.x0 - a.x0) / w, (r.y0 - a.y0) / h, r.width() / w, r.height() / h};
}

bool pane_open(const PaneLayout& layout, std::uint8_t maximized, std::uint8_t pane) {
  return layout.shown[pane] && (maximized == kNoPane || maximized == pane);
}

void toggle_pane(PaneLayout& layout, std::uint8_t& maximized, std::uint8_t& focus_request,
                 std::uint8_t pane) {
  // Hides only while nothing is maximized. A click on the maximized pane's own tab falls through,
  // keeps it maximized and asks for the front.
  if (maximized == kNoPane && layout.shown[pane]) {
    layout.shown[pane] = false;
    // If the chat pane was the last one shown, it comes straight back.
    if (std::none_of(layout.shown.begin(), layout.shown.end(), [](bool s) { return s; })) {
      layout.shown[kChatPane] = true;
    }
    return;
  }
  layout.shown[pane] = true;
  if (maximized != pane) maximized = kNoPane;
  focus_request = pane;
}

void hide_pane(PaneLayout& layout, std::uint8_t& maximized, std::uint8_t pane) {
  layout.shown[pane] = false;
  maximized = kNoPane;
  if (std::none_of(layout.shown.begin(), layout.shown.end(), [](bool s) { return s; })) {
    layout.shown[kChatPane] = true;
  }
}

void restore_default_layout(PaneLayout& layout, std::uint8_t& maximized) {
  // Replaces just these two fields, so the layout's compact page survives a reset.
  const PaneLayout defaults;
  layout.shown = defaults.shown;
  layout.rects = defaults.rects;
  maximized = kNoPane;
}

std::optional<SwipeResult> swipe_page(std::uint8_t page, float dx, float dy) {
  // Asks for more than 65 points and a mostly sideways path: a dx of -100 with a dy of 50 passes,
  // since 100 exceeds 80, but a dy of 70 does not.
  if (!(std::fabs(dx) > 65 && std::fabs(dx) > 1.6f * std::fabs(dy))) return std::nullopt;
  const int count = static_cast<int>(kPaneCount);
  const int step = dx > 0 ? -1 : 1;  // a rightward swipe brings the page before
  // Adding the count keeps the remainder from going negative, so page 0 steps back to the last
  // page.
  const int next = (page + step + count) % count;
  return SwipeResult{static_cast<std::uint8_t>(next), step};
}

float slide_offset(float elapsed, int direction, float width) {
  const float t = std::min(std::max(elapsed, 0.0f) / kSlideSeconds, 1.0f);
  const float rest = 1 - t;
  // The cube makes the page start fast and settle slowly. Halfway, at 0.09 s, an eighth of the
  // width is left, or 50 points of 400.
  return rest * rest * rest * static_cast<float>(direction) * width;
}

ActivityTileBox activity_tile(float left, float right, float top, float bottom, int index,
                              int count, ActivityKind kind) {
  ActivityTileBox out;
  const float strip = right - left;
  // Needs a count above 0. Two tiles in a strip of 1000 are held to 430 each and start 70 in,
  // which centres them.
  const float width = std::min(strip / static_cast<float>(count), 430.0f);
  const float start = left + (strip - width * static_cast<float>(count)) / 2;
  out.tile = {start + static_cast<float>(index) * width + 3, top + 2,
              start + static_cast<float>(index + 1) * width - 3, bottom - 2};
  out.mute_button = kind == ActivityKind::Voice && out.tile.width() >= 105;
  out.body_width = std::max(out.tile.width() - (out.mute_button ? 68.0f : 34.0f), 17.0f);
  out.label = out.body_width > 58;
  out.server_in_label = out.body_width > 135;
  return out;
}

std::uint16_t next_channel_position(std::optional<std::uint16_t> largest) {
  if (!largest) return 1;
  // One more than 65535 would wrap to 0 in the cast.
  return *largest == 65535 ? 65535 : static_cast<std::uint16_t>(*largest + 1);
}

}  // namespace qv
