// Feeds arbitrary datagrams to the STUN parser and to an ICE-lite agent: neither may crash,
// and whatever the agent answers must itself parse as a signed, fingerprinted success.
#include <cstdint>
#include <cstdlib>

#include "net/rtc/datagram_kind.h"
#include "net/rtc/ice_lite.h"
#include "net/rtc/stun.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const qv::ByteSpan input(data, size);
  (void)qv::classify_datagram(input);
  if (auto message = qv::parse_stun(input)) {
    (void)qv::stun_integrity_valid(input, *message, "VOkJxbRl1RmTxUk/WvJxBt");
  }
  qv::IceLiteAgent agent("evtj", "VOkJxbRl1RmTxUk/WvJxBt", "h6vY");
  const qv::IcePath path{qv::SocketAddress::v4({127, 0, 0, 1}, 9), qv::SocketAddress::v4({127, 0, 0, 1}, 10)};
  if (auto response = agent.on_stun(input, path, {})) {
    auto parsed = qv::parse_stun(*response);
    if (!parsed || !parsed->fingerprint_ok ||
        !qv::stun_integrity_valid(*response, *parsed, "VOkJxbRl1RmTxUk/WvJxBt")) {
      std::abort();
    }
  }
  return 0;
}
