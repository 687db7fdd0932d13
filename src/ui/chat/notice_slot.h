// A notice made on another thread (the thread saving a copy of a received file), held for the
// next frame to show through the App's notice.
//
// Thread-safety: put() from any thread, take() from the interface thread; behind a mutex.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace qv {

class NoticeSlot {
 public:
  // Keeps the newest notice when an older one was not taken yet.
  void put(std::string text);
  // The notice once there, taken out; none otherwise (and then nothing is allocated).
  std::optional<std::string> take();

 private:
  std::mutex mutex_;
  std::optional<std::string> text_;
};

}  // namespace qv
