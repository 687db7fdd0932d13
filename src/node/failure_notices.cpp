/*
 * Compares each step's outcome with the sentence it last failed with, and pushes a notice when
 * that sentence is new or different.
 */
#include "node/failure_notices.h"

namespace qv {

void FailureNotices::report(std::string_view step, const Status& outcome, NoticeRing& notices) {
  const auto known = failing_.find(step);
  if (outcome) {
    if (known != failing_.end()) failing_.erase(known);
    return;
  }
  const std::string& message = outcome.error().message;
  if (known != failing_.end() && known->second == message) return;
  failing_[std::string(step)] = message;
  notices.push(message);
}

}  // namespace qv
