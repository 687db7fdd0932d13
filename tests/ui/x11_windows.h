// The little of Xlib the window tests need, kept apart because Xlib's macros (None, Bool,
// Status) collide with the test framework's names.
#pragma once

#include <string>

namespace qv::test {

class X11Client {
 public:
  explicit X11Client(const std::string& display);
  ~X11Client();
  X11Client(const X11Client&) = delete;
  X11Client& operator=(const X11Client&) = delete;

  bool connected() const { return display_ != nullptr; }
  // The first top-level window titled `title` whose type is a dialog; 0 when there is none.
  unsigned long find_dialog(const std::string& title);
  // Sends the window the window manager's close request (WM_DELETE_WINDOW).
  void ask_to_close(unsigned long window);

 private:
  void* display_ = nullptr;
};

}  // namespace qv::test
