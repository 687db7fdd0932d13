// Feeds arbitrary bytes to what an accepted connection does with the first bytes of its
// control stream before it knows who is calling: the frame's length against the small limit
// of an introduction, the ContactHello inside, and the card's own checks, as the node runs
// them on the link that comes up. With the first byte odd the card is re-signed by a fixed key
// that becomes its device key, so the checks behind the signature are reached too. Anything
// may be refused; nothing may crash, and a hello that is taken must survive being written out
// and read back unchanged.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "crypto/ed25519.h"
#include "encoding/codec.h"
#include "model/contact_card.h"
#include "model/signed_bytes.h"
#include "net/stream_frame.h"
#include "support/manual_clock.h"

namespace {

constexpr std::int64_t kNowMs = 1'700'000'000'000;

const qv::SigningKey& fixed_key() {
  static const qv::SigningKey key = [] {
    qv::Bytes32 seed;
    seed.fill(0x24);
    return qv::SigningKey::from_seed(seed);
  }();
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static qv::ManualClock clock(kNowMs);
  if (size < 1 + qv::kStreamFrameHeaderBytes) return 0;
  const bool resign = (data[0] & 1) != 0;
  const qv::ByteSpan stream(data + 1, size - 1);
  qv::ByteArray<qv::kStreamFrameHeaderBytes> header;
  std::copy_n(stream.begin(), header.size(), header.begin());
  const auto length = qv::stream_frame_length(header, qv::kMaxFirstFrameBytes);
  if (!length) return 0;
  if (*length > qv::kMaxFirstFrameBytes) std::abort();
  if (stream.size() < qv::kStreamFrameHeaderBytes + *length) return 0;  // not whole yet
  auto hello =
      qv::from_bytes<qv::ContactHello>(stream.subspan(qv::kStreamFrameHeaderBytes, *length));
  if (!hello) return 0;
  if (resign) {
    qv::ContactCard card = hello->contact.card;
    card.device_key = fixed_key().public_key();
    hello->contact = qv::ContactCard::sign(qv::kLabelContact, card, fixed_key());
  }
  if (!qv::ContactCard::verify(hello->contact, hello->contact.card.server_id, clock)) return 0;
  const auto again = qv::from_bytes<qv::ContactHello>(qv::to_bytes(*hello));
  if (!again || !(*again == *hello)) std::abort();
  return 0;
}
