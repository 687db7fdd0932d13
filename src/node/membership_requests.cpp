/*
 * Keeps three maps of times and compares them with the moment the caller passes in; no clock is
 * read here. One map holds deadlines still to come, the other two hold past moments whose age is
 * measured. expire() trims only those two, because due() prunes the deadlines itself against the
 * waiting set.
 */
#include "node/membership_requests.h"

#include <algorithm>

namespace qv {

std::vector<std::uint64_t> MembershipRequests::due(Instant now,
                                                   const std::set<std::uint64_t>& waiting) {
  // Pruned first, so a server that stops waiting and later returns gets the full first delay
  // again.
  std::erase_if(next_request_,
                [&](const auto& entry) { return waiting.count(entry.first) == 0; });
  std::vector<std::uint64_t> out;
  for (const std::uint64_t server : waiting) {
    // An existing deadline is left alone. First seen at 0 s, a server is due at 10 s; if the next
    // pass comes at 12 s, it repeats at 73 s.
    const auto [entry, first] = next_request_.try_emplace(server, now + kFirstMembershipRequest);
    if (first || now < entry->second) continue;
    entry->second = now + kMembershipRequestRepeat;
    out.push_back(server);
  }
  return out;
}

bool MembershipRequests::may_request(std::uint64_t server, const PublicKey& owner, Instant now) {
  const auto [entry, first] = last_request_.try_emplace(PeerKey{server, owner}, now);
  if (first) return true;
  // A refusal keeps the stored time, so repeated attempts cannot postpone the next permitted one.
  if (now - entry->second < kRequestSpacing) return false;
  entry->second = now;
  return true;
}

void MembershipRequests::note_ticketless(std::uint64_t server, const PublicKey& device,
                                         Instant now) {
  ticketless_.insert_or_assign(PeerKey{server, device}, now);
  if (ticketless_.size() <= kMaxTicketlessRequests) return;
  const auto oldest = std::min_element(
      ticketless_.begin(), ticketless_.end(),
      [](const auto& a, const auto& b) { return a.second < b.second; });
  ticketless_.erase(oldest);
}

bool MembershipRequests::asked_without_ticket(std::uint64_t server, const PublicKey& device,
                                              Instant now) const {
  const auto found = ticketless_.find(PeerKey{server, device});
  return found != ticketless_.end() && now - found->second < kTicketlessRequestKept;
}

void MembershipRequests::expire(Instant now) {
  // Entries this old no longer refuse anything in may_request().
  std::erase_if(last_request_,
                [&](const auto& entry) { return now - entry.second >= kRequestSpacing; });
  std::erase_if(ticketless_,
                [&](const auto& entry) { return now - entry.second >= kTicketlessRequestKept; });
}

void MembershipRequests::forget_server(std::uint64_t server) {
  next_request_.erase(server);
  const auto of_server = [&](const auto& entry) { return entry.first.server == server; };
  std::erase_if(last_request_, of_server);
  std::erase_if(ticketless_, of_server);
}

}  // namespace qv
