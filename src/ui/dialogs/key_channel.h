// KeyChannel: the one-result channel between the passphrase derivation thread and the dialog
// that waits for its key. The thread sends once; the dialog polls without waiting. Whichever
// end goes first leaves the other to find out: a sender that finds no receiver wipes its key,
// a receiver that finds the sender gone without a result reports that.
//
// Thread-safety: the two ends may live on different threads; each end is used by one thread.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "mail/owner_key.h"
#include "platform/result.h"

namespace qv {

namespace key_channel_detail {
struct Slot {
  std::mutex mutex;
  std::optional<Result<OwnerKey>> result;
  bool sender_gone = false;
  bool receiver_gone = false;
};
}  // namespace key_channel_detail

class KeySender {
 public:
  explicit KeySender(std::shared_ptr<key_channel_detail::Slot> slot) : slot_(std::move(slot)) {}
  ~KeySender();
  KeySender(KeySender&&) noexcept = default;
  KeySender& operator=(KeySender&&) = delete;
  KeySender(const KeySender&) = delete;
  KeySender& operator=(const KeySender&) = delete;

  // False when the receiver had gone; the result (and its key) is then dropped, which wipes it.
  bool send(Result<OwnerKey> result);

 private:
  std::shared_ptr<key_channel_detail::Slot> slot_;
};

enum class KeyPoll : std::uint8_t { Waiting, Ready, SenderGone };

class KeyReceiver {
 public:
  explicit KeyReceiver(std::shared_ptr<key_channel_detail::Slot> slot) : slot_(std::move(slot)) {}
  ~KeyReceiver();
  KeyReceiver(KeyReceiver&&) noexcept = default;
  KeyReceiver& operator=(KeyReceiver&&) noexcept = default;
  KeyReceiver(const KeyReceiver&) = delete;
  KeyReceiver& operator=(const KeyReceiver&) = delete;

  // Never waits. With Ready, `out` holds the one result.
  KeyPoll try_receive(std::optional<Result<OwnerKey>>& out);

 private:
  std::shared_ptr<key_channel_detail::Slot> slot_;
};

struct KeyChannel {
  KeySender sender;
  KeyReceiver receiver;
};
KeyChannel make_key_channel();

}  // namespace qv
