// PrivateXServer: an Xvfb of the test's own, so that capture and window tests never touch a real
// screen.
//
// Started with -displayfd, it picks a free display number itself; DISPLAY is set to it (and
// WAYLAND_DISPLAY and SDL_VIDEODRIVER are cleared) for the rest of the process (each test runs
// as its own process), and the server is ended with the object.
#pragma once

#include <sys/types.h>

#include <string>

namespace qv::test {

class PrivateXServer {
 public:
  // Starts Xvfb with one screen of `width` × `height`; started() tells whether it came up.
  PrivateXServer(int width, int height);
  ~PrivateXServer();
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  bool started() const { return !display_.empty(); }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace qv::test
