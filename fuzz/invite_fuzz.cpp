// Feeds arbitrary text to the invitation parser. Whatever parses must survive being written out
// as an app link or a web link and parsed again unchanged: the owner's device hands out what it wrote, and a
// member passes on what it read.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "model/invite.h"
#include "platform/clock.h"
#include "support/manual_clock.h"

namespace {

// A fixed present, so that a seed's expiry means the same on every run. The seeds expire a day
// after it.
constexpr std::int64_t kNowMs = 1'700'000'000'000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static qv::ManualClock clock(kNowMs);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto invite = qv::parse_invite(text, clock);
  if (!invite) return 0;
  for (const auto& link : {qv::encode_invite(*invite), qv::web_join_link(*invite)}) {
    const auto again = qv::parse_invite(link, clock);
    if (!again) std::abort();
    if (*again != *invite) std::abort();
  }
  return 0;
}
