// The real window on a private X server: its size and the one fit to a small monitor, a first
// frame rendered by Mesa and saved as a picture, and the fatal report's message box.
#include "ui/mod/window.h"

#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "imgui.h"
#include "stb_image_write.h"
#include "store/profile_lock.h"
#include "store/store.h"
#include "support/node_fakes.h"
#include "support/temp_dir.h"
#include "support/private_x_server.h"
#include "ui/x11_windows.h"

extern char** environ;

namespace qv::test {
namespace {

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.started()) << "Xvfb did not start";
  }

  // A 1366 × 768 screen, as on many small laptops.
  PrivateXServer display_{1366, 768};
  TempDir dir_;
};

TEST_F(WindowTest, OpensAtItsSizeShrinksOnceToASmallMonitorAndRendersTheFirstScreen) {
  WindowOptions options;
  options.icon = load_app_icon();
  auto window = Window::open(options);
  ASSERT_TRUE(window) << window.error().message;
  EXPECT_EQ((*window)->title(), "Quorveline");
  EXPECT_EQ((*window)->minimum_size(), (PointSize{296, 320}));
  EXPECT_EQ((*window)->inner_size(), (PointSize{1360, 848}));

  AppServices services = (*window)->services();
  auto network = std::make_shared<FakeNetwork>();
  services.start_transport = fake_transport(network);
  auto app = App::create(services, dir_.path() / "data", false);
  ASSERT_TRUE(app) << app.error().message;

  // The window system takes the new size on its own time: frames go on until it has.
  const PointSize fitted{1302, 680};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((*window)->inner_size() != fitted && std::chrono::steady_clock::now() < deadline) {
    (*window)->frame(*app);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ((*window)->inner_size(), fitted);

  // A notice on top, so the picture also shows the fonts and an icon.
  (*app)->notify("Joined the server");
  RgbaImage shot;
  (*window)->frame(*app);
  (*window)->frame(*app, &shot);
  ASSERT_EQ(shot.width, 1302);
  ASSERT_EQ(shot.height, 680);
  const std::string path = std::string(QV_SCREENSHOT_DIR) + "/first_screen.png";
  ASSERT_NE(stbi_write_png(path.c_str(), shot.width, shot.height, 4, shot.pixels.data(),
                           shot.width * 4),
            0);
  // The window's background, not black: the frame was drawn.
  const std::uint8_t* corner = &shot.pixels[0];
  EXPECT_GT(corner[0] + corner[1] + corner[2], 30);
  EXPECT_EQ(corner[3], 255);

  // Once fitted, the window is the user's: a later size is not undone.
  app->reset();
}

TEST_F(WindowTest, AKeyTappedBetweenTwoFramesIsSeenPressedOnceWithItsModifiers) {
  auto window = Window::open(WindowOptions{});
  ASSERT_TRUE(window) << window.error().message;
  struct Case {
    SDL_Scancode key;
    SDL_Keycode sym;
    Uint16 mod;  // what SDL records with the key's own events
  };
  const Case cases[] = {{SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_NONE},
                        {SDL_SCANCODE_A, SDLK_a, KMOD_LCTRL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    int presses = 0;
    bool with_ctrl = false;
    const auto count = [&](FrameContext&) {
      if (ImGui::IsKeyPressed(c.key, false)) {
        ++presses;
        with_ctrl = ImGui::GetIO().KeyCtrl;
      }
    };
    (*window)->frame_with(count);
    // The whole tap waits for one frame, as on a busy machine; pushed events leave SDL's own
    // modifier state as it was, so only the events say Ctrl is held.
    SDL_Event down{};
    down.type = SDL_KEYDOWN;
    down.key.state = SDL_PRESSED;
    down.key.keysym.scancode = c.key;
    down.key.keysym.sym = c.sym;
    down.key.keysym.mod = c.mod;
    SDL_Event up = down;
    up.type = SDL_KEYUP;
    up.key.state = SDL_RELEASED;
    ASSERT_EQ(SDL_PushEvent(&down), 1);
    ASSERT_EQ(SDL_PushEvent(&up), 1);
    for (int i = 0; i < 3; ++i) (*window)->frame_with(count);
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(with_ctrl, c.mod != KMOD_NONE);
    EXPECT_FALSE(ImGui::IsKeyDown(c.key));
  }
}

TEST_F(WindowTest, FatalStartShowsItsLineAndAMessageBoxThenEndsWithOne) {
  // A profile another store holds: the window opens, the profile does not.
  auto store = Store::open(dir_.path() / "data");
  ASSERT_TRUE(store) << store.error().message;

  const std::string data = (dir_.path() / "data").string();
  const std::string err_path = (dir_.path() / "stderr").string();
  std::vector<std::string> environment = {"DISPLAY=" + display_.display(),
                                          "HOME=" + (dir_.path() / "home").string(),
                                          "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = {QV_PROGRAM_PATH, "--data-dir", data};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t child = -1;
  ASSERT_EQ(posix_spawn(&child, QV_PROGRAM_PATH, &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);

  X11Client x(display_.display());
  ASSERT_TRUE(x.connected());
  unsigned long box = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((box = x.find_dialog("Quorveline")) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(box, 0u) << "no message box appeared";
  // The line is already written: the box waits for the user after it.
  std::ifstream err(err_path);
  std::stringstream line;
  line << err.rdbuf();
  EXPECT_TRUE(line.str().starts_with("Quorveline: " + std::string(kProfileAlreadyOpen)))
      << line.str();

  // Closing the box, as its OK button or the window's close button does, ends the program.
  x.ask_to_close(box);

  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
}  // namespace qv::test
