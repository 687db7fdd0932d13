/*
 * Checks the geometry of a video tile in two ways: by calling the fit, zoom and pan functions on a
 * bare VideoView, then by feeding mouse state to an ImGui context and reading what video_tile did
 * to its view. Both halves share one 800 × 600 area, and the pan is the distance of the picture's
 * centre from the area's centre. No window is opened: a frame ends in draw lists that nothing
 * displays.
 */
#include "ui/shell/video_tile.h"

#include <gtest/gtest.h>

#include <functional>

#include "imgui.h"
#include "ui/style/fonts.h"

namespace qv {
namespace {

const Box kArea{0, 0, 800, 600};

TEST(VideoTileTest, TheFrameFitsAndZoomStaysBetweenOneAndFour) {
  VideoView view;
  track_frame(view, 1280, 720);
  // The width is the tighter limit: 800 / 1280 = 0.625 against 600 / 720, so the height is 720 ×
  // 0.625 = 450 and (600 - 450) / 2 = 75 stays free above it.
  const Box fitted = video_image_box(view, kArea);  // 800 × 450, centred
  EXPECT_FLOAT_EQ(fitted.x0, 0);
  EXPECT_FLOAT_EQ(fitted.y0, 75);
  EXPECT_FLOAT_EQ(fitted.height(), 450);

  // The zoom goes 1 to 3, then 9 held at 4, then 0.04 held at 1.
  for (float factor : {3.0f, 3.0f, 0.01f}) pinch(view, kArea, factor, 400, 300, 0, 0);
  EXPECT_FLOAT_EQ(view.zoom, 1);
  pinch(view, kArea, 10, 400, 300, 0, 0);
  EXPECT_FLOAT_EQ(view.zoom, 4);
  EXPECT_EQ(zoom_label(view.zoom), "4.0\u00D7");
  EXPECT_EQ(zoom_label(1.005f), "1\u00D7");
}

TEST(VideoTileTest, PanningNeedsZoomAndStaysWithinTheOverhang) {
  VideoView view;
  track_frame(view, 1280, 720);
  drag_video(view, kArea, 50, 50);
  EXPECT_FLOAT_EQ(view.pan_x, 0);  // at zoom 1 a drag does nothing
  toggle_zoom(view, kArea, 400, 300);  // 2×: 1600 × 900
  EXPECT_FLOAT_EQ(view.zoom, 2);
  drag_video(view, kArea, 10000, -10000);
  EXPECT_FLOAT_EQ(view.pan_x, 400);   // (1600 - 800) / 2
  EXPECT_FLOAT_EQ(view.pan_y, -150);  // (900 - 600) / 2
  // Zooming about a point keeps that point still: at the right edge, 2× to 4× moves the pan.
  VideoView about;
  track_frame(about, 1280, 720);
  // The point is 200 right of the centre at 400; doubling would take it to 400 right, so the pan
  // gives back 200.
  zoom_about(about, kArea, 2, 600, 300);
  EXPECT_FLOAT_EQ(about.pan_x, -200);
  toggle_zoom(about, kArea, 0, 0);  // back to 1 recentres
  EXPECT_FLOAT_EQ(about.zoom, 1);
  EXPECT_FLOAT_EQ(about.pan_x, 0);
  // A frame of another size starts over.
  track_frame(view, 640, 360);
  EXPECT_FLOAT_EQ(view.zoom, 1);
  EXPECT_FLOAT_EQ(view.pan_x, 0);
}

class VideoTileInputTest : public ::testing::Test {
 protected:
  VideoTileInputTest() {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(800, 600);
    io.DeltaTime = 1.0f / 60;
    EXPECT_TRUE(register_fonts(*io.Fonts));
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // Asking for the pixels builds the font atlas, which must exist before the first NewFrame; the
    // pixels themselves go unused.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  ~VideoTileInputTest() override { ImGui::DestroyContext(); }

  void frame() {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(800, 600));
    ImGui::Begin("screen", nullptr, ImGuiWindowFlags_NoDecoration);
    video_tile(view_, kArea, 7, 1280, 720);
    ImGui::End();
    ImGui::Render();
  }
  void press(bool down) {
    ImGui::GetIO().MouseDown[0] = down;
    frame();
  }
  // The pointer rests for one frame before the button goes down, so the tile is already hovered
  // when the press arrives.
  void click_at(float x, float y) {
    ImGui::GetIO().MousePos = ImVec2(x, y);
    frame();
    press(true);
    press(false);
  }
  VideoView view_;
};

TEST_F(VideoTileInputTest, DoubleClicksZoomAboutThePointerAndTheButtonZoomsBack) {
  frame();
  frame();
  click_at(600, 300);
  // Only a few frames of 1/60 s separate the two clicks, well within ImGui's double-click time.
  press(true);
  press(false);  // the second click of a double click
  EXPECT_FLOAT_EQ(view_.zoom, 2);
  EXPECT_FLOAT_EQ(view_.pan_x, -200);
  // A drag pans while zoomed.
  press(true);
  ImGui::GetIO().MousePos = ImVec2(650, 300);
  frame();
  press(false);
  EXPECT_FLOAT_EQ(view_.pan_x, -150);
  // The zoom button in the corner: back to 1 about the centre.
  frame();
  frame();
  click_at(40, 30);
  EXPECT_FLOAT_EQ(view_.zoom, 1);
  EXPECT_FLOAT_EQ(view_.pan_x, 0);
}

}  // namespace
}  // namespace qv
