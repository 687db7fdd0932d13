// What the window hands the application object: once when it is created, and every frame.
//
// The application object never touches the window itself (SDL, OpenGL): it gets the screen's
// size and a texture registry, and answers with when it wants the next frame and whether the
// toolkit should forget its per-widget memory. That keeps the App testable without a display.
//
// Thread-safety: interface thread only.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "client/client.h"
#include "node/node.h"
#include "platform/clock.h"
#include "platform/local_time.h"
#include "platform/random_source.h"
#include "ui/style/images.h"
#include "ui/system/file_dialog.h"

namespace qv {

// The toolkit's key indices of the keys the shortcuts use (the window's backend decides them).
struct ShortcutKeys {
  int escape = -1;
  int space = -1;
  int f = -1;
  int m = -1;
  std::array<int, 7> digits{-1, -1, -1, -1, -1, -1, -1};  // 0 to 6
};

// What every application object of this window shares, also across a profile switch.
struct AppServices {
  TextureRegistry* textures = nullptr;
  Clock* clock = nullptr;
  RandomSource* random = nullptr;
  // How the client's worker asks this window for a frame or for the user's attention.
  std::shared_ptr<RepaintHandle> repaint;
  // How the node of each profile opened reaches the network; empty: real QUIC. Tests give a
  // fake network or loopback QUIC here.
  TransportStarter start_transport;
  // Where voice opens its audio devices; empty: the system's (PortAudio). Tests give a fake.
  AudioHostFactory audio_hosts;
  ShortcutKeys keys;
  // The zone of the times shown; tests pin one.
  LocalZone zone = LocalZone::system();
  // The desktop's file chooser for the dialogs' threads; empty: zenity. Tests give a stand-in.
  std::shared_ptr<FileDialog> file_dialog;
};

struct FrameContext {
  // The screen (the window's inner area) in points.
  float screen_width = 0;
  float screen_height = 0;

  // The first file dropped on the window since the last frame.
  std::optional<std::filesystem::path> dropped_file;

  // Answers of the frame.
  std::optional<std::chrono::milliseconds> repaint_after;  // none: no frame until input
  bool forget_widget_state = false;                        // a profile switch happened

  void request_repaint_after(std::chrono::milliseconds delay) {
    if (!repaint_after || delay < *repaint_after) repaint_after = delay;
  }
  void request_repaint() { request_repaint_after(std::chrono::milliseconds(0)); }
};

}  // namespace qv
