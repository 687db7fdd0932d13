/*
 * Builds, signs and spreads this device's card, and takes in the cards of other members. A changed
 * profile or address is put into the fields first and then goes through publish_everywhere to
 * publish, which signs with make_card, saves, replaces the entry in the server's cards and sends
 * it to that server's links. Members' cards pass the checks of store_member_card before they reach
 * the same map.
 */
#include "node/contact_cards.h"

#include <limits>
#include <utility>

#include "model/signed_bytes.h"
#include "store/contacts.h"
#include "store/settings.h"

namespace qv {

ContactCards::ContactCards(NodeContext& context, Profile profile,
                           std::optional<SocketAddress> public_address,
                           std::vector<SocketAddress> local_addresses, Instant checked_at)
    : context_(context),
      profile_(std::move(profile)),
      public_address_(std::move(public_address)),
      local_addresses_(std::move(local_addresses)),
      last_address_check_(checked_at) {}

// With local addresses B and C, a public address A gives A, B, C; a public address C gives B, C,
// in the order reported.
std::vector<SocketAddress> ContactCards::own_addresses() const {
  std::vector<SocketAddress> addresses = local_addresses_;
  if (public_address_) {
    bool listed = false;
    for (const SocketAddress& address : addresses) listed = listed || address == *public_address_;
    if (!listed) addresses.insert(addresses.begin(), *public_address_);
  }
  return addresses;
}

// Everything is checked before the first write, so refused input changes neither the store nor the
// fields.
Status ContactCards::save_profile(Profile profile, std::optional<SocketAddress> public_address) {
  QV_CHECK(profile.validate());
  // The address goes on our cards for peers to dial: one that can reach no device would only
  // make them wait.
  if (public_address && !address_usable(*public_address)) {
    return fail("Use a routable IP and port");
  }
  QV_CHECK(context_.store.set_setting(setting_key::kProfile, profile));
  if (public_address) {
    QV_CHECK(context_.store.set_setting(setting_key::kPublicAddress, *public_address));
  } else {
    // Without this the address saved earlier would stay in the store after the user cleared it.
    QV_CHECK(context_.store.delete_setting(setting_key::kPublicAddress));
  }
  // The fields must change before publishing, because make_card reads them; the other way round,
  // peers would get the old profile under a new time.
  profile_ = std::move(profile);
  public_address_ = public_address;
  QV_CHECK(publish_everywhere());
  context_.note_change();
  return {};
}

Status ContactCards::check_addresses(Instant now) {
  if (now - last_address_check_ <= kAddressCheckInterval) return {};
  // Noted before the comparison, so a check that finds no change also waits out the interval.
  last_address_check_ = now;
  std::vector<SocketAddress> current = context_.transport.local_addresses();
  // The comparison includes order: the same addresses reported in another order count as a change
  // and are published again.
  if (current == local_addresses_) return {};
  local_addresses_ = std::move(current);
  return publish_everywhere();
}

// Stops at the first server that fails; those before it have their new card already, those after
// it keep the old one.
Status ContactCards::publish_everywhere() {
  std::vector<std::uint64_t> ids;
  for (const auto& [id, state] : context_.servers) ids.push_back(id);
  for (const std::uint64_t id : ids) QV_CHECK(publish(id));
  return {};
}

SignedContactCard ContactCards::make_card(std::uint64_t server, std::int64_t time_ms) const {
  ContactCard card;
  card.server_id = server;
  card.device_key = context_.device_public_key();
  card.profile = profile_;
  card.addresses = own_addresses();
  card.time = time_ms;
  card.rendezvous_key = context_.signaling.public_key().bytes;
  return ContactCard::sign(kLabelContact, std::move(card), context_.device_key);
}

// Returning the published card keeps its time the same for everyone who is handed it. A fresh card
// made here is neither stored nor sent to others.
SignedContactCard ContactCards::own_card(std::uint64_t server) const {
  if (const auto state = context_.servers.find(server); state != context_.servers.end()) {
    if (const auto card = state->second.cards.find(context_.device_public_key());
        card != state->second.cards.end()) {
      return card->second;
    }
  }
  return make_card(server, context_.clock.now_ms());
}

Status ContactCards::publish(std::uint64_t server) {
  const std::int64_t now = context_.clock.now_ms();
  std::int64_t time = now;
  const auto state = context_.servers.find(server);
  if (state != context_.servers.end()) {
    if (const auto card = state->second.cards.find(context_.device_public_key());
        card != state->second.cards.end()) {
      // Always later than the card it replaces, so receivers prefer it; but never far ahead
      // of our clock, or receivers would refuse it as from the future.
      const std::int64_t previous = card->second.card.time;
      // Adding 1 to the largest value would overflow a signed integer, which is undefined
      // behaviour.
      time = previous == std::numeric_limits<std::int64_t>::max() ? previous : previous + 1;
      // With the clock at 5000, a previous card of 3000 gives 3001, raised to 5000; a previous
      // card of 5000 gives 5001 and stays.
      if (time < now) time = now;
      if (time > now + kCardAheadLimitMs) time = now + kCardAheadLimitMs;
    }
  }
  SignedContactCard card = make_card(server, time);
  // Saved before the map and the peers see it, so a failed save does not leave peers holding a
  // card that the store lacks.
  QV_CHECK(save_contact(context_.store, card));
  // For a server without state the card is only saved; there is no card map to update, and nothing
  // is sent.
  if (state == context_.servers.end()) return {};
  state->second.cards[context_.device_public_key()] = card;
  context_.links.send_to_server(server, ControlPacket(ControlPacket::Contacts{{card}}));
  return {};
}

// False means the card was not needed or not wanted: our own, a non-member's, or one no newer than
// ours. An error means an unknown server, a card that failed verification or a failed save.
Result<bool> ContactCards::store_member_card(std::uint64_t server, const SignedContactCard& card) {
  const PublicKey& key = card.card.device_key;
  if (constant_time_equal(key.bytes, context_.device_public_key().bytes)) return false;
  const auto found = context_.servers.find(server);
  if (found == context_.servers.end()) return fail("Unknown server");
  ServerState& state = found->second;
  if (!state.is_member(key)) return false;
  // An equal time counts as known, so a card that arrives again from several peers ends here,
  // without a signature check or a write.
  if (const auto known = state.cards.find(key);
      known != state.cards.end() && known->second.card.time >= card.card.time) {
    return false;
  }
  // Comes before the save and the map: until here the card's fields are only claims, used to turn
  // it away early.
  QV_CHECK(ContactCard::verify(card, server, context_.clock));
  QV_CHECK(save_contact(context_.store, card));
  state.cards[key] = card;
  context_.note_change();
  return true;
}

// Our own card is among them when published, so a newly linked peer learns of us here too.
ControlPacket::Contacts ContactCards::cards_for(const ServerState& state,
                                                const PublicKey& peer) const {
  ControlPacket::Contacts contacts;
  for (const auto& [key, card] : state.cards) {
    if (key != peer) contacts.cards.push_back(card);
  }
  return contacts;
}

// Decides by the membership in `state`, which must be up to date before the call. Only the map in
// memory is trimmed.
void ContactCards::drop_former_members(ServerState& state) {
  std::erase_if(state.cards, [&](const auto& card) { return !state.is_member(card.first); });
}

}  // namespace qv
