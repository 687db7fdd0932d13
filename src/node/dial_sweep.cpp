// The dial sweep of the maintenance pass: every member of every server that we know how to
// reach and are not linked to gets dialled, so the members of a server end up in a mesh.
//
// Two members that both notice they are apart would otherwise dial each other at the same
// moment and end up with two links. The smaller key dials at once; the larger one gives it a
// head start and dials only if no link came of it.
#include <chrono>
#include <vector>

#include "crypto/constant_time.h"
#include "node/node.h"

namespace qv {
namespace {

constexpr std::size_t kMaxDialsInFlight = 12;
constexpr std::chrono::milliseconds kTieBreakDelay{1200};
constexpr std::chrono::seconds kRetryAfterRefusedDial{10};
// How long an ended dial is remembered: the membership-request follow-up looks only at dials
// that ended less than this long ago, so older ones are dropped on every sweep.
constexpr std::chrono::seconds kRecentDialWindow{6};

}  // namespace

void Node::sweep_dials(Instant now) {
  std::erase_if(recent_dials_,
                [&](const auto& dial) { return now - dial.second >= kRecentDialWindow; });
  struct Choice {
    DialKey key;
    std::vector<SocketAddress> addresses;
    Bytes32 rendezvous_key;
  };
  std::vector<Choice> chosen;
  for (const auto& [server_id, state] : servers_) {
    for (const auto& [key, card] : state.cards) {
      if (dialing_.size() + chosen.size() >= kMaxDialsInFlight) break;
      if (key == device_public_key()) continue;
      if (card.card.addresses.empty() && key != state.owner()) continue;
      const DialKey dial{server_id, key};
      if (dialing_.count(dial) != 0) continue;
      bool linked = false;
      for (const auto& [id, link] : links_) {
        linked = linked || (link.server_id == server_id && link.peer == key);
      }
      if (linked) continue;
      const auto retry = retry_at_.find(dial);
      if (retry != retry_at_.end() && retry->second > now) continue;
      if (device_public_key() > key && retry == retry_at_.end()) {
        retry_at_[dial] = now + kTieBreakDelay;
        continue;
      }
      chosen.push_back({dial, card.card.addresses, card.card.rendezvous_key});
    }
  }
  for (Choice& choice : chosen) {
    ContactHello hello{own_contact_card(choice.key.server), std::nullopt};
    Status started = start_call(choice.key.device, std::move(choice.addresses),
                                choice.rendezvous_key, std::move(hello));
    if (started) {
      dialing_[choice.key] = now;
      // The head start is given again should this link ever go.
      retry_at_.erase(choice.key);
    } else {
      retry_at_[choice.key] = now + kRetryAfterRefusedDial;
    }
  }
}

}  // namespace qv
