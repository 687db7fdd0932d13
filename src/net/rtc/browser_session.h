// Opening a browser member's session beside the native endpoint.
//
// The browser always offers; we only answer. open_browser_session makes the data-channel
// link (held until the channel opens), works out the candidate addresses and starts the
// session task, returning the session's alive flag, which the node clears to end it.
//
// Thread-safety: open_browser_session may be called from any thread but the runtime's; the
// others are pure.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "crypto/public_key.h"
#include "model/contact_card.h"
#include "model/socket_address.h"
#include "net/net_event.h"
#include "platform/random_source.h"
#include "platform/result.h"

namespace qv {

inline constexpr std::string_view kBrowsersInitiate = "Browsers initiate media negotiation";
// What the node answers a browser that sent an answer instead of an offer.
inline constexpr std::string_view kNativeAnswersOnly = "A native endpoint only answers offers";

// The addresses a session binds its sockets to: `local` without ports, plus 127.0.0.1,
// IPv4 before IPv6 then by their bytes, without duplicates (every port is 0).
std::vector<SocketAddress> candidate_addresses(const std::vector<SocketAddress>& local);

using SessionAlive = std::shared_ptr<std::atomic<bool>>;

// Opens a session on `executor` for the offer; `random` draws its ICE credentials now and its
// media numbers when it starts, so it must outlive the runtime's threads.
Result<SessionAlive> open_browser_session(asio::any_io_executor executor, NetEventSender events,
                                          RandomSource& random, std::uint64_t link_id,
                                          const PublicKey& peer, std::uint64_t server,
                                          std::optional<ContactHello> hello,
                                          std::optional<std::string> offer,
                                          const std::vector<SocketAddress>& local_addresses);

}  // namespace qv
