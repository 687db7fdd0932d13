/*
 * Turns a browser's offer into a running session. Without an offer it fails before anything is
 * created; otherwise it builds the link, draws fresh ICE credentials and hands both, with the
 * addresses to bind, to rtc_session_task. The caller keeps only the alive flag.
 */
#include "net/rtc/browser_session.h"

#include <algorithm>

#include "net/peer_link.h"
#include "net/rtc/rtc_session.h"

namespace qv {
namespace {

// ICE's ufrag and password alphabet: letters, digits, '+' and '/'.
std::string ice_text(RandomSource& random, std::size_t length) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  Bytes drawn(length);
  random.fill(drawn);
  std::string out;
  // The alphabet has 64 characters and 64 divides 256, so the remainder favours none of them: byte
  // 200 gives index 8, 'I'. A length that does not divide 256 would skew the draw.
  for (std::uint8_t byte : drawn) out += kAlphabet[byte % kAlphabet.size()];
  return out;
}

}  // namespace

std::vector<SocketAddress> candidate_addresses(const std::vector<SocketAddress>& local) {
  std::vector<SocketAddress> out;
  for (SocketAddress address : local) {
    // Cleared before the sort so that entries differing only in port become equal neighbours,
    // which is what std::unique removes: one host on ports 4000 and 5000 leaves one entry.
    address.port = 0;
    out.push_back(address);
  }
  out.push_back(SocketAddress::v4({127, 0, 0, 1}, 0));
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

Result<SessionAlive> open_browser_session(asio::any_io_executor executor, NetEventSender events,
                                          RandomSource& random, std::uint64_t link_id,
                                          const PublicKey& peer, std::uint64_t server,
                                          std::optional<ContactHello> hello,
                                          std::optional<std::string> offer,
                                          const std::vector<SocketAddress>& local_addresses) {
  if (!offer) return fail(std::string(kBrowsersInitiate));
  auto link = PeerLink::new_channel_backed(link_id, peer, server, std::move(hello), std::move(events));
  // Taken now because the link is moved into the session task below.
  SessionAlive alive = link->alive_flag();
  // 24 characters of 6 bits: 144 bits for the password, above ICE's minimum of 128.
  IceCredentials credentials{ice_text(random, 8), ice_text(random, 24)};
  rtc_session_task(std::move(executor), std::move(link), std::move(*offer),
                   candidate_addresses(local_addresses), std::move(credentials), random);
  return alive;
}

}  // namespace qv
