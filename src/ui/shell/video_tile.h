// The full-screen video tile's zoom and pan: the image fitted to the area and scaled by the
// zoom (1 to 4), moved by the pan and never pulled further than its overhang; pinches, drags
// and double clicks change them; a new frame size starts over.
//
// Thread-safety: pure functions over a value.
#pragma once

#include <cstdint>
#include <string>

#include "ui/shell/pane_geometry.h"
#include "ui/style/images.h"

namespace qv {

struct VideoView {
  float zoom = 1;
  float pan_x = 0;
  float pan_y = 0;
  int frame_width = 0;  // the frame size the view was set up for
  int frame_height = 0;
};

// Resets zoom and pan when the frame's size is not the one the view was set up for.
void track_frame(VideoView& view, int width, int height);

// Where the image is drawn: fitted in `area`, scaled by the zoom, centred plus the pan.
Box video_image_box(const VideoView& view, const Box& area);

// Holds the pan within the image's overhang on each axis.
void clamp_pan(VideoView& view, const Box& area);

// Sets the zoom (held to 1-4) keeping the point (x, y) where it was.
void zoom_about(VideoView& view, const Box& area, float zoom, float x, float y);

// A pinch: the zoom times `factor` about its centre, then moved by its translation.
void pinch(VideoView& view, const Box& area, float factor, float cx, float cy, float dx, float dy);

// A drag pans only while zoomed in.
void drag_video(VideoView& view, const Box& area, float dx, float dy);

// A double click (or the zoom button): back to 1 when zoomed in, else 2, about (x, y).
void toggle_zoom(VideoView& view, const Box& area, float x, float y);

// The zoom button's label: "1×" up to 1.01, else the zoom with one decimal and "×".
std::string zoom_label(float zoom);

// Draws the frame in `texture` (frame_width × frame_height) over `area` in the child area
// "immersive-video" and runs its input: a double click toggles the zoom about the pointer, a
// drag pans while zoomed, and the zoom button in the corner toggles it about the centre.
void video_tile(VideoView& view, const Box& area, TextureId texture, int frame_width,
                int frame_height);

}  // namespace qv
