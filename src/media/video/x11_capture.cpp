/*
 * Lists monitors and windows over short-lived X connections, and copies their pixels into BGRA
 * frames through sources that keep a connection of their own. The two open functions check that
 * the target exists and build its source; capture() then looks the target up again for each frame,
 * so a new size or a disappearance is noticed. Image requests run inside x_failed(), which turns
 * X's late error reports into a plain result. That relies on the handler open_display() installs.
 */
#include "media/video/x11_capture.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xrandr.h>

// Xlib names its int return type Status; ours is the Result type.
#undef Status

namespace qv {
namespace {

// The last X error of this thread's requests; Xlib's default handler would end the process.
thread_local int g_x_error = 0;

// Xlib calls this while it reads from the server, possibly well after the request at fault, so the
// code is just stored for a later check.
int record_x_error(Display*, XErrorEvent* event) {
  g_x_error = event->error_code;
  return 0;
}

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

DisplayPtr open_display() {
  XSetErrorHandler(record_x_error);
  return DisplayPtr(XOpenDisplay(nullptr));
}

// Runs `request` and syncs; whether the server refused it.
template <class F>
bool x_failed(Display* display, F&& request) {
  // The first sync brings in errors of earlier requests, so that clearing g_x_error drops them;
  // the second waits until the server has dealt with `request` itself.
  XSync(display, False);
  g_x_error = 0;
  request();
  XSync(display, False);
  return g_x_error != 0;
}

// Owns what XGetWindowProperty allocated and frees it with XFree. It is passed by reference, since
// a copy would free the same data twice.
struct Property {
  unsigned char* data = nullptr;
  unsigned long items = 0;
  int format = 0;
  ~Property() {
    if (data) XFree(data);
  }
};

bool read_property(Display* display, Window window, Atom name, Atom type, Property& out) {
  Atom actual = None;
  unsigned long after = 0;
  g_x_error = 0;
  // The length counts 32-bit units, so at most 65536 × 4 = 262,144 bytes are read. An actual type
  // of None means that the window has no such property; an empty one still succeeds, with zero
  // items.
  const int status = XGetWindowProperty(display, window, name, 0, 1 << 16, False, type, &actual,
                                        &out.format, &out.items, &after, &out.data);
  return status == Success && g_x_error == 0 && actual != None && out.data;
}

std::optional<std::string> window_title(Display* display, Window window) {
  Property utf8;
  if (read_property(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                    XInternAtom(display, "UTF8_STRING", False), utf8) &&
      utf8.format == 8) {
    return std::string(reinterpret_cast<const char*>(utf8.data), utf8.items);
  }
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name) {
    std::string title(name);
    XFree(name);
    return title;
  }
  return std::nullopt;
}

// The caller clears g_x_error first, because an earlier error would make this window count as
// hidden. A window that has gone counts as hidden too, which drops it from the list.
bool hidden(Display* display, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || g_x_error != 0) return true;
  if (attributes.map_state != IsViewable) return true;
  Property state;
  if (read_property(display, window, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM,
                    state)) {
    const Atom hidden_atom = XInternAtom(display, "_NET_WM_STATE_HIDDEN", False);
    const auto* atoms = reinterpret_cast<const Atom*>(state.data);
    for (unsigned long i = 0; i < state.items; ++i) {
      if (atoms[i] == hidden_atom) return true;
    }
  }
  return false;
}

bool ours(Display* display, Window window) {
  Property pid;
  if (!read_property(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL,
                     pid) ||
      pid.items == 0) {
    // A window that does not state its process id counts as not ours.
    return false;
  }
  return static_cast<pid_t>(*reinterpret_cast<const unsigned long*>(pid.data)) == getpid();
}

std::vector<X11Monitor> monitors_of(Display* display) {
  std::vector<X11Monitor> out;
  const Window root = DefaultRootWindow(display);
  int event_base = 0, error_base = 0;
  if (XRRQueryExtension(display, &event_base, &error_base)) {
    int count = 0;
    if (XRRMonitorInfo* monitors = XRRGetMonitors(display, root, True, &count)) {
      for (int i = 0; i < count; ++i) {
        out.push_back(X11Monitor{static_cast<std::uint32_t>(monitors[i].name), monitors[i].x,
                                 monitors[i].y, static_cast<std::uint32_t>(monitors[i].width),
                                 static_cast<std::uint32_t>(monitors[i].height)});
      }
      XRRFreeMonitors(monitors);
    }
  }
  if (out.empty()) {
    // A server without monitors of its own (no XRandR) still has its screen.
    const int screen = DefaultScreen(display);
    // Id 0 is found again later, as opening and capturing search this same list.
    out.push_back(X11Monitor{0, 0, 0, static_cast<std::uint32_t>(DisplayWidth(display, screen)),
                             static_cast<std::uint32_t>(DisplayHeight(display, screen))});
  }
  return out;
}

