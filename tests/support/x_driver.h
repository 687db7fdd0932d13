// XDriver: what a test needs to use other programs' windows on its private X server as a user
// would: find a program's window by its process, place it, press keys and buttons through the
// XTEST extension, and read back what the window shows.
//
// There is no window manager on the test's server, so the test gives the keyboard focus itself
// (focus()), as a window manager would on a click: a program that reads the pointer only while
// it has the focus sees none otherwise. Coordinates are the screen's pixels.
//
// Xlib stays inside the source file: its macros (None, Bool, Status) collide with the test
// framework's names. Windows of several programs may overlap: the driver raises the one it
// reads or uses. (Programs are not moved: SDL keeps the place it chose when something else
// moves its window, and reads the pointer against that.)
//
// Thread-safety: one thread at a time; each driver has its own connection.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qv::test {

// A capture in 8-bit RGBA rows, top row first.
struct ScreenImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;

  const std::uint8_t* at(int x, int y) const {
    return &pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                    static_cast<std::size_t>(x)) * 4];
  }
};

struct ScreenPoint {
  int x = 0;
  int y = 0;
  int screen = 0;
};

class XDriver {
 public:
  explicit XDriver(const std::string& display);
  ~XDriver();
  XDriver(const XDriver&) = delete;
  XDriver& operator=(const XDriver&) = delete;

  // Connected, with the XTEST extension.
  bool ready() const { return display_ != nullptr && xtest_; }

  // The first mapped top-level window, on any screen, whose _NET_WM_PID is `pid`; 0 when
  // there is none yet.
  unsigned long find_window_of(pid_t pid);
  // Where the window's top-left corner is, and on which screen.
  ScreenPoint origin_of(unsigned long window);
  // What the window shows now, raised above the others first (and given time to draw what
  // was covered); empty when it cannot be read.
  ScreenImage capture(unsigned long window);

  // Raises the window above the others, when it is not on top already.
  void raise(unsigned long window);
  // Raises the window and gives it the keyboard focus, unless this driver gave it last.
  void focus(unsigned long window);

  void move_pointer(ScreenPoint at);
  // Moves there, rests, then presses and releases the left button, apart so that a program
  // reading the pointer once per frame sees each step.
  void click(ScreenPoint at);
  // Types printable ASCII text into whatever has the keyboard, with Shift where a character
  // needs it.
  void type_text(const std::string& text);
  // Presses and releases the key named by an X keysym name ("Return", "Tab", "v"), with the
  // Control key held when `control` is set.
  void press_key(const std::string& keysym_name, bool control = false);
  // Presses (`down`) or releases the key named by an X keysym name, and nothing else: for a
  // program whose frames the test runs itself, which must see the key held in a frame.
  void hold_key(const std::string& keysym_name, bool down);

 private:
  void key_for(unsigned long keysym);

  void* display_ = nullptr;
  bool xtest_ = false;
  unsigned long focused_ = 0;
};

}  // namespace qv::test
