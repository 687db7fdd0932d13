/*
 * Checks the arithmetic that places panes, edge handles and activity tiles, on plain boxes and
 * without a window. work_area cuts the usable area out of the window, pane_rect turns a layout and
 * that area into a box, and pane_fractions turns a dragged box back into what the layout stores.
 * The pane switcher is tested through the layout, the maximized pane and the focus request, which
 * its functions change together. Expected values are worked out by hand, so a changed margin, gap
 * or minimum shows up here as a number.
 */
#include "ui/shell/pane_geometry.h"

#include <gtest/gtest.h>

#include "ui/mod/pane_layout.h"

namespace qv {
namespace {

// Edges may differ by 0.01, because boxes computed from fractions of an area are not exact in
// float.
void expect_box(const Box& got, const Box& want, const char* what) {
  EXPECT_NEAR(got.x0, want.x0, 0.01) << what;
  EXPECT_NEAR(got.y0, want.y0, 0.01) << what;
  EXPECT_NEAR(got.x1, want.x1, 0.01) << what;
  EXPECT_NEAR(got.y1, want.y1, 0.01) << what;
}

// The wide window of 1360 × 848 with nothing in the activity strip.
const Box kWindow{0, 0, 1360, 848};

TEST(PaneGeometryTest, DefaultPanesOfTheWideWindowTileItsWorkArea) {
  const Box area = work_area(kWindow);
  expect_box(area, {94, 72, 1342, 830}, "work area");
  // No rects are stored, so each pane falls back to its default place. In the area of 1248 × 758,
  // L is 0.208 of the width and 0.285 of the height, and R is 0.265 and 0.418.
  const PaneLayout layout;
  struct Case {
    std::uint8_t pane;
    Box want;
  };
  // L = (259.584, 216.03), R = (330.72, 316.844), gap 16.
  const Case cases[] = {
      {0, {94, 72, 94 + 259.584f, 72 + 525.97f}},
      {1, {369.584f, 72, 369.584f + 625.696f, 830}},
      {2, {94, 613.97f, 94 + 259.584f, 830}},
      {3, {1011.28f, 72, 1342, 72 + 316.844f}},
      {4, {1011.28f, 404.844f, 1342, 830}},
      {5, {1026, 117, 1322, 652}},
  };
  // Panes 0 to 4 tile the area: pane 1 starts at 94 + 259.584 + 16 = 369.584 and ends at 995.28,
  // and 16 further on pane 3 starts at 1011.28. Pane 5 floats over panes 3 and 4.
  for (const Case& c : cases) expect_box(pane_rect(layout, c.pane, area), c.want, kPanes[c.pane].label.data());
}

TEST(PaneGeometryTest, StoredRectsAreHeldToTheMinimumAndInsideTheArea) {
  const Box area{100, 100, 1100, 700};  // 1000 × 600
  struct Case {
    const char* what;
    Box area;
    PaneRect stored;
    Box want;
  };
  // Stored {0.1, 0.1, 0.5, 0.5} gives x = 100 + 100, y = 100 + 60 and a size of 500 × 300. The
  // size is raised to 300 × 238 where needed, then the pane is moved inside: 0.9 would start at
  // 1000, but a width of 500 pushes it back to 600.
  const Case cases[] = {
      {"as stored", area, {0.1f, 0.1f, 0.5f, 0.5f}, {200, 160, 700, 460}},
      {"grows to the minimum", area, {0.1f, 0.1f, 0.01f, 0.01f}, {200, 160, 500, 398}},
      {"pushed back inside", area, {0.9f, 0.9f, 0.5f, 0.5f}, {600, 400, 1100, 700}},
      {"negative size is the minimum", area, {0, 0, -1, -1}, {100, 100, 400, 338}},
      {"an area under the minimum is filled", {0, 0, 250, 200}, {0.2f, 0.2f, 0.1f, 0.1f},
       {0, 0, 250, 200}},
  };
  for (const Case& c : cases) {
    PaneLayout layout;
    layout.rects[kChatPane] = c.stored;
    expect_box(pane_rect(layout, kChatPane, c.area), c.want, c.what);
  }
}

TEST(PaneGeometryTest, EdgeDragsKeepTheMinimumAndTheArea) {
  const Box area{0, 0, 1000, 800};
  const Box pane{100, 100, 500, 500};  // chat: at least 300 × 238
  struct Case {
    const char* what;
    // The signs name the edges that move: -1 is left or top, 1 is right or bottom, and 0 leaves
    // that axis alone.
    EdgeHandle handle;
    float dx, dy;
    Box want;
  };
  // Only the dragged edge gives way. The left edge would go to 1000 but stops at 500 - 300 = 200,
  // and the bottom edge stops at 100 + 238 = 338.
  const Case cases[] = {
      {"left edge past the right stops at the minimum", {-1, 0}, 900, 0, {200, 100, 500, 500}},
      {"left edge out of the area stops at its side", {-1, 0}, -500, 0, {0, 100, 500, 500}},
      {"right edge grows", {1, 0}, 50, 0, {100, 100, 550, 500}},
      {"right edge past the area", {1, 0}, 900, 0, {100, 100, 1000, 500}},
      {"bottom edge up stops at the minimum", {0, 1}, 0, -400, {100, 100, 500, 338}},
      {"top-left corner moves both", {-1, -1}, -20, -30, {80, 70, 500, 500}},
      {"bottom-right corner", {1, 1}, 10, 20, {100, 100, 510, 520}},
  };
  for (const Case& c : cases) {
    expect_box(resize_pane(pane, c.handle, c.dx, c.dy, kChatPane, area), c.want, c.what);
  }
  // A title drag moves the whole pane and keeps it inside.
  expect_box(move_pane(pane, 900, -300, kChatPane, area), {600, 0, 1000, 400}, "move");
  // Stored as fractions of the area, and read back to the same place.
  PaneLayout layout;
  // In this area the box is stored as {0.2, 0.2, 0.5, 0.375}. It is larger than the minimum and
  // inside the area, so pane_rect has nothing to correct and the trip is exact.
  layout.rects[kChatPane] = pane_fractions({200, 160, 700, 460}, area);
  expect_box(pane_rect(layout, kChatPane, area), {200, 160, 700, 460}, "round trip");
}

// An edge handle starts 11 in from both ends, which leaves the corners to the corner handles. The
// left handle reaches 4 outside the pane and 7 inside. The indexes depend on the order of
// kEdgeHandles.
TEST(PaneGeometryTest, EdgeHandlesSitAcrossThePaneEdges) {
  const Box pane{100, 200, 400, 600};
  expect_box(edge_handle_box(pane, kEdgeHandles[0]), {96, 211, 107, 589}, "left");
  expect_box(edge_handle_box(pane, kEdgeHandles[3]), {111, 594, 389, 605}, "bottom");
  expect_box(edge_handle_box(pane, kEdgeHandles[7]), {389, 589, 410, 610}, "bottom-right");
  // On an edge of 10 the insets cross, 11 against -1, so the handle shrinks to zero width and does
  // not turn inside out.
  expect_box(edge_handle_box({0, 0, 10, 10}, kEdgeHandles[1]), {11, -4, 11, 7}, "short edge");
}

TEST(PaneGeometryTest, SwitcherHidesShowsAndNeverLeavesTheWindowEmpty) {
  PaneLayout layout;
  std::uint8_t maximized = kNoPane, focus = kNoPane;
  // This pane is shown by default, so the toggle hides it; hiding requests no focus.
  toggle_pane(layout, maximized, focus, kEventsPane);
  EXPECT_FALSE(layout.shown[kEventsPane]);
  EXPECT_EQ(focus, kNoPane);

  toggle_pane(layout, maximized, focus, kMembersPane);
  EXPECT_TRUE(layout.shown[kMembersPane]);
  EXPECT_EQ(focus, kMembersPane);

  // Maximized elsewhere: a shown pane's tab shows it and releases the other.
  maximized = kChatPane;
  toggle_pane(layout, maximized, focus, kChannelsPane);
  EXPECT_TRUE(layout.shown[kChannelsPane]);
  EXPECT_EQ(maximized, kNoPane);

  // Hiding the only pane left brings up pane 1 in its place. hide_pane follows the same rule
  // below.
  layout.shown = {false, false, false, true, false, false};
  toggle_pane(layout, maximized, focus, kStreamsPane);
  EXPECT_EQ(layout.shown, (std::array<bool, 6>{false, true, false, false, false, false}));
  layout.shown = {false, false, true, false, false, false};
  // The pane being hidden is also the maximized one, so it must be released too, or a hidden pane
  // would stay maximized.
  maximized = kVoicePane;
  hide_pane(layout, maximized, kVoicePane);
  EXPECT_EQ(layout.shown, (std::array<bool, 6>{false, true, false, false, false, false}));
  EXPECT_EQ(maximized, kNoPane);

  layout.rects[2] = PaneRect{0.1f, 0.1f, 0.2f, 0.2f};
  maximized = kChatPane;
  restore_default_layout(layout, maximized);
  EXPECT_EQ(layout.shown, PaneLayout{}.shown);
  // The stored rect is removed, not overwritten with default numbers, so the pane follows the area
  // again.
  EXPECT_FALSE(layout.rects[2]);
  EXPECT_EQ(maximized, kNoPane);
}

TEST(PaneGeometryTest, SwipesTurnPagesOnlyWhenLongAndLevelEnough) {
  struct Case {
    std::uint8_t page;
    float dx, dy;
    std::optional<std::uint8_t> to;
    int direction;
  };
  // A swipe must be longer than 65 and also longer than 1.6 times its vertical travel, both
  // strictly: 80 against 1.6 × 50 = 80 is refused. Pages wrap around between 0 and 5.
  const Case cases[] = {
      {2, 65, 0, std::nullopt, 0},     // exactly 65: no
      {2, -65, 0, std::nullopt, 0},
      {2, 80, 50, std::nullopt, 0},    // 80 <= 1.6 × 50
      {2, 66, 0, 1, -1},               // rightward: the page before, sliding in from the left
      {2, -66, 0, 3, 1},
      {0, 100, 10, 5, -1},             // wraps
      {5, -100, 10, 0, 1},
  };
  for (const Case& c : cases) {
    const auto got = swipe_page(c.page, c.dx, c.dy);
    ASSERT_EQ(got.has_value(), c.to.has_value()) << c.dx << "," << c.dy;
    if (got) {
      EXPECT_EQ(got->page, *c.to);
      EXPECT_EQ(got->direction, c.direction);
    }
  }
  EXPECT_FLOAT_EQ(slide_offset(0, 1, 400), 400);
  // At 0.09 an eighth of the way is left, 400 / 8 = 50, and the direction gives the sign.
  EXPECT_FLOAT_EQ(slide_offset(0.09f, -1, 400), -50);
  EXPECT_FLOAT_EQ(slide_offset(1, 1, 400), 0);
}

TEST(PaneGeometryTest, ActivityTilesShedButtonsAndLabelsAsTheyNarrow) {
  struct Case {
    float strip;
    int count;
    ActivityKind kind;
    float width;
    bool mute, label, server;
  };
  // A tile is 6 narrower than its share of the strip. The body is what remains after 34, and after
  // another 34 when there is a mute button: 105 - 68 = 37. That is why the label is there at 102
  // and gone at 105.
  const Case cases[] = {
      {1360, 1, ActivityKind::Voice, 424, true, true, true},   // capped at 430
      {108, 1, ActivityKind::Voice, 102, false, true, false},  // under 105: no mute
      {111, 1, ActivityKind::Voice, 105, true, false, false},  // body 37
      {98, 1, ActivityKind::Live, 92, false, false, false},    // body 58: no label
      {175, 1, ActivityKind::Watching, 169, false, true, false},  // body 135: the word only
      {176, 1, ActivityKind::Watching, 170, false, true, true},
      {40, 1, ActivityKind::Live, 34, false, false, false},    // body at least 17
  };
  for (const Case& c : cases) {
    const ActivityTileBox t = activity_tile(0, c.strip, 0, 36, 0, c.count, c.kind);
    EXPECT_FLOAT_EQ(t.tile.width(), c.width) << c.strip;
    EXPECT_EQ(t.mute_button, c.mute) << c.strip;
    EXPECT_EQ(t.label, c.label) << c.strip;
    EXPECT_EQ(t.server_in_label, c.server) << c.strip;
  }
  // The tile is 34 wide, which leaves 0 for the body, so the floor of 17 applies.
  EXPECT_FLOAT_EQ(activity_tile(0, 40, 0, 36, 0, 1, ActivityKind::Live).body_width, 17);
  // Three tiles are centred as a group.
  const ActivityTileBox last = activity_tile(0, 1360, 0, 36, 2, 3, ActivityKind::Watching);
  // Three shares of 430 make 1290, and half of the remaining 70 is the 35 on the left.
  EXPECT_FLOAT_EQ(last.tile.x0, 35 + 2 * 430 + 3);
  EXPECT_FLOAT_EQ(last.tile.y1, 34);
}

TEST(PaneGeometryTest, NewChannelsGoAfterTheLast) {
  EXPECT_EQ(next_channel_position(std::nullopt), 1);
  EXPECT_EQ(next_channel_position(7), 8);
  // Stays at the largest 16-bit value; adding one would wrap to 0 and put the channel first.
  EXPECT_EQ(next_channel_position(65535), 65535);
}

}  // namespace
}  // namespace qv
