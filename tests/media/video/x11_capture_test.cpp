// Screens and windows of a private X server as capture sources: the Go live list's labels,
// the exact pixels of a drawn window, and a window closed while it is being captured.
//
// The test plays the window manager's part: it publishes the client list (_NET_CLIENT_LIST)
// and the windows' names and process ids itself.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "media/video/capture_sources.h"
#include "media/video/video_worker.h"
#include "support/private_x_server.h"

// After our headers: Xlib defines Status as a macro.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#undef Status

namespace qv {
namespace {

// Runs the capture code against an X server started for each test, with a second connection of its
// own to create, draw, cover and destroy windows and monitors. The helpers finish with XSync,
// because requests still buffered on this connection would be invisible to the code under test,
// which is not handed the display. The tests then list the sources, open one by its id and compare
// captured bytes with those drawn. Two of them remove the monitor or window in mid-capture and
// expect a specific error.
class X11CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.started()) << "Xvfb did not start";
    display_ = XOpenDisplay(server_.display().c_str());
    ASSERT_NE(display_, nullptr);
    root_ = DefaultRootWindow(display_);
  }
  void TearDown() override {
    // TearDown runs even when an assertion in SetUp failed, so the display may still be null.
    // Closing it also destroys the windows this connection made.
    if (display_) XCloseDisplay(display_);
  }

  // Creates a window and adds it to the published client list, mapped or not. An empty title or
  // absent pid leaves that property unset, which differs from setting it to an empty value.
  Window make_window(int x, int y, int width, int height, const std::string& title,
                     bool map = true, std::optional<long> pid = std::nullopt) {
    XSetWindowAttributes attributes{};
    // Without a background the server paints nothing into the window by itself, so its content
    // comes from draw().
    attributes.background_pixmap = None;
    attributes.override_redirect = True;  // no window manager will place it
    const Window window = XCreateWindow(
        display_, root_, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
        CopyFromParent, InputOutput, CopyFromParent, CWBackPixmap | CWOverrideRedirect,
        &attributes);
    if (!title.empty()) {
      XChangeProperty(display_, window, XInternAtom(display_, "_NET_WM_NAME", False),
                      XInternAtom(display_, "UTF8_STRING", False), 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(title.data()),
                      static_cast<int>(title.size()));
    }
    if (pid) {
      // Xlib reads format 32 data as an array of C long, even where long has 64 bits; hence the
      // pid is held as a long and not as an int.
      XChangeProperty(display_, window, XInternAtom(display_, "_NET_WM_PID", False),
                      XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&*pid), 1);
    }
    if (map) XMapWindow(display_, window);
    clients_.push_back(window);
    // Replaces the whole property with every window made so far, in order of creation. Window is
    // an unsigned long, so the vector already has the layout that format 32 needs.
    XChangeProperty(display_, root_, XInternAtom(display_, "_NET_CLIENT_LIST", False), XA_WINDOW,
                    32, PropModeReplace, reinterpret_cast<const unsigned char*>(clients_.data()),
                    static_cast<int>(clients_.size()));
    XSync(display_, False);
    return window;
  }

  // Fills the window with a picture whose every pixel differs from its neighbours; the BGRA
  // bytes drawn.
  Bytes draw(Window window, int width, int height) {
    Bytes pixels(std::size_t(width) * height * 4);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        std::uint8_t* p = &pixels[(std::size_t(y) * width + x) * 4];
        // Wraps modulo 256: x = 63, y = 47 gives 441 + 47 = 488, stored as 232. A step right adds
        // 7 and a step down adds 1, so a capture shifted by a pixel does not match.
        p[0] = static_cast<std::uint8_t>(x * 7 + y);
        p[1] = static_cast<std::uint8_t>(y * 5);
        p[2] = static_cast<std::uint8_t>(x ^ y);
        // The 24-bit image has no alpha channel, yet the tests compare this byte too: a capture
        // must deliver 255 here.
        p[3] = 255;
      }
    }
    // XCreateImage wants a writable pointer, so it gets a copy and the returned pixels stay
    // untouched.
    Bytes wire = pixels;
    XImage* image = XCreateImage(display_, DefaultVisual(display_, DefaultScreen(display_)), 24,
                                 ZPixmap, 0, reinterpret_cast<char*>(wire.data()),
                                 static_cast<unsigned>(width), static_cast<unsigned>(height), 32,
                                 width * 4);
    XPutImage(display_, window, DefaultGC(display_, DefaultScreen(display_)), image, 0, 0, 0, 0,
              static_cast<unsigned>(width), static_cast<unsigned>(height));
    // XDestroyImage frees the data pointer along with the image; left set, it would free memory
    // owned by the vector.
    image->data = nullptr;  // the bytes are ours
    XDestroyImage(image);
    XSync(display_, False);
    return pixels;
  }

  // As a member it is destroyed only after TearDown, so the server is still running when the
  // display is closed.
  test::PrivateXServer server_{1280, 720};
  Display* display_ = nullptr;
  Window root_ = None;
  std::vector<Window> clients_;
};

