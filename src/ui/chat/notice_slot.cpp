/*
 * Hands one pending text between threads: a later put overwrites it, and take empties the slot.
 */
#include "ui/chat/notice_slot.h"

#include <utility>

namespace qv {

void NoticeSlot::put(std::string text) {
  const std::lock_guard lock(mutex_);
  text_ = std::move(text);
}

std::optional<std::string> NoticeSlot::take() {
  const std::lock_guard lock(mutex_);
  return std::exchange(text_, std::nullopt);
}

}  // namespace qv
