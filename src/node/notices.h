// NoticeRing: the short texts the node has for its user, waiting to be shown.
//
// Every operation that fails in the background (a packet that could not be handled, a store
// error during maintenance) leaves its sentence here, and the interface takes one per frame. The
// ring keeps the newest kNoticeCapacity texts: when the user is away for a while, what is shown
// on return is what happened last, not a backlog.
//
// Thread-safety: none of its own; it lives in the Node, behind the client's lock.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace qv {

inline constexpr std::size_t kNoticeCapacity = 8;

class NoticeRing {
 public:
  void push(std::string_view text) { push_owned(std::string(text)); }
  void push_owned(std::string text);
  // Any value that streams as text, such as an Error's message or a number.
  template <class T>
  void push_fmt(const T& value) {
    std::ostringstream text;
    text << value;
    push_owned(std::move(text).str());
  }

  // The oldest text, removed; nothing when the ring is empty.
  std::optional<std::string> pop();

  std::size_t size() const { return texts_.size(); }
  bool empty() const { return texts_.empty(); }

 private:
  std::deque<std::string> texts_;
};

}  // namespace qv
