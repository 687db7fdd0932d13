/*
 * Fits a video frame into an area, scales it by the zoom and offsets it by the pan, all kept in
 * the caller's VideoView. Zoom changes go through zoom_about, and drags and pinches end in
 * clamp_pan, so the limits hold after each gesture. A call of video_tile first resets the view if
 * the frame size changed, then draws, then applies input, which moves the image from the next call
 * on.
 */
#include "ui/shell/video_tile.h"

#include <algorithm>
#include <cstdio>

#include "imgui.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/clipped_text.h"

namespace qv {

namespace {

// Zero until a real frame size is known, which avoids dividing by zero and leaves the image box
// empty. The smaller ratio wins so the whole frame fits: 1600 × 900 in 800 × 600 gives min(0.5,
// 0.67) = 0.5.
float base_scale(const VideoView& view, const Box& area) {
  if (view.frame_width <= 0 || view.frame_height <= 0) return 0;
  return std::min(area.width() / static_cast<float>(view.frame_width),
                  area.height() / static_cast<float>(view.frame_height));
}

}  // namespace

void track_frame(VideoView& view, int width, int height) {
  if (view.frame_width == width && view.frame_height == height) return;
  view = VideoView{1, 0, 0, width, height};
}

Box video_image_box(const VideoView& view, const Box& area) {
  const float scale = base_scale(view, area) * view.zoom;
  const float w = static_cast<float>(view.frame_width) * scale;
  const float h = static_cast<float>(view.frame_height) * scale;
  const float cx = (area.x0 + area.x1) / 2 + view.pan_x, cy = (area.y0 + area.y1) / 2 + view.pan_y;
  return {cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2};
}

void clamp_pan(VideoView& view, const Box& area) {
  // Measured with no pan, as only the size matters. The same frame at zoom 2 is 1600 × 900, so the
  // pan may reach 400 sideways and 150 vertically; at zoom 1 both limits are 0 and the image
  // recentres.
  const Box image = video_image_box(VideoView{view.zoom, 0, 0, view.frame_width, view.frame_height}, area);
  const float mx = std::max((image.width() - area.width()) / 2, 0.0f);
  const float my = std::max((image.height() - area.height()) / 2, 0.0f);
  view.pan_x = std::clamp(view.pan_x, -mx, mx);
  view.pan_y = std::clamp(view.pan_y, -my, my);
}

void zoom_about(VideoView& view, const Box& area, float zoom, float x, float y) {
  const float next = std::clamp(zoom, 1.0f, 4.0f);
  // Uses the clamped zoom, so at a limit the ratio is 1 and the pan stays put. Going from 1 to 2
  // about a point 100 right of the centre gives a pan of 100 - 100 * 2 = -100.
  const float ratio = next / view.zoom;
  // The point under (x, y) stays there: the pan scales about it, relative to the centre.
  const float px = x - (area.x0 + area.x1) / 2, py = y - (area.y0 + area.y1) / 2;
  view.pan_x = px - (px - view.pan_x) * ratio;
  view.pan_y = py - (py - view.pan_y) * ratio;
  view.zoom = next;
  clamp_pan(view, area);
}

void pinch(VideoView& view, const Box& area, float factor, float cx, float cy, float dx, float dy) {
  zoom_about(view, area, view.zoom * factor, cx, cy);
  view.pan_x += dx;
  view.pan_y += dy;
  clamp_pan(view, area);
}

void drag_video(VideoView& view, const Box& area, float dx, float dy) {
  if (view.zoom <= 1) return;
  view.pan_x += dx;
  view.pan_y += dy;
  clamp_pan(view, area);
}

void toggle_zoom(VideoView& view, const Box& area, float x, float y) {
  zoom_about(view, area, view.zoom > 1 ? 1.0f : 2.0f, x, y);
}

std::string zoom_label(float zoom) {
  if (zoom <= 1.01f) return "1\u00D7";
  char text[16];
  std::snprintf(text, sizeof text, "%.1f\u00D7", static_cast<double>(zoom));
  return text;
}

void video_tile(VideoView& view, const Box& area, TextureId texture, int frame_width,
                int frame_height) {
  track_frame(view, frame_width, frame_height);
  begin_child_in_rect("immersive-video", area);
  const ImGuiIO& io = ImGui::GetIO();
  const Box image = video_image_box(view, area);
  if (texture != 0) {
    ImGui::GetWindowDrawList()->AddImage(reinterpret_cast<ImTextureID>(texture),
                                         ImVec2(image.x0, image.y0), ImVec2(image.x1, image.y1));
  }
  const std::string label = zoom_label(view.zoom);
  const bool zoom_clicked = filled_button({area.x0 + 10, area.y0 + 10, area.x0 + 75, area.y0 + 50},
                                          2516, label, {0, 0, 0, 185}, {242, 240, 251, 255});
  // Asks about the item submitted last, so it must directly follow the button; it keeps presses
  // there from also panning the image.
  const bool on_button = ImGui::IsItemHovered();
  const float cx = (area.x0 + area.x1) / 2, cy = (area.y0 + area.y1) / 2;
  if (zoom_clicked) {
    toggle_zoom(view, area, cx, cy);
  } else if (!on_button && ImGui::IsWindowHovered()) {
    if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
      toggle_zoom(view, area, io.MousePos.x, io.MousePos.y);
    } else if (ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0)) {
      drag_video(view, area, io.MouseDelta.x, io.MouseDelta.y);
    }
  }
  end_child_in_rect();
}

}  // namespace qv
