// A LinkConnection that records what the link did to it, for tests of the node's side of a
// native link without a QUIC stack.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/link_connection.h"

namespace qv::test {

class FakeConnection final : public LinkConnection {
 public:
  struct CloseReason {
    std::uint64_t code = 0;
    std::string reason;
    friend bool operator==(const CloseReason&, const CloseReason&) = default;
  };

  void close(std::uint64_t code, std::string_view reason) override {
    std::lock_guard lock(mutex_);
    if (!reason_) reason_ = CloseReason{code, std::string(reason)};
    closed_.store(true);
  }
  bool is_closed() const override { return closed_.load(); }
  void send_datagram(Bytes datagram) override {
    std::lock_guard lock(mutex_);
    datagrams_.push_back(std::move(datagram));
  }

  std::optional<CloseReason> close_reason() const {
    std::lock_guard lock(mutex_);
    return reason_;
  }
  std::vector<Bytes> datagrams() const {
    std::lock_guard lock(mutex_);
    return datagrams_;
  }

 private:
  mutable std::mutex mutex_;
  std::atomic<bool> closed_{false};
  std::optional<CloseReason> reason_;
  std::vector<Bytes> datagrams_;
};

}  // namespace qv::test
