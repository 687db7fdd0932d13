// Feeds arbitrary text to the invitation parser. Whatever parses must survive being written out
// as an app link or a web link and parsed again unchanged: the owner's device hands out what it
// wrote, and a member passes on what it read.
//
// An input whose first byte is 0 is instead the payload of a code: the harness appends the
// check bytes the code must end with and encodes it as an app link, so that the payload's own
// readers and checks are reached instead of almost every input stopping at the check bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "crypto/hash.h"
#include "encoding/base64url.h"
#include "model/invite.h"
#include "model/join_link.h"
#include "platform/clock.h"
#include "support/manual_clock.h"

namespace {

// A fixed present, so that a seed's expiry means the same on every run. The seeds expire a day
// after it.
constexpr std::int64_t kNowMs = 1'700'000'000'000;

// The payload as a whole link: the first bytes of its BLAKE3 hash go after it.
std::string link_for_payload(qv::ByteSpan payload) {
  qv::Bytes code(payload.begin(), payload.end());
  const qv::Bytes32 hash = qv::blake3_hash(payload);
  code.insert(code.end(), hash.begin(), hash.begin() + qv::kInviteCheckBytes);
  return std::string(qv::kAppJoinPrefix) + qv::base64url_encode(code);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static qv::ManualClock clock(kNowMs);
  std::string built;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (size > 0 && data[0] == 0) {
    built = link_for_payload(qv::ByteSpan(data + 1, size - 1));
    text = built;
  }
  const auto invite = qv::parse_invite(text, clock);
  if (!invite) return 0;
  for (const auto& link : {qv::encode_invite(*invite), qv::web_join_link(*invite)}) {
    const auto again = qv::parse_invite(link, clock);
    if (!again) std::abort();
    if (*again != *invite) std::abort();
  }
  return 0;
}
