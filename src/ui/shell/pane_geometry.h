// The arithmetic of the shell's layouts, apart from any drawing so it is tested on its own: the
// panes' table, where each pane sits in the work area, how an edge handle or a title drag moves
// it, how a moved pane is stored, the pane switcher's toggle, the compact layout's swipe and
// slide, and the tiles of the activity strip.
//
// Thread-safety: pure functions over values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "model/setting_values.h"

namespace qv {

// An axis-aligned rectangle by its two corners, in points.
struct Box {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float width() const { return x1 - x0; }
  float height() const { return y1 - y0; }
  friend bool operator==(const Box&, const Box&) = default;
};

struct PaneInfo {
  std::string_view label;
  std::uint16_t icon;
  float min_width;
  float min_height;
};

inline constexpr std::array<PaneInfo, kPaneCount> kPanes = {{
    {"Channels", 1342, 212, 208},
    {"Chat", 1443, 300, 238},
    {"Voice", 157, 219, 174},
    {"Streams", 1512, 234, 180},
    {"Events", 376, 239, 224},
    {"Members", 2412, 212, 208},
}};

// Width of the servers rail of the wide layout.
inline constexpr float kRailWidth = 76;
// Height of every pane's top bar; the pane's content starts below it.
inline constexpr float kTopBarHeight = 52;

// The work area of the wide layout inside the area under the activity strip.
Box work_area(const Box& area);

// Where pane `pane` sits in `area`: its stored fractions when the user placed it, else its
// default place; then grown to its minimum size where the area allows and kept inside it.
Box pane_rect(const PaneLayout& layout, std::uint8_t pane, const Box& area);

// An edge handle: its direction on each axis, -1, 0 or 1.
struct EdgeHandle {
  int dx;
  int dy;
};
// In the order the shell runs them: left, top, right, bottom, then the four corners.
inline constexpr std::array<EdgeHandle, 8> kEdgeHandles = {{
    {-1, 0}, {0, -1}, {1, 0}, {0, 1}, {-1, -1}, {1, -1}, {-1, 1}, {1, 1}}};

// The hit rectangle of a handle around `rect`.
Box edge_handle_box(const Box& rect, EdgeHandle handle);

// `rect` after dragging `handle` by (ddx, ddy) points, held to the pane's minimum size and
// inside the work area.
Box resize_pane(const Box& rect, EdgeHandle handle, float ddx, float ddy, std::uint8_t pane,
                const Box& area);

// `rect` moved by (ddx, ddy): the size held between the minimum and the area, the corner
// clamped so the pane stays inside.
Box move_pane(const Box& rect, float ddx, float ddy, std::uint8_t pane, const Box& area);

// The fractions of the work area that `rect` covers, as the layout stores them.
PaneRect pane_fractions(const Box& rect, const Box& area);

// A click on the switcher's tab of `pane`: hides an open pane (showing the chat pane when none
// would be left), or shows it, releases another maximized pane and asks for it to come to the
// front. `maximized` and `focus_request` are kNoPane (255) for none.
void toggle_pane(PaneLayout& layout, std::uint8_t& maximized, std::uint8_t& focus_request,
                 std::uint8_t pane);

// Hides `pane` from its own top bar, releasing any maximized pane.
void hide_pane(PaneLayout& layout, std::uint8_t& maximized, std::uint8_t pane);

// Shows the panes 0 to 4, hides the members, forgets every placement and releases the
// maximized pane.
void restore_default_layout(PaneLayout& layout, std::uint8_t& maximized);

// Whether the tab of `pane` counts as open.
bool pane_open(const PaneLayout& layout, std::uint8_t maximized, std::uint8_t pane);

// The page a released swipe leads to, or none. `dx`, `dy` are the pointer's travel.
struct SwipeResult {
  std::uint8_t page;
  int direction;
};
std::optional<SwipeResult> swipe_page(std::uint8_t page, float dx, float dy);

// The new page's horizontal offset `elapsed` seconds into a slide of `direction` over a content
// `width` wide; the slide is over once `elapsed` reaches 0.18 s.
inline constexpr float kSlideSeconds = 0.18f;
float slide_offset(float elapsed, int direction, float width);

// The activity strip's tiles.
enum class ActivityKind : std::uint8_t { Live, Voice, Watching };
struct ActivityTileBox {
  Box tile;
  float body_width = 0;  // the clickable part, from the tile's left edge
  bool mute_button = false;
  bool label = false;
  bool server_in_label = false;
};
inline constexpr float kStripHeightWide = 36;
inline constexpr float kStripHeightCompact = 39;
// Tile `index` of `count` tiles across a strip from `left` to `right`, `top` to `bottom`.
ActivityTileBox activity_tile(float left, float right, float top, float bottom, int index,
                              int count, ActivityKind kind);

// The position the next new channel gets: one after the largest, 1 with none, never past
// 65535.
std::uint16_t next_channel_position(std::optional<std::uint16_t> largest);

}  // namespace qv
