#include "node/notices.h"

#include <utility>

namespace qv {

void NoticeRing::push_owned(std::string text) {
  if (texts_.size() >= kNoticeCapacity) texts_.pop_front();
  texts_.push_back(std::move(text));
}

std::optional<std::string> NoticeRing::pop() {
  if (texts_.empty()) return std::nullopt;
  std::string text = std::move(texts_.front());
  texts_.pop_front();
  return text;
}

}  // namespace qv
