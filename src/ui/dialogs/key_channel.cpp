/*
 * Both ends share one Slot and touch it only under its mutex, so each learns from a flag that the
 * other was destroyed; a moved-from end holds no slot and marks nothing.
 */
#include "ui/dialogs/key_channel.h"

namespace qv {

KeySender::~KeySender() {
  if (!slot_) return;
  std::lock_guard lock(slot_->mutex);
  slot_->sender_gone = true;
}

bool KeySender::send(Result<OwnerKey> result) {
  std::lock_guard lock(slot_->mutex);
  if (slot_->receiver_gone || slot_->result) return false;
  slot_->result = std::move(result);
  return true;
}

KeyReceiver::~KeyReceiver() {
  if (!slot_) return;
  std::lock_guard lock(slot_->mutex);
  slot_->receiver_gone = true;
  // A result that arrived but was never taken goes with the receiver; its key wipes itself.
  slot_->result.reset();
}

KeyPoll KeyReceiver::try_receive(std::optional<Result<OwnerKey>>& out) {
  std::lock_guard lock(slot_->mutex);
  // Tested before sender_gone, since a sender that delivered and then ended leaves both set.
  if (slot_->result) {
    out = std::move(slot_->result);
    // A moved-from optional still counts as holding a value, so without this the next poll would
    // say Ready again.
    slot_->result.reset();
    return KeyPoll::Ready;
  }
  return slot_->sender_gone ? KeyPoll::SenderGone : KeyPoll::Waiting;
}

KeyChannel make_key_channel() {
  auto slot = std::make_shared<key_channel_detail::Slot>();
  return KeyChannel{KeySender(slot), KeyReceiver(slot)};
}

}  // namespace qv
