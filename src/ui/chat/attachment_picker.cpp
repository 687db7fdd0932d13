/*
 * Runs a blocking file dialog on a detached thread and passes its outcome on through a
 * mutex-guarded slot. The worker fills the slot before it requests a repaint, so the outcome is
 * there by then. Cancelling and failing both arrive as an empty inner optional.
 */
#include "ui/chat/attachment_picker.h"

#include <system_error>
#include <thread>

#include "ui/system/process.h"

namespace qv {

namespace {

class ZenityChooser final : public AttachmentChooser {
 public:
  Result<std::optional<std::filesystem::path>> choose() override {
    auto ran = run_process({"zenity", "--file-selection"});
    if (!ran) return tl::unexpected(ran.error());
    if (ran->exit_code != 0) return std::optional<std::filesystem::path>{};  // cancelled
    std::string path = std::move(ran->out);
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    if (path.empty()) return std::optional<std::filesystem::path>{};
    return std::optional<std::filesystem::path>(std::filesystem::path(path));
  }
};

}  // namespace

std::shared_ptr<AttachmentChooser> zenity_attachment_chooser() {
  return std::make_shared<ZenityChooser>();
}

void PickerSlot::put(std::optional<std::filesystem::path> path) {
  std::lock_guard lock(mutex_);
  result_ = std::move(path);
}

// An empty outer optional means nothing was put since the last take; an empty inner one means the
// picker ended without a file.
std::optional<std::optional<std::filesystem::path>> PickerSlot::take() {
  std::lock_guard lock(mutex_);
  auto result = std::move(result_);
  // A moved-from optional stays engaged, so without this the next take() would report a second
  // outcome.
  result_.reset();
  return result;
}

void start_attachment_picker(std::shared_ptr<AttachmentChooser> chooser,
                             std::shared_ptr<PickerSlot> slot,
                             std::shared_ptr<RepaintHandle> repaint) {
  try {
    // The slot is copied, not moved, because the catch below still needs it.
    std::thread([chooser = std::move(chooser), slot, repaint = std::move(repaint)] {
      auto chosen = chooser->choose();
      slot->put(chosen ? std::move(*chosen) : std::nullopt);
      if (repaint) repaint->request_repaint();
    }).detach();
  } catch (const std::system_error&) {
    slot->put(std::nullopt);
  }
}

}  // namespace qv
