// Feeds arbitrary bytes to the readers of what comes through the mailbox: the first byte picks
// the record (new records get new numbers, so the corpus keeps its meaning). Whatever decodes
// must encode, decode and encode again to the same bytes, compared as bytes since values may
// hold a NaN.
#include <cstdint>
#include <cstdlib>

#include "model/admission_reply.h"
#include "encoding/codec.h"
#include "model/envelope_body.h"
#include "model/introduction.h"
#include "model/mailbox_messages.h"

namespace {

using namespace qv;

template <class T>
void round_trip(ByteSpan input) {
  auto decoded = from_bytes<T>(input);
  if (!decoded) return;
  const Bytes again = to_bytes(*decoded);
  auto second = from_bytes<T>(again);
  if (!second) std::abort();
  if (to_bytes(*second) != again) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const ByteSpan input(data + 1, size - 1);
  switch (data[0]) {
    case 0: round_trip<MailRequest>(input); break;
    case 1:
      (void)read_whole_mail_reply(input);
      round_trip<MailResponse>(input);
      break;
    case 2: round_trip<SignedIntroduction>(input); break;
    case 3: round_trip<EnvelopeBody>(input); break;
    case 4: round_trip<AdmissionReply>(input); break;
  }
  return 0;
}
