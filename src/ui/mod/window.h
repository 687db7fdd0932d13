// Window: the program's one window, its OpenGL context and the toolkit's event loop.
//
// It opens an SDL window with an OpenGL 3 context, sets up the toolkit with its SDL and OpenGL
// backends, and runs the loop: wait for input or for the frame the application asked for, run
// the "opening window" fit at the start of every frame pass, update the application, then render
// and swap (outside the client's lock, which the application held only while it built the
// frame). The client's worker wakes the loop through the window's repaint handle, and asks for
// attention when a join link arrives. Closing the window (or SIGTERM, which SDL turns into a
// quit) ends the loop; the application object is dropped before the context goes.
//
// Thread-safety: the main thread only, except the repaint handle, which any thread may use.
#pragma once

#include <atomic>
#include <bitset>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/result.h"
#include "startup/window_fit.h"
#include "ui/mod/app.h"
#include "ui/style/images.h"

struct SDL_Window;

namespace qv {

struct WindowOptions {
  std::string title = "Quorveline";
  PointSize inner_size = kDefaultWindowSize;
  PointSize minimum_size = kMinimumWindowSize;
  RgbaImage icon;
};

using AppCreator = std::function<Result<std::unique_ptr<App>>(AppServices services)>;

class Window {
 public:
  // Opens the window; fails with the window system's own error text.
  static Result<std::unique_ptr<Window>> open(const WindowOptions& options);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // What the application objects of this window are given.
  AppServices services();

  // Creates the application with `create` and runs frames until the window is closed. The
  // creator's error is returned as it is.
  Status run(const AppCreator& create);

  // One frame pass without waiting: the opening-window fit, pending input, the application's
  // update and the rendering; `capture`, when given, receives the rendered pixels before the
  // swap. For tests and benchmarks.
  void frame(std::unique_ptr<App>& app, RgbaImage* capture = nullptr);
  // The same pass with `build` in place of the application's update (the benchmarks' empty
  // frame).
  void frame_with(const std::function<void(FrameContext&)>& build, RgbaImage* capture = nullptr);

  PointSize inner_size() const;
  PointSize minimum_size() const;
  std::string title() const;

 private:
  Window() = default;
  bool handle_event(const void* event);
  void fit_to_monitor();

  SDL_Window* window_ = nullptr;
  void* gl_context_ = nullptr;
  std::unique_ptr<TextureRegistry> textures_;
  std::shared_ptr<RepaintHandle> repaint_;
  std::atomic<bool> fit_done_{false};
  bool quit_ = false;
  std::optional<std::filesystem::path> dropped_file_;  // the first file dropped since the last frame
  std::optional<std::chrono::milliseconds> repaint_after_;
  // Keys (by scan code) pressed in events read since the last frame began. The toolkit sees a
  // key as held or not once a frame, so the release of such a key waits for the next frame.
  std::bitset<512> pressed_since_frame_;
};

}  // namespace qv