// Copies a 32-bit ZPixmap image into `out` as BGRA with opaque alpha.
Status copy_image(const XImage& image, std::uint32_t width, std::uint32_t height,
                  BgraFrame& out) {
  if (image.bits_per_pixel != 32 || image.byte_order != LSBFirst) {
    return fail("Unsupported screen format");
  }
  out.width = width;
  out.height = height;
  out.pixels.resize(std::size_t{width} * height * 4);
  for (std::uint32_t row = 0; row < height; ++row) {
    const auto* source = reinterpret_cast<const std::uint8_t*>(image.data) +
                         std::size_t{row} * static_cast<std::size_t>(image.bytes_per_line);
    std::uint8_t* target = out.pixels.data() + std::size_t{row} * width * 4;
    // Copied row by row, because bytes_per_line may include padding that the frame does not have.
    // The fourth byte of a pixel holds no colour, so it is overwritten: pixel 1 of a row has its
    // alpha at 1 × 4 + 3 = 7.
    std::memcpy(target, source, std::size_t{width} * 4);
    for (std::uint32_t col = 0; col < width; ++col) target[col * 4 + 3] = 255;
  }
  return {};
}

// Captures one monitor as a rectangle of the root window. The shared segment is kept from frame to
// frame and rebuilt when the monitor's size changes.
class ScreenSource final : public FrameSource {
 public:
  ScreenSource(DisplayPtr display, std::uint32_t monitor)
      : display_(std::move(display)), monitor_(monitor) {}
  // The body runs before display_ is destroyed, and release_shm() still needs that connection.
  ~ScreenSource() override { release_shm(); }

  Status capture(BgraFrame& out) override {
    Display* display = display_.get();
    std::optional<X11Monitor> found;
    for (const X11Monitor& m : monitors_of(display)) {
      if (m.id == monitor_) found = m;
    }
    if (!found) return fail("Screen disconnected");
    const Window root = DefaultRootWindow(display);
    if (XShmQueryExtension(display) && ensure_shm(found->width, found->height)) {
      bool got = false;
      if (!x_failed(display, [&] {
            got = XShmGetImage(display, root, shm_image_, found->x, found->y, AllPlanes);
          }) &&
          got) {
        return copy_image(*shm_image_, found->width, found->height, out);
      }
      // A refused shared-memory read ends the capture; XGetImage below serves when the server has
      // no XShm or the segment could not be set up.
      return fail("Screen capture ended");
    }
    XImage* image = nullptr;
    if (x_failed(display, [&] {
          image = XGetImage(display, root, found->x, found->y, found->width, found->height,
                            AllPlanes, ZPixmap);
        }) ||
        !image) {
      if (image) XDestroyImage(image);
      return fail("Screen capture ended");
    }
    Status copied = copy_image(*image, found->width, found->height, out);
    XDestroyImage(image);
    return copied;
  }

 private:
  // A failure leaves shm_image_ null, so this frame goes through XGetImage and the next one tries
  // again. XShmGetImage fills the whole image, which is why its size must match the monitor's
  // exactly.
  bool ensure_shm(std::uint32_t width, std::uint32_t height) {
    if (shm_image_ && shm_width_ == width && shm_height_ == height) return true;
    release_shm();
    Display* display = display_.get();
    const int screen = DefaultScreen(display);
    shm_image_ = XShmCreateImage(display, DefaultVisual(display, screen),
                                 static_cast<unsigned>(DefaultDepth(display, screen)), ZPixmap,
                                 nullptr, &shm_info_, width, height);
    if (!shm_image_) return false;
    // The image is created first because its bytes_per_line sizes the segment: at 32 bits a pixel,
    // 1920 × 1080 needs 7680 × 1080 = 8,294,400 bytes.
    shm_info_.shmid = shmget(IPC_PRIVATE,
                             static_cast<std::size_t>(shm_image_->bytes_per_line) * height,
                             IPC_CREAT | 0600);
    if (shm_info_.shmid < 0) {
      XDestroyImage(shm_image_);
      shm_image_ = nullptr;
      return false;
    }
    shm_info_.shmaddr = shm_image_->data = static_cast<char*>(shmat(shm_info_.shmid, nullptr, 0));
    shm_info_.readOnly = False;
    bool attached = false;
    // A refusal arrives late, for example from a server on another machine. The sync inside
    // x_failed() also makes sure that the server has attached before the segment is marked for
    // removal.
    if (x_failed(display, [&] { attached = XShmAttach(display, &shm_info_); }) || !attached) {
      shmdt(shm_info_.shmaddr);
      shmctl(shm_info_.shmid, IPC_RMID, nullptr);
      XDestroyImage(shm_image_);
      shm_image_ = nullptr;
      return false;
    }
    // Removed now, the segment goes away with its last user.
    shmctl(shm_info_.shmid, IPC_RMID, nullptr);
    shm_width_ = width;
    shm_height_ = height;
    return true;
  }
  void release_shm() {
    if (!shm_image_) return;
    // The server lets go first: the sync completes the detach before this process unmaps the
    // memory.
    XShmDetach(display_.get(), &shm_info_);
    XSync(display_.get(), False);
    shmdt(shm_info_.shmaddr);
    shm_image_->data = nullptr;
    XDestroyImage(shm_image_);
    shm_image_ = nullptr;
  }

