/*
 * Builds a joined three-device server inside the test, then stops devices and copies their
 * profiles into data folders from which real programs are started. SetUp comes first, start opens
 * a program by its folder name, and shows and click_until poll its window until a check on the
 * picture holds. The owner either stays in the test, moved forward by shows while it waits, or is
 * stopped and copied to run as a program too.
 */
#include "ui/e2e_two_windows.h"

#include <string>
#include <string_view>
#include <vector>

#include "ui/style/theme.h"

namespace qv::test {

using namespace std::chrono_literals;

namespace {

// The profile folder make_data_folder makes inside a data folder.
constexpr std::string_view kRestored = "restored-0123456789abcdef0123456789abcdef";

}  // namespace

void TwoWindowsTest::SetUp() {
  ASSERT_TRUE(display_a_.started() && display_b_.started()) << "Xvfb did not start";
  ASSERT_TRUE(x_a_.ready() && x_b_.ready()) << "no XTEST on the private servers";
  auto mesh = DeviceMesh::open(3);
  ASSERT_TRUE(mesh) << mesh.error().message;
  mesh_ = std::move(*mesh);
  ASSERT_TRUE(mesh_->join());
  ASSERT_TRUE(mesh_->run([&] { return mesh_->all_joined() && mesh_->full_mesh(); }, 60s));
  server_ = mesh_->server();
  general_ = mesh_->general();
  for (const ChannelRecord& record : owner().node().servers().at(server_).policy.channels) {
    if (record.channel.name == "gaming") gaming_ = record.channel.id;
  }
  ASSERT_NE(gaming_, 0u);
  // The watching user keeps the member list open beside the default panes.
  layout_b_.shown[kMembersPane] = true;
  // Stored while the device still runs, so that the copy below carries it. The tests compute pane
  // positions from this same layout_b_, which keeps their regions in line with what the program
  // draws.
  ASSERT_TRUE(mesh_->device(2).node().store().set_setting(layout_setting_key(server_), layout_b_));
  // The devices stop before their folders are copied: make_data_folder needs a stopped profile,
  // and each program then takes over as that member.
  for (std::size_t i : {1u, 2u}) mesh_->device(i).stop();
  make_data_folder(mesh_->device(1).folder(), dir_.path() / "a" / "data");
  make_data_folder(mesh_->device(2).folder(), dir_.path() / "b" / "data");
  if (owner_as_program_) {
    owner().stop();
    make_data_folder(owner().folder(), dir_.path() / "owner" / "data");
  }
}

std::unique_ptr<ProgramWindow> TwoWindowsTest::start(const char* name) {
  const auto work = dir_.path() / name;
  // Only "b" gets the second screen; "a" and "owner" share the first. The name also picks the data
  // folder, so it has to be one that SetUp filled.
  const bool first_screen = std::string_view(name) != "b";
  auto window = std::make_unique<ProgramWindow>(
      first_screen ? x_a_ : x_b_, first_screen ? display_a_.display() : display_b_.display(),
      work,
      std::vector<std::string>{"--data-dir", (work / "data").string(), "--size", "1240x900"});
  // Null when the program did not start or never showed a window, so that the caller's
  // assertion ends the test at once rather than after every later wait.
  if (!window->run().started()) {
    ADD_FAILURE() << "the program " << name << " did not start";
    return nullptr;
  }
  if (!window->wait_for_window(30s)) {
    ADD_FAILURE() << "no window of the program " << name << "\n" << window->run().error_output();
    return nullptr;
  }
  return window;
}

// `window` must not be null, and is null afterwards. The check is an EXPECT, so the window is
// released even when the program does not end in time. Tests close a program before they open its
// profile themselves.
void TwoWindowsTest::close(std::unique_ptr<ProgramWindow>& window) {
  window->run().end();
  EXPECT_TRUE(window->run().wait(10s)) << "the program did not end";
  window.reset();
}

std::filesystem::path TwoWindowsTest::profile_of(const char* name) const {
  return dir_.path() / name / "data" / kRestored;
}

std::function<bool(const ScreenImage&)> TwoWindowsTest::presence_is(std::size_t online,
                                                                    std::size_t offline) const {
  const Box members = pane_content(layout_b_, kMembersPane, kWindowWidth, kWindowHeight, 0);
  // Rows start 12 in from the pane's sides; a member's 36-point avatar sits 23 in, its
  // status dot 0.355 of the avatar right of that and below the row's middle.
  const int dot_x = static_cast<int>(members.x0 + 12 + 23 + 0.355f * 36);
  const int y0 = static_cast<int>(members.y0), y1 = static_cast<int>(members.y1);
  // Captures plain numbers by value, so the check stays valid after this call. Both counts must
  // match exactly in the same picture; one dot too many fails as well.
  return [=](const ScreenImage& shot) {
    return status_dots(shot, dot_x, y0, y1, colour::kSuccess, 5).size() == online &&
           status_dots(shot, dot_x, y0, y1, colour::kFaintText, 5).size() == offline;
  };
}

bool TwoWindowsTest::shows(ProgramWindow& window,
                           const std::function<bool(const ScreenImage&)>& check,
                           std::chrono::milliseconds deadline) {
  ScreenImage shot;
  const bool seen = wait_until(
      [&] {
        // The owner inside the test moves forward here, between captures. As a program it runs by
        // itself, and its device in the test has been stopped.
        if (!owner_as_program_) owner().step();
      },
      [&] {
        shot = window.capture();
        return shot.width > 0 && check(shot);
      },
      deadline);
  if (!seen) {
    // `shot` still holds the last capture, the one that failed. The counter keeps several pictures
    // from one test apart.
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    save_picture(shot, "e2e_" + test + "_" + std::to_string(++failures_));
  }
  return seen;
}

// Clicks up to three times, with 15 seconds for each to show its effect, so a failure can take
// some 45 seconds. `taken` should describe a lasting result, since a repeated click would switch a
// toggle back. An attempt that times out leaves a picture even if a later one succeeds.
bool TwoWindowsTest::click_until(ProgramWindow& window, float x, float y,
                                 const std::function<bool(const ScreenImage&)>& taken) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    window.click(x, y);
    if (shows(window, taken, std::chrono::seconds(15))) return true;
  }
  return false;
}

}  // namespace qv::test
