/*
 * Decides whom to dial and when, and starts each attempt directly over the transport or as a call
 * through the mailbox. A dial moves between three maps: dialing_ while it runs, retry_at_ while it
 * must wait, and recent_dials_ for a short time after it failed. sweep starts the dials; link_up
 * and dial_failed bring the outcomes back, and sweep itself gives up on those that stay silent.
 */
#include "node/dialer.h"

#include <algorithm>
#include <string>
#include <utility>

#include "net/native/endpoint.h"

namespace qv {

// A dial that reports late, on the transport's own deadline and after every delivery retry,
// must still find its entry.
static_assert(kDialOutcomeDeadline > kDialTimeout + std::chrono::milliseconds(1155));

namespace {

bool all_zero(const Bytes32& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

// Known addresses win; the mailbox way is taken only when there are none. Success means the
// attempt has started, not that a link exists. This method leaves dialing_ alone, so entering the
// dial there is the caller's part.
Status Dialer::start_call(const PublicKey& peer, std::vector<SocketAddress> addresses,
                          const Bytes32& rendezvous_key, ContactHello own) {
  if (!addresses.empty()) {
    // Read before `own` is moved into the same call, where the order in which arguments are
    // evaluated is not fixed.
    const std::uint64_t server = own.contact.card.server_id;
    context_.transport.dial(peer, std::move(addresses), server, std::move(own));
    return {};
  }
  if (all_zero(rendezvous_key)) return fail("Ask the owner for a new browser invitation");
  // A member without a ticket has nothing to ask the owner for through the mailbox; the sweep
  // tries again later.
  if (!own.invite_secret) return fail(std::string(kNoDirectConnection));
  PendingCall call;
  call.purpose = CallPurpose::Join;
  call.server = own.contact.card.server_id;
  call.peer = peer;
  call.peer_rendezvous = rendezvous_key;
  call.report = true;
  // A copy, because `own` itself moves into the request below while the pending call needs the
  // card later.
  call.card = own;
  call.reply = std::make_unique<FragmentAssembly>();
  QV_CHECK(calls_.place(std::move(call), IntroductionBody::ConnectionRequest{std::move(own)}));
  return {};
}

void Dialer::link_up(std::uint64_t server, const PublicKey& peer) {
  dialing_.erase(DialKey{server, peer});
}

void Dialer::dial_failed(const NetEvent::DialFailed& failed) {
  const DialKey key{failed.server_id, failed.device_key};
  const Instant now = context_.clock.now();
  dialing_.erase(key);
  // Besides the wait, the entry spares the larger key another head start: sweep gives one only
  // where no entry exists.
  retry_at_[key] = now + kDialRetryAfterFailure;
  recent_dials_[key] = now;
}

void Dialer::forget_server(std::uint64_t server) {
  const auto of_server = [&](const auto& entry) { return entry.first.server == server; };
  std::erase_if(dialing_, of_server);
  std::erase_if(retry_at_, of_server);
  std::erase_if(recent_dials_, of_server);
}

std::vector<std::pair<std::uint64_t, PublicKey>> Dialer::recent_dials(Instant now) const {
  std::vector<std::pair<std::uint64_t, PublicKey>> out;
  for (const auto& [key, ended] : recent_dials_) {
    // Filtered here as well, since entries that aged out stay in the map until the next sweep.
    if (now - ended < kRecentDialWindow) out.emplace_back(key.server, key.device);
  }
  return out;
}

void Dialer::sweep(Instant now) {
  std::erase_if(recent_dials_,
                [&](const auto& dial) { return now - dial.second >= kRecentDialWindow; });
  for (auto dial = dialing_.begin(); dial != dialing_.end();) {
    if (now - dial->second < kDialOutcomeDeadline) {
      ++dial;
      continue;
    }
    // Written before the erase, which destroys the key that `dial` refers to.
    retry_at_[dial->first] = now + kDialRetryAfterFailure;
    dial = dialing_.erase(dial);
  }
  struct Choice {
    DialKey key;
    std::vector<SocketAddress> addresses;
    Bytes32 rendezvous_key;
  };
  const PublicKey& own_key = context_.device_public_key();
  std::vector<Choice> chosen;
  for (const auto& [server_id, state] : context_.servers) {
    for (const auto& [key, card] : state.cards) {
      // Counts running and chosen dials together: with 3 running, 2 chosen use up a limit of 5.
      // The break leaves only this server's cards, but the same test stops the next server at its
      // first card.
      if (dialing_.size() + chosen.size() >= kMaxDialsInFlight) break;
      if (key == own_key) continue;
      if (card.card.addresses.empty() && key != state.owner()) continue;
      const DialKey dial{server_id, key};
      if (dialing_.count(dial) != 0) continue;
      if (context_.links.any_to(server_id, key)) continue;
      const auto retry = retry_at_.find(dial);
      if (retry != retry_at_.end() && retry->second > now) continue;
      // The larger key waits one kTieBreakDelay on first sight. Once that has passed the entry
      // still exists, so this test fails and the dial goes ahead.
      if (own_key > key && retry == retry_at_.end()) {
        retry_at_[dial] = now + kTieBreakDelay;
        continue;
      }
      chosen.push_back({dial, card.card.addresses, card.card.rendezvous_key});
    }
  }
  // Started only after the walk, so nothing a start does can disturb the maps being iterated.
  for (Choice& choice : chosen) {
    ContactHello hello{cards_.own_card(choice.key.server), std::nullopt};
    Status started = start_call(choice.key.device, std::move(choice.addresses),
                                choice.rendezvous_key, std::move(hello));
    if (started) {
      dialing_[choice.key] = now;
      // The head start is given again should this link ever go.
      retry_at_.erase(choice.key);
    } else {
      // A refused start never became a dial, so no failure event will come to set the wait;
      // without it every sweep would try again.
      retry_at_[choice.key] = now + kRetryAfterRefusedDial;
    }
  }
}

}  // namespace qv