  DisplayPtr display_;
  std::uint32_t monitor_;
  XImage* shm_image_ = nullptr;
  XShmSegmentInfo shm_info_{};
  std::uint32_t shm_width_ = 0;
  std::uint32_t shm_height_ = 0;
};

// Captures one window, from its off-screen pixmap when composite_ is set. composite_ also records
// that this connection redirected the window, so the destructor knows to undo it.
class WindowSource final : public FrameSource {
 public:
  WindowSource(DisplayPtr display, Window window, bool composite)
      : display_(std::move(display)), window_(window), composite_(composite) {}
  ~WindowSource() override {
    if (composite_) {
      // The window may be gone by now; x_failed() absorbs that error.
      x_failed(display_.get(), [&] {
        XCompositeUnredirectWindow(display_.get(), window_, CompositeRedirectAutomatic);
      });
    }
  }

  Status capture(BgraFrame& out) override {
    Display* display = display_.get();
    XWindowAttributes attributes;
    Status result = fail("Window closed");
    if (x_failed(display, [&] { XGetWindowAttributes(display, window_, &attributes); }) ||
        attributes.map_state != IsViewable) {
      return result;
    }
    const auto width = static_cast<std::uint32_t>(attributes.width);
    const auto height = static_cast<std::uint32_t>(attributes.height);
    Drawable source = window_;
    Pixmap pixmap = None;
    // A redirected window gets a new pixmap when it is mapped again or resized, so the pixmap is
    // named afresh for each frame.
    if (composite_ &&
        x_failed(display, [&] { pixmap = XCompositeNameWindowPixmap(display, window_); })) {
      return result;
    }
    if (pixmap != None) source = pixmap;
    XImage* image = nullptr;
    const bool failed = x_failed(display, [&] {
      image = XGetImage(display, source, 0, 0, width, height, AllPlanes, ZPixmap);
    });
    // The image is a copy by now, so the pixmap is freed before the result is looked at, on
    // success and failure alike.
    if (pixmap != None) XFreePixmap(display, pixmap);
    if (failed || !image) {
      if (image) XDestroyImage(image);
      return result;
    }
    result = copy_image(*image, width, height, out);
    XDestroyImage(image);
    return result;
  }

 private:
  DisplayPtr display_;
  Window window_;
  bool composite_;
};

}  // namespace

std::optional<std::vector<X11Monitor>> x11_monitors() {
  DisplayPtr display = open_display();
  if (!display) return std::nullopt;
  return monitors_of(display.get());
}

std::vector<X11Window> x11_windows() {
  std::vector<X11Window> out;
  DisplayPtr display = open_display();
  if (!display) return out;
  Display* d = display.get();
  Property list;
  // Without a window manager that publishes _NET_CLIENT_LIST the result is empty, the same as
  // without a display.
  if (!read_property(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False),
                     XA_WINDOW, list) ||
      list.format != 32) {
    return out;
  }
  // Format-32 properties come as longs, whatever the server's word size.
  const auto* windows = reinterpret_cast<const unsigned long*>(list.data);
  for (unsigned long i = 0; i < list.items; ++i) {
    const Window window = windows[i];
    // An error from the previous window must not hide this one.
    g_x_error = 0;
    if (hidden(d, window) || ours(d, window)) continue;
    std::optional<std::string> title = window_title(d, window);
    if (g_x_error != 0 || !title || title->empty()) continue;
    // X ids fit in 32 bits even where Window is a 64-bit long, so the cast loses nothing.
    out.push_back(X11Window{static_cast<std::uint32_t>(window & 0xffffffffu), std::move(*title)});
  }
  return out;
}

Result<std::unique_ptr<FrameSource>> open_x11_screen(std::uint32_t monitor_id) {
  DisplayPtr display = open_display();
  if (!display) return fail("Screen disconnected");
  bool found = false;
  for (const X11Monitor& m : monitors_of(display.get())) found = found || m.id == monitor_id;
  if (!found) return fail("Screen disconnected");
  return std::unique_ptr<FrameSource>(
      std::make_unique<ScreenSource>(std::move(display), monitor_id));
}

Result<std::unique_ptr<FrameSource>> open_x11_window(std::uint32_t window_id) {
  DisplayPtr display = open_display();
  if (!display) return fail("Window closed");
  Display* d = display.get();
  const Window window = window_id;
  XWindowAttributes attributes;
  if (x_failed(d, [&] { XGetWindowAttributes(d, window, &attributes); })) {
    return fail("Window closed");
  }
  // Naming a window's pixmap needs Composite 0.2: a server answering 0.4 passes on the minor
  // number, one answering 0.1 does not.
  int event_base = 0, error_base = 0, major = 0, minor = 2;
  bool composite = XCompositeQueryExtension(d, &event_base, &error_base) &&
                   XCompositeQueryVersion(d, &major, &minor) && (major > 0 || minor >= 2);
  if (composite &&
      x_failed(d, [&] { XCompositeRedirectWindow(d, window, CompositeRedirectAutomatic); })) {
    composite = false;
  }
  return std::unique_ptr<FrameSource>(
      std::make_unique<WindowSource>(std::move(display), window, composite));
}

}  // namespace qv
