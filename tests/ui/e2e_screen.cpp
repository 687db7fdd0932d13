/*
 * Starts the program on a copied profile and reduces captures of its window to small facts a test
 * can poll for, such as how many pixels, which bounds or which rows hold a colour. A test makes a
 * data folder, constructs a ProgramWindow on it, and needs wait_for_window to succeed before it
 * clicks or captures, because that call finds the window id the other calls use. The pixel readers
 * keep no state and work on one capture; they cut their range to the picture, so an empty capture
 * yields zero or an empty result.
 */
#include "ui/e2e_screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "stb_image_write.h"
#include "store/profile_folders.h"

namespace qv::test {

// An ASSERT returns from this function only, so the caller runs on after a failure. Called from
// SetUp, the recorded fatal failure still keeps the test body from running.
void make_data_folder(const std::filesystem::path& profile, const std::filesystem::path& data) {
  // TwoWindowsTest::profile_of builds its path from the same folder name, so the two have to
  // change together.
  const std::filesystem::path copy = data / "restored-0123456789abcdef0123456789abcdef";
  // The recursive copy creates `copy` itself but not its parent, so `data` has to exist first.
  std::filesystem::create_directories(data);
  std::error_code error;
  std::filesystem::copy(profile, copy, std::filesystem::copy_options::recursive, error);
  ASSERT_FALSE(error) << error.message();
  auto selected = select_profile(data, copy);
  ASSERT_TRUE(selected) << selected.error().message;
}

ProgramWindow::ProgramWindow(XDriver& x, const std::string& display,
                             const std::filesystem::path& work, std::vector<std::string> arguments)
    : x_(x) {
  std::filesystem::create_directories(work / "home");
  // A sound device for machines without one: ALSA's null device takes what is played and
  // records silence, so joining a voice room opens the microphone and speakers as anywhere.
  std::ofstream(work / "home" / ".asoundrc") << "pcm.!default { type null }\n";
  // Started last, once the home folder and its sound configuration are in place for the program to
  // find.
  run_ = std::make_unique<ProgramRun>(QV_PROGRAM_PATH, std::move(arguments), work / "home",
                                      work / "stderr", display);
}

// Looks the window up by process id every 50 ms and gives up early when the process has ended,
// rather than sitting out the deadline. The lookup comes before the deadline check, so even a zero
// deadline gets one try. After a failure window_ is 0.
bool ProgramWindow::wait_for_window(std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while ((window_ = x_.find_window_of(run_->pid())) == 0) {
    if (std::chrono::steady_clock::now() >= end || run_->wait(std::chrono::milliseconds(0))) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  origin_ = x_.origin_of(window_);
  return true;
}

ScreenPoint ProgramWindow::at(float x, float y) {
  // Read afresh: the window may still be placed after it first shows.
  origin_ = x_.origin_of(window_);
  // Fractions are cut off before the origin is added: x = 620.7 in a window whose origin is at 100
  // gives screen column 720.
  return {origin_.x + static_cast<int>(x), origin_.y + static_cast<int>(y), origin_.screen};
}

void ProgramWindow::click(float x, float y) {
  x_.focus(window_);
  // The pointer comes in from elsewhere first and rests there: the first motion after the
  // focus changes hands and the press that follows it are not always both taken.
  x_.move_pointer(at(x, 4));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // at() reads the origin again here, so a window that moved during the pause is still hit at the
  // right place.
  x_.click(at(x, y));
}

void ProgramWindow::move_pointer(float x, float y) {
  x_.focus(window_);
  x_.move_pointer(at(x, y));
}

// Both edges are truncated: a box from 10.6 to 20.9 becomes columns 10 to 19, with 20 as the
// exclusive end.
PixelRegion pixels_of(const Box& box) {
  return {static_cast<int>(box.x0), static_cast<int>(box.y0), static_cast<int>(box.x1),
          static_cast<int>(box.y1)};
}

namespace {

// Alpha is not compared. With a tolerance of 2, a channel of 92 accepts 90 to 94.
bool matches(const std::uint8_t* px, Rgba colour, int tolerance) {
  return std::abs(px[0] - colour.r) <= tolerance && std::abs(px[1] - colour.g) <= tolerance &&
         std::abs(px[2] - colour.b) <= tolerance;
}

// The far edges are exclusive, so they may equal the width or height. A region wholly outside
// collapses to an empty one: columns 1300 to 1400 of a picture 1240 wide become 1240 to 1240, and
// the callers' loops read nothing.
PixelRegion clamp_to(const ScreenImage& shot, PixelRegion r) {
  r.x0 = std::clamp(r.x0, 0, shot.width);
  r.x1 = std::clamp(r.x1, 0, shot.width);
  r.y0 = std::clamp(r.y0, 0, shot.height);
  r.y1 = std::clamp(r.y1, 0, shot.height);
  return r;
}

}  // namespace

std::size_t count_colour(const ScreenImage& shot, const PixelRegion& region, Rgba colour,
                         int tolerance) {
  const PixelRegion r = clamp_to(shot, region);
  std::size_t count = 0;
  for (int y = r.y0; y < r.y1; ++y) {
    for (int x = r.x0; x < r.x1; ++x) {
      if (matches(shot.at(x, y), colour, tolerance)) ++count;
    }
  }
  return count;
}

std::optional<PixelRegion> colour_bounds(const ScreenImage& shot, const PixelRegion& region,
                                         Rgba colour, int tolerance) {
  const PixelRegion r = clamp_to(shot, region);
  std::optional<PixelRegion> bounds;
  for (int y = r.y0; y < r.y1; ++y) {
    for (int x = r.x0; x < r.x1; ++x) {
      if (!matches(shot.at(x, y), colour, tolerance)) continue;
      // The first match seeds a one-pixel box with exclusive far edges, so a lone match at (5, 7)
      // gives {5, 7, 6, 8}. Later rows can still begin further left, which is why x0 is lowered as
      // well.
      if (!bounds) bounds = PixelRegion{x, y, x + 1, y + 1};
      bounds->x0 = std::min(bounds->x0, x);
      bounds->y0 = std::min(bounds->y0, y);
      bounds->x1 = std::max(bounds->x1, x + 1);
      bounds->y1 = std::max(bounds->y1, y + 1);
    }
  }
  return bounds;
}

std::vector<int> marks_of(const ScreenImage& shot, const PixelRegion& region, Rgba colour,
                          int min_rows, int min_per_row, int tolerance) {
  const PixelRegion r = clamp_to(shot, region);
  std::vector<int> centres;
  // The start of -10 lies far enough above row 0 that the first matching row never counts as
  // continuing a run.
  int run_start = -1, last = -10;
  const auto close_run = [&] {
    // Height is the span from first to last row, bridged rows included. Rows 10 to 13 are 4 tall
    // and give the centre 11; a shorter run than min_rows is dropped.
    if (run_start >= 0 && last - run_start + 1 >= min_rows) centres.push_back((run_start + last) / 2);
    run_start = -1;
  };
  for (int y = r.y0; y < r.y1; ++y) {
    int in_row = 0;
    for (int x = r.x0; x < r.x1; ++x) {
      if (matches(shot.at(x, y), colour, tolerance)) ++in_row;
    }
    if (in_row < min_per_row) continue;
    // One missing row is bridged and two end the run: after row 13, row 15 still belongs to the
    // mark, while row 16 begins a new one.
    if (y - last > 2) close_run();
    if (run_start < 0) run_start = y;
    last = y;
  }
  // A mark reaching the region's last row has no later row to close it.
  close_run();
  return centres;
}

std::vector<std::pair<int, int>> column_runs(const ScreenImage& shot, int x, int y0, int y1,
                                             Rgba colour, int min_rows) {
  std::vector<std::pair<int, int>> runs;
  if (x < 0 || x >= shot.width) return runs;
  y0 = std::clamp(y0, 0, shot.height);
  y1 = std::clamp(y1, 0, shot.height);
  int start = -1;
  // Goes one step past the range, where `in` is false without reading a pixel, so a run touching
  // the end is closed too. With y1 = 900, a run from row 870 is reported as (870, 900), 30 rows
  // tall. Unlike in marks_of, a single differing row splits a run.
  for (int y = y0; y <= y1; ++y) {
    const bool in = y < y1 && matches(shot.at(x, y), colour, 1);
    if (in && start < 0) start = y;
    if (!in && start >= 0) {
      if (y - start >= min_rows) runs.emplace_back(start, y);
      start = -1;
    }
  }
  return runs;
}

std::vector<int> status_dots(const ScreenImage& shot, int x, int y0, int y1, Rgba colour,
                             int ring) {
  constexpr Rgba kRing{28, 29, 41, 255};
  std::vector<int> rows;
  y0 = std::clamp(y0, 0, shot.height);
  y1 = std::clamp(y1, 0, shot.height);
  int start = -1, last = -10;
  const auto close = [&] {
    // There is no minimum height: one row with a clean ring on both sides is enough for a dot.
    if (start >= 0) rows.push_back((start + last) / 2);
    start = -1;
  };
  for (int y = y0; y < y1; ++y) {
    // The dot's centre lands within a pixel or two of the layout's figure, depending on how
    // the avatar's size rounds.
    // The ring is a pixel or two wide, so each side is looked for within a pixel.
    const auto ring_near = [&](int cx) {
      for (int d = -1; d <= 1; ++d) {
        if (cx + d >= 0 && cx + d < shot.width && matches(shot.at(cx + d, y), kRing, 3)) return true;
      }
      return false;
    };
    bool dot = false;
    // For x = 100 and ring = 5 the centres 98 to 102 are tried. At centre 100 the dark ring has to
    // appear somewhere in columns 94 to 96 and again in 104 to 106, so a patch of the colour
    // without a ring is passed over.
    for (int dx = -2; dx <= 2 && !dot; ++dx) {
      const int cx = x + dx;
      dot = cx >= 0 && cx < shot.width && matches(shot.at(cx, y), colour, 3) &&
            ring_near(cx - ring) && ring_near(cx + ring);
    }
    if (!dot) continue;
    // Antialiasing can leave a row of the dot without a clean ring beside it.
    if (y - last > 2) close();
    if (start < 0) start = y;
    last = y;
  }
  close();
  return rows;
}

Box pane_content(const PaneLayout& layout, std::uint8_t pane, float width, float height,
                 float top) {
  // The box is given by its edges, so `height` is the bottom edge: a larger `top` shortens the
  // work area instead of pushing it below the window.
  const Box rect = pane_rect(layout, pane, work_area({0, top, width, height}));
  return {rect.x0, rect.y0 + kTopBarHeight, rect.x1, rect.y1};
}

void save_picture(const ScreenImage& shot, const std::string& name) {
  if (shot.width == 0) return;
  const std::string path = std::string(QV_SCREENSHOT_DIR) + "/" + name + ".png";
  stbi_write_png(path.c_str(), shot.width, shot.height, 4, shot.pixels.data(), shot.width * 4);
}

// `tick` and `done` each run at least once, even with a zero deadline. The time is checked only
// after `done`, so a slow check that succeeds late still counts, and a call can outlast the
// deadline by the time they take.
bool wait_until(const std::function<void()>& tick, const std::function<bool()>& done,
                std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (true) {
    tick();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

}  // namespace qv::test