TEST_F(X11CaptureTest, TheListHasScreensThenOfferedWindowsThenCameraAndPattern) {
  // Two monitors side by side.
  for (int i = 0; i < 2; ++i) {
    XRRMonitorInfo monitor{};
    monitor.name = XInternAtom(display_, i == 0 ? "LEFT" : "RIGHT", False);
    monitor.x = i * 640;
    monitor.width = 640;
    monitor.height = 720;
    monitor.mwidth = 300;
    monitor.mheight = 340;
    XRRSetMonitor(display_, root_, &monitor);
  }
  XSync(display_, False);
  // Longer than a label holds: of these 70 characters the expected list keeps 54.
  const std::string long_title(70, 'x');
  make_window(0, 0, 100, 80, "Notes");
  make_window(0, 0, 100, 80, "Unmapped", /*map=*/false);
  const Window minimised = make_window(0, 0, 100, 80, "Minimised");
  const Atom hidden = XInternAtom(display_, "_NET_WM_STATE_HIDDEN", False);
  // The window stays mapped, so this state is the only sign that it is minimised. The XSync in the
  // next make_window call pushes the change out.
  XChangeProperty(display_, minimised, XInternAtom(display_, "_NET_WM_STATE", False), XA_ATOM,
                  32, PropModeReplace, reinterpret_cast<const unsigned char*>(&hidden), 1);
  make_window(0, 0, 100, 80, "");
  // Carries the test's own process id, and a window of the listing process must not be offered.
  make_window(0, 0, 100, 80, "Ours", true, static_cast<long>(getpid()));
  make_window(0, 0, 100, 80, long_title);

  std::vector<std::string> labels;
  for (const CaptureSource& source : list_capture_sources()) labels.push_back(source.label);
  // The server lists the two monitors set here, then the one of its own output.
  const std::vector<std::string> expected = {
      "Screen 1  ·  640 × 720", "Screen 2  ·  640 × 720", "Screen 3  ·  1280 × 720",
      "Window  ·  Notes",
      "Window  ·  " + std::string(54, 'x'), "Default camera", "Test pattern · no camera"};
  // Comparing the whole list checks the order and also the absences: of six windows made, the
  // unmapped, minimised, untitled and own-process ones must not show.
  EXPECT_EQ(labels, expected);
}

TEST_F(X11CaptureTest, ACapturedWindowHasExactlyThePixelsDrawn) {
  const Window window = make_window(100, 50, 64, 48, "Canvas");
  // Opened before anything is drawn, so the capture below has to fetch the current content and not
  // a picture taken on opening.
  auto source = open_capture_source(CaptureKind::Window, static_cast<std::uint32_t>(window));
  ASSERT_TRUE(source) << source.error().message;
  const Bytes drawn = draw(window, 64, 48);
  BgraFrame frame;
  ASSERT_TRUE((*source)->capture(frame));
  EXPECT_EQ(frame.width, 64u);
  EXPECT_EQ(frame.height, 48u);
  // Covers all 64 × 48 × 4 = 12,288 bytes, alpha included.
  EXPECT_TRUE(frame.pixels == drawn);

  // The same window covered by another still captures whole.
  make_window(90, 40, 40, 40, "Cover");
  // The cover just made spans x 90 to 129 and y 40 to 79, hiding the canvas's top left 30 × 30
  // pixels. Its pattern starts at its own corner, so it would show up as different bytes in a
  // capture taken from the screen.
  draw(clients_.back(), 40, 40);
  ASSERT_TRUE((*source)->capture(frame));
  EXPECT_TRUE(frame.pixels == drawn);
}

