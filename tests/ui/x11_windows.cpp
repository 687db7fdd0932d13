/*
 * Finds a dialog by its title on an X display and asks it to close, over a connection that the
 * constructor opens and the destructor closes. Both calls use that connection directly, so
 * connected() must be true first. The search looks once at the windows present, so a caller
 * waiting for one to appear repeats it.
 */
#include "ui/x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace qv::test {

namespace {
Display* as_display(void* display) { return static_cast<Display*>(display); }
}  // namespace

X11Client::X11Client(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}

X11Client::~X11Client() {
  if (display_ != nullptr) XCloseDisplay(as_display(display_));
}

unsigned long X11Client::find_dialog(const std::string& title) {
  Display* x = as_display(display_);
  const Atom type = XInternAtom(x, "_NET_WM_WINDOW_TYPE", False);
  const Atom dialog = XInternAtom(x, "_NET_WM_WINDOW_TYPE_DIALOG", False);
  Window root_return = 0, parent_return = 0, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  // Lists only the root's direct children, so a dialog must sit right under the root to be found.
  if (XQueryTree(x, DefaultRootWindow(x), &root_return, &parent_return, &children, &count) == 0) {
    return 0;
  }
  for (unsigned i = 0; i < count && found == 0; ++i) {
    char* name = nullptr;
    if (XFetchName(x, children[i], &name) == 0 || name == nullptr) continue;
    const bool named = title == name;
    XFree(name);
    if (!named) continue;
    Atom actual = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x, children[i], type, 0, 1, False, XA_ATOM, &actual, &format, &items,
                           &after, &data) == Success &&
        data != nullptr) {
      // Xlib returns 32-bit items as longs, the size of an Atom, whatever the width of long.
      if (items == 1 && *reinterpret_cast<Atom*>(data) == dialog) found = children[i];
      XFree(data);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

void X11Client::ask_to_close(unsigned long window) {
  Display* x = as_display(display_);
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = window;
  close.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
  XSendEvent(x, window, False, NoEventMask, &close);
  // Nothing is read back afterwards, so without the flush the request could stay in Xlib's buffer.
  XFlush(x);
}

}  // namespace qv::test
