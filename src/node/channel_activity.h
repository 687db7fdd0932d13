// ChannelActivity: what became of the messages this device sent through a mailbox.
//
// The mailbox work records, per message, whether the mailbox took it (delivered) or not; the
// interface drains the queue every frame, clears a composer that was waiting for that message
// and forgets the wait. The queue grows as needed: an outcome is never dropped, since dropping
// one would leave a composer waiting for good.
//
// Thread-safety: none of its own; it lives in the Node, behind the client's lock.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "platform/bytes.h"

namespace qv {

struct ChannelActivity {
  std::uint64_t server = 0;
  std::uint64_t channel = 0;
  Id16 message{};
  bool delivered = false;

  friend bool operator==(const ChannelActivity&, const ChannelActivity&) = default;
};

class ChannelActivityQueue {
 public:
  void push(const ChannelActivity& activity) { queue_.push_back(activity); }
  // The oldest outcome, removed; nothing when none waits.
  std::optional<ChannelActivity> pop() {
    if (queue_.empty()) return std::nullopt;
    ChannelActivity front = queue_.front();
    queue_.pop_front();
    return front;
  }
  bool empty() const { return queue_.empty(); }

 private:
  std::deque<ChannelActivity> queue_;
};

}  // namespace qv
