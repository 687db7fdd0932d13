// Choosing the file to attach: the desktop's open-file dialog behind an interface (tests put a
// stand-in there), run on a short unnamed thread that hands its one result (a path, or none when
// the user cancelled) to the view through a one-slot channel and asks the window for a frame.
//
// Thread-safety: a PickerSlot is shared by the picking thread and the interface thread behind
// its mutex; a chooser blocks its caller and runs only on the picking thread.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "client/client.h"
#include "platform/result.h"
#include "ui/mod/view_state.h"

namespace qv {

class AttachmentChooser {
 public:
  virtual ~AttachmentChooser() = default;
  // The file the user chose, none when cancelled, or an error when the dialog failed.
  virtual Result<std::optional<std::filesystem::path>> choose() = 0;
};

// zenity's file selection with no filter, title or starting folder.
std::shared_ptr<AttachmentChooser> zenity_attachment_chooser();

// Room for one result.
class PickerSlot {
 public:
  void put(std::optional<std::filesystem::path> path);
  // The result once there, taken out; none while the dialog is open.
  std::optional<std::optional<std::filesystem::path>> take();

 private:
  std::mutex mutex_;
  std::optional<std::optional<std::filesystem::path>> result_;
};

// A dialog under way and the channel it was opened for.
struct AttachmentPicker {
  ChannelKey channel;
  std::shared_ptr<PickerSlot> slot;
};

// Runs the chooser on an unnamed detached thread; a failed dialog counts as cancelled. When
// the thread cannot be started the result is a cancel at once.
void start_attachment_picker(std::shared_ptr<AttachmentChooser> chooser,
                             std::shared_ptr<PickerSlot> slot,
                             std::shared_ptr<RepaintHandle> repaint);

}  // namespace qv
