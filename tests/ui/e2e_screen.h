// What the end-to-end tests share: a start of the program on a harness-made profile, placed on
// the private screen, and the few ways they read its pixels.
//
// Pictures are never compared whole across processes: a check looks for a colour of the
// theme inside a region the shell's own geometry gives, which holds whatever the fonts'
// antialiasing or a row's exact place.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/setting_values.h"
#include "support/program_run.h"
#include "support/x_driver.h"
#include "ui/shell/pane_geometry.h"
#include "model/community.h"

namespace qv::test {

// Makes a copy of the (stopped) profile in `profile` the selected profile of a new data
// folder `data`, as a restored profile of that folder. Fails the calling test on error.
void make_data_folder(const std::filesystem::path& profile, const std::filesystem::path& data);

// One start of the program on the X server `display` that `x` drives.
class ProgramWindow {
 public:
  ProgramWindow(XDriver& x, const std::string& display, const std::filesystem::path& work,
                std::vector<std::string> arguments);
  // Whether the window appeared within `deadline`.
  bool wait_for_window(std::chrono::milliseconds deadline);

  ProgramRun& run() { return *run_; }
  ScreenImage capture() { return x_.capture(window_); }
  // A click on the point (x, y) of the window's inner area.
  void click(float x, float y);
  void move_pointer(float x, float y);

 private:
  ScreenPoint at(float x, float y);

  XDriver& x_;
  std::unique_ptr<ProgramRun> run_;
  unsigned long window_ = 0;
  ScreenPoint origin_;
};

// The pixels of `shot` in `region` within `tolerance` of `colour` on each channel.
struct PixelRegion {
  int x0, y0, x1, y1;
};
PixelRegion pixels_of(const Box& box);
std::size_t count_colour(const ScreenImage& shot, const PixelRegion& region, Rgba colour,
                         int tolerance = 2);
// The bounds of those pixels, if any.
std::optional<PixelRegion> colour_bounds(const ScreenImage& shot, const PixelRegion& region,
                                         Rgba colour, int tolerance = 2);
// The vertical centres of the separate marks of `colour` in `region`: runs of rows holding at
// least `min_per_row` matching pixels, at least `min_rows` tall, apart by a gap of two rows.
std::vector<int> marks_of(const ScreenImage& shot, const PixelRegion& region, Rgba colour,
                          int min_rows = 4, int min_per_row = 2, int tolerance = 2);

// The runs of rows, at least `min_rows` tall, in which column `x` from `y0` to `y1` holds
// `colour` (within 1 on each channel): each as its first and one-past-last row.
std::vector<std::pair<int, int>> column_runs(const ScreenImage& shot, int x, int y0, int y1,
                                             Rgba colour, int min_rows);

// The status dots of `colour` on avatars whose dot is centred in column `x` between rows `y0`
// and `y1`: a dot is told from the picture under it by its dark ring, `ring` pixels to each
// side of its centre. Returns the rows of their centres.
std::vector<int> status_dots(const ScreenImage& shot, int x, int y0, int y1, Rgba colour,
                             int ring);

// Where pane `pane` of a window `width` × `height` in the wide layout puts its content (below
// its top bar), `top` being the bottom of the activity strip (0 without one).
Box pane_content(const PaneLayout& layout, std::uint8_t pane, float width, float height,
                 float top);

// Writes `shot` as QV_SCREENSHOT_DIR/`name`.png, for looking at after a failure.
void save_picture(const ScreenImage& shot, const std::string& name);

// Runs `tick` then `done` until `done` holds (true) or `deadline` passes (false).
bool wait_until(const std::function<void()>& tick, const std::function<bool()>& done,
                std::chrono::milliseconds deadline);

}  // namespace qv::test
