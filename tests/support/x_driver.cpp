#include "support/x_driver.h"

#include <X11/Xatom.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <thread>

namespace qv::test {

namespace {

Display* as_display(void* display) { return static_cast<Display*>(display); }

// Long enough for a program that draws on demand to take each input step in a frame of its own.
void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(40)); }

// Where a colour channel starts in a pixel value, from the visual's mask.
int shift_of(unsigned long mask) {
  int shift = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

}  // namespace

XDriver::XDriver(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
  if (display_ == nullptr) return;
  Display* x = as_display(display_);
  int event = 0, error = 0, major = 0, minor = 0;
  xtest_ = XTestQueryExtension(x, &event, &error, &major, &minor) == True;

}

XDriver::~XDriver() {
  if (display_ != nullptr) XCloseDisplay(as_display(display_));
}

unsigned long XDriver::find_window_of(pid_t pid) {
  Display* x = as_display(display_);
  const Atom pid_atom = XInternAtom(x, "_NET_WM_PID", False);
  Window found = 0;
  for (int screen = 0; screen < ScreenCount(x) && found == 0; ++screen) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(x, RootWindow(x, screen), &root, &parent, &children, &count) == 0) continue;
    for (unsigned i = 0; i < count && found == 0; ++i) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(x, children[i], &attributes) == 0 ||
          attributes.map_state != IsViewable) {
        continue;
      }
      Atom actual = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(x, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &actual,
                             &format, &items, &after, &data) == Success &&
          data != nullptr) {
        if (items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid) {
          found = children[i];
        }
        XFree(data);
      }
    }
    if (children != nullptr) XFree(children);
  }
  return found;
}

ScreenPoint XDriver::origin_of(unsigned long window) {
  Display* x = as_display(display_);
  XWindowAttributes attributes;
  if (XGetWindowAttributes(x, window, &attributes) == 0) return {};
  int rx = 0, ry = 0;
  Window child = 0;
  XTranslateCoordinates(x, window, attributes.root, 0, 0, &rx, &ry, &child);
  return {rx, ry, XScreenNumberOfScreen(attributes.screen)};
}

ScreenImage XDriver::capture(unsigned long window) {
  Display* x = as_display(display_);
  ScreenImage shot;
  XWindowAttributes attributes;
  if (XGetWindowAttributes(x, window, &attributes) == 0) return shot;
  raise(window);
  XImage* image = XGetImage(x, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return shot;
  shot.width = image->width;
  shot.height = image->height;
  shot.pixels.resize(static_cast<std::size_t>(shot.width) * static_cast<std::size_t>(shot.height) * 4);
  const int rs = shift_of(image->red_mask), gs = shift_of(image->green_mask),
            bs = shift_of(image->blue_mask);
  std::uint8_t* out = shot.pixels.data();
  for (int y = 0; y < shot.height; ++y) {
    for (int px = 0; px < shot.width; ++px) {
      const unsigned long value = XGetPixel(image, px, y);
      *out++ = static_cast<std::uint8_t>((value & image->red_mask) >> rs);
      *out++ = static_cast<std::uint8_t>((value & image->green_mask) >> gs);
      *out++ = static_cast<std::uint8_t>((value & image->blue_mask) >> bs);
      *out++ = 255;
    }
  }
  XDestroyImage(image);
  return shot;
}

void XDriver::raise(unsigned long window) {
  Display* x = as_display(display_);
  XWindowAttributes attributes;
  if (XGetWindowAttributes(x, window, &attributes) == 0) return;
  // The children come bottom first: the last mapped one is on top.
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  Window top = 0;
  if (XQueryTree(x, attributes.root, &root, &parent, &children, &count) != 0) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes child;
      if (XGetWindowAttributes(x, children[i], &child) != 0 && child.map_state == IsViewable) {
        top = children[i];
      }
    }
    if (children != nullptr) XFree(children);
  }
  if (top == window) return;
  XRaiseWindow(x, window);
  XSync(x, False);
  // The program draws what was covered once it hears it is exposed.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
}

void XDriver::focus(unsigned long window) {
  raise(window);
  if (window == focused_) return;
  Display* x = as_display(display_);
  XSetInputFocus(x, window, RevertToParent, CurrentTime);
  XSync(x, False);
  focused_ = window;
  // SDL takes a new focus only 200 ms after it hears of it.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
}

void XDriver::move_pointer(ScreenPoint at) {
  Display* x = as_display(display_);
  XTestFakeMotionEvent(x, at.screen, at.x, at.y, CurrentTime);
  XFlush(x);
  pause();
}

void XDriver::click(ScreenPoint at) {
  Display* x = as_display(display_);
  move_pointer(at);
  // A user's pointer rests on a button before pressing it. A press that reaches the program
  // in the same round of events as the pointer's arrival is not taken by every widget, and a
  // busy machine can hold a frame back for a good while.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  XTestFakeButtonEvent(x, 1, True, CurrentTime);
  XFlush(x);
  pause();
  XTestFakeButtonEvent(x, 1, False, CurrentTime);
  XFlush(x);
  pause();
}

void XDriver::key_for(unsigned long keysym) {
  Display* x = as_display(display_);
  const KeyCode code = XKeysymToKeycode(x, keysym);
  if (code == 0) return;
  // The key's unshifted symbol differs: the character is on the shifted level.
  const bool shifted = XkbKeycodeToKeysym(x, code, 0, 0) != keysym;
  const KeyCode shift = XKeysymToKeycode(x, XK_Shift_L);
  if (shifted) XTestFakeKeyEvent(x, shift, True, CurrentTime);
  XTestFakeKeyEvent(x, code, True, CurrentTime);
  XTestFakeKeyEvent(x, code, False, CurrentTime);
  if (shifted) XTestFakeKeyEvent(x, shift, False, CurrentTime);
  XFlush(x);
}

void XDriver::type_text(const std::string& text) {
  for (const char c : text) {
    // Latin-1 keysyms are the characters' own codes.
    key_for(static_cast<unsigned char>(c));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pause();
}

void XDriver::press_key(const std::string& keysym_name, bool control) {
  Display* x = as_display(display_);
  const KeySym symbol = XStringToKeysym(keysym_name.c_str());
  if (symbol == NoSymbol) return;
  const KeyCode ctrl = XKeysymToKeycode(x, XK_Control_L);
  if (control) XTestFakeKeyEvent(x, ctrl, True, CurrentTime);
  key_for(symbol);
  if (control) XTestFakeKeyEvent(x, ctrl, False, CurrentTime);
  XFlush(x);
  pause();
}

void XDriver::hold_key(const std::string& keysym_name, bool down) {
  Display* x = as_display(display_);
  const KeySym symbol = XStringToKeysym(keysym_name.c_str());
  if (symbol == NoSymbol) return;
  const KeyCode code = XKeysymToKeycode(x, symbol);
  if (code == 0) return;
  XTestFakeKeyEvent(x, code, down ? True : False, CurrentTime);
  XFlush(x);
}

}  // namespace qv::test
