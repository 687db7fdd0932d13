// This device's own signed card for each server, and handing it to the connected peers.
#include <limits>

#include "model/signed_bytes.h"
#include "node/node.h"
#include "store/contacts.h"

namespace qv {

SignedContactCard Node::make_contact_card(std::uint64_t server, std::int64_t time_ms) {
  ContactCard card;
  card.server_id = server;
  card.device_key = device_public_key();
  card.profile = profile_;
  card.addresses = own_addresses();
  card.time = time_ms;
  card.rendezvous_key = signaling_.public_key().bytes;
  return ContactCard::sign(kLabelContact, std::move(card), device_key_);
}

SignedContactCard Node::own_contact_card(std::uint64_t server) {
  if (const auto state = servers_.find(server); state != servers_.end()) {
    if (const auto card = state->second.cards.find(device_public_key());
        card != state->second.cards.end()) {
      return card->second;
    }
  }
  return make_contact_card(server, clock_.now_ms());
}

Status Node::publish_contact_card(std::uint64_t server) {
  const std::int64_t now = clock_.now_ms();
  std::int64_t time = now;
  const auto state = servers_.find(server);
  if (state != servers_.end()) {
    if (const auto card = state->second.cards.find(device_public_key());
        card != state->second.cards.end()) {
      // Always later than the card it replaces, so receivers prefer it; but never far ahead
      // of our clock, or receivers would refuse it as from the future.
      const std::int64_t previous = card->second.card.time;
      time = previous == std::numeric_limits<std::int64_t>::max() ? previous : previous + 1;
      if (time < now) time = now;
      if (time > now + kCardAheadLimitMs) time = now + kCardAheadLimitMs;
    }
  }
  SignedContactCard card = make_contact_card(server, time);
  QV_CHECK(save_contact(store_, card));
  if (state == servers_.end()) return {};
  state->second.cards[device_public_key()] = card;
  const ControlPacket packet(ControlPacket::Contacts{{card}});
  for (auto& [id, link] : links_) {
    if (link.confirmed && link.server_id == server) link.link->send_control(packet);
  }
  return {};
}

}  // namespace qv
