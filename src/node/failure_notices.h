// FailureNotices: a background task's failure, told to the user once rather than on every run.
//
// The maintenance pass runs four times a second and some of its steps again every few seconds;
// a step that keeps failing for one lasting reason (a database that refuses writes) would
// otherwise fill the notice ring with one sentence and push out everything else. A step's
// failure becomes a notice when it is news: the first failure after a success, or a failure
// with another sentence. A success forgets what failed before, so the next failure is news
// again.
//
// Thread-safety: none of its own; it lives in the Node, behind the client's lock.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "node/notices.h"
#include "platform/result.h"

namespace qv {

class FailureNotices {
 public:
  // Takes the outcome of one run of `step` (a fixed name per step).
  void report(std::string_view step, const Status& outcome, NoticeRing& notices);

 private:
  std::map<std::string, std::string, std::less<>> failing_;
};

}  // namespace qv
