// A private X server (Xvfb with Mesa's software renderer) for the tests that open real windows.
// Xvfb picks a free display number itself and tells it through a pipe, so tests running side by
// side never share one.
#pragma once

#include <sys/types.h>

#include <string>

namespace qv::test {

class PrivateDisplay {
 public:
  // Starts Xvfb with one screen of `width` × `height`; display() is empty when it failed.
  PrivateDisplay(int width, int height);
  ~PrivateDisplay();
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  // ":N", for DISPLAY.
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace qv::test
