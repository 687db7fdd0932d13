// Two starts of the real program on profiles of one server made by the harness, each on a
// private X server of its own and talking real QUIC over 127.0.0.1 with the other. By default
// both are members and the owner runs in the test; with the owner as a program, the owner's
// profile is started too and nothing of the server runs in the test.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "support/device_mesh.h"
#include "support/private_x_server.h"
#include "support/temp_dir.h"
#include "ui/e2e_screen.h"
#include "ui/mod/pane_layout.h"

namespace qv::test {

inline constexpr float kWindowWidth = 1240, kWindowHeight = 900;

class TwoWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override;

  TestDevice& owner() { return mesh_->owner(); }

  // Starts the program on the profile copied into `name` ("owner", "a" or "b"): the owner's
  // and A's on the first screen, B's on the second.
  std::unique_ptr<ProgramWindow> start(const char* name);
  // Ends the program and waits for it, freeing its profile.
  void close(std::unique_ptr<ProgramWindow>& window);
  // The copy of the profile that `name` runs on, once the program has ended.
  std::filesystem::path profile_of(const char* name) const;

  // Waits, keeping the owner's node going while it runs in the test, until `check` holds on a
  // fresh picture of `window`.
  bool shows(ProgramWindow& window, const std::function<bool(const ScreenImage&)>& check,
             std::chrono::milliseconds deadline = std::chrono::seconds(30));

  // Clicks (x, y) in `window` until its own picture passes `taken`, three times at most. A
  // click is given up on only after 15 s without its result, so that a slow program is not
  // clicked twice (some clicks toggle); a click lost while the window is still being placed
  // leaves the screen as it was, and the next one is taken.
  bool click_until(ProgramWindow& window, float x, float y,
                   const std::function<bool(const ScreenImage&)>& taken);

  // A check of B's member list: `online` rows with the green status dot, `offline` with the
  // grey one.
  std::function<bool(const ScreenImage&)> presence_is(std::size_t online, std::size_t offline) const;

  // Set before SetUp: the owner's profile becomes a program too, in the folder "owner".
  bool owner_as_program_ = false;

  // A screen for each window: no window covers the other, and each keeps its own pointer
  // and keyboard focus, as on two machines.
  PrivateXServer display_a_{1366, 1000};
  PrivateXServer display_b_{1366, 1000};
  XDriver x_a_{display_a_.display()};
  XDriver x_b_{display_b_.display()};
  TempDir dir_;
  std::unique_ptr<DeviceMesh> mesh_;
  std::uint64_t server_ = 0;
  std::uint64_t general_ = 0;
  std::uint64_t gaming_ = 0;
  // B's panes: the member list open beside the default ones.
  PaneLayout layout_b_;
  int failures_ = 0;
};

}  // namespace qv::test