TEST_F(X11CaptureTest, AScreenCaptureShowsWhatIsOnIt) {
  const Window window = make_window(10, 20, 32, 16, "Patch");
  const Bytes drawn = draw(window, 32, 16);
  // No monitor is set in this test, so the first entry is the server's own 1280 × 720 output.
  const auto monitors = list_capture_sources();
  ASSERT_EQ(monitors.front().kind, CaptureKind::Screen);
  auto source = open_capture_source(CaptureKind::Screen, monitors.front().id);
  ASSERT_TRUE(source) << source.error().message;
  BgraFrame frame;
  ASSERT_TRUE((*source)->capture(frame));
  ASSERT_EQ(frame.width, 1280u);
  ASSERT_EQ(frame.height, 720u);
  for (int y = 0; y < 16; ++y) {
    // The patch lies at (10, 20), so its first row starts at byte (20 × 1280 + 10) × 4 = 102,440
    // of the screen picture.
    const auto* row = &frame.pixels[(std::size_t(20 + y) * 1280 + 10) * 4];
    ASSERT_TRUE(std::equal(row, row + 32 * 4, &drawn[std::size_t(y) * 32 * 4])) << "row " << y;
  }
  EXPECT_FALSE(open_capture_source(CaptureKind::Screen, 12345));
}

TEST_F(X11CaptureTest, AMonitorThatGoesAwayEndsTheCapture) {
  XRRMonitorInfo monitor{};
  monitor.name = XInternAtom(display_, "SIDE", False);
  monitor.width = 320;
  monitor.height = 240;
  monitor.mwidth = 100;
  monitor.mheight = 80;
  XRRSetMonitor(display_, root_, &monitor);
  XSync(display_, False);
  // A monitor's id is the atom of its name; X atoms are 32-bit values on the wire, so the cast
  // loses nothing.
  auto source = open_capture_source(CaptureKind::Screen, static_cast<std::uint32_t>(monitor.name));
  ASSERT_TRUE(source) << source.error().message;
  BgraFrame frame;
  ASSERT_TRUE((*source)->capture(frame));
  EXPECT_EQ(frame.width, 320u);
  XRRDeleteMonitor(display_, root_, monitor.name);
  // Without this the deletion could still sit in Xlib's buffer and the next capture would succeed.
  XSync(display_, False);
  auto captured = (*source)->capture(frame);
  ASSERT_FALSE(captured);
  EXPECT_EQ(captured.error().message, "Screen disconnected");
}

TEST_F(X11CaptureTest, ClosingTheWindowMidStreamEndsTheBroadcast) {
  const Window window = make_window(0, 0, 96, 64, "Doomed");
  draw(window, 96, 64);
  auto worker = start_video_worker(CaptureKind::Window, static_cast<std::uint32_t>(window), 1,
                                   system_clock(), open_capture_source);
  ASSERT_TRUE(worker);
  (*worker)->controls().slot_mask = 0x01;
  // Frames flow first.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::optional<EncodedFrame> first;
  // Polls with a deadline, since the worker produces frames in its own time; the wait for the
  // error below shares the same ten seconds.
  while (!first && std::chrono::steady_clock::now() < deadline) {
    first = (*worker)->frames().try_pop();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Proves that the stream was running, so the later error comes from closing the window and not
  // from a failed start.
  ASSERT_TRUE(first);
  XDestroyWindow(display_, window);
  XSync(display_, False);
  std::optional<std::string> error;
  while (!error && std::chrono::steady_clock::now() < deadline) {
    // Frames are popped alongside the errors, so that a full frame channel plays no part while
    // waiting.
    error = (*worker)->errors().try_pop();
    (void)(*worker)->frames().try_pop();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, "Video stopped. Window closed");
  // The id of a destroyed window must be refused on opening as well, not only during a capture.
  EXPECT_FALSE(open_capture_source(CaptureKind::Window, static_cast<std::uint32_t>(window)));
}

}  // namespace
}  // namespace qv
