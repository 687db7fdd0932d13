// Feeds arbitrary bytes to the record reader. The first byte picks what to read (new kinds get
// new numbers, so the corpus keeps its meaning). Whatever
// decodes must encode, decode and encode again to the same bytes. (They may differ from the
// input: readers accept longer varint forms than writers produce, and maps and sets come back
// sorted. Values are compared as bytes because a NaN volume is not equal to itself.)
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "model/admission_reply.h"
#include "model/channel_credential.h"
#include "encoding/codec.h"
#include "model/control_packet.h"
#include "model/community.h"
#include "model/contact_card.h"
#include "model/draft.h"
#include "model/envelope_body.h"
#include "model/entry.h"
#include "model/event.h"
#include "model/file_offer.h"
#include "model/introduction.h"
#include "model/invite.h"
#include "model/mailbox_messages.h"
#include "model/media_packets.h"
#include "model/policy_actions.h"
#include "model/post.h"
#include "model/profile.h"
#include "model/sender_set.h"
#include "model/setting_values.h"
#include "model/signed_policy.h"
#include "model/socket_address.h"
#include "model/video_quality.h"

namespace {

using namespace qv;

// Input the reader refuses is a normal outcome and ends the check; only a value it accepted can
// abort. The type needs a codec but no operator==.
template <class T>
void round_trip(ByteSpan input) {
  auto decoded = from_bytes<T>(input);
  if (!decoded) return;
  // This encoding, not the input, is the reference for the comparison below. Comparing with
  // `input` would abort on accepted bytes that the writer spells differently, such as a set listed
  // out of order.
  const Bytes again = to_bytes(*decoded);
  auto second = from_bytes<T>(again);
  // Here a refusal is a failure: the writer produced bytes that its own reader does not take.
  if (!second) std::abort();
  if (to_bytes(*second) != again) std::abort();
}

// Collections and primitives that have no record of their own yet.
struct Mixed {
  std::vector<std::uint64_t> list;
  std::map<std::uint32_t, std::string> map;
  std::set<PublicKey> keys;
  std::optional<std::uint64_t> option;
  U128 big;
  std::int64_t signed_value = 0;
  // Written with the same varint call as the 64-bit list items but read back through the 16-bit
  // reader, so the narrow reader is exercised too.
  std::uint16_t small = 0;
  Bytes blob;
  Signature signature{};
};

}  // namespace

// The specialization stands outside the unnamed namespace because it has to be declared in a
// namespace that encloses qv's template, and before round_trip<Mixed> first uses it.
template <>
struct qv::RecordCodec<Mixed> {
  // No field names or tags are written here, so read() has to take the fields in exactly this
  // order. Moving one on one side only would make the reader take one field's bytes for another's.
  static void write(RecordWriter& w, const Mixed& m) {
    w.write_list(m.list, [](RecordWriter& o, std::uint64_t v) { o.write_varint(v); });
    // std::map hands over its entries in ascending key order, so equal maps are written in the
    // same order however the input listed them.
    w.write_map(
        m.map, [](RecordWriter& o, std::uint32_t k) { o.write_varint(k); },
        [](RecordWriter& o, const std::string& v) { o.write_string(v); });
    w.write_set(m.keys, [](RecordWriter& o, const PublicKey& k) { o.write_public_key(k); });
    w.write_option_u64(m.option);
    w.write_varint_u128(m.big);
    w.write_zigzag(m.signed_value);
    w.write_varint(m.small);
    w.write_bytes(m.blob);
    w.write_signature(m.signature);
  }
  static DecodeResult<Mixed> read(RecordReader& r) {
    Mixed m;
    QV_TRY(m.list, r.read_list([](RecordReader& i) { return i.read_varint_u64(); }));
    QV_TRY(m.map, r.read_map([](RecordReader& i) { return i.read_varint_u32(); },
                             [](RecordReader& i) { return i.read_string(); }));
    QV_TRY(m.keys, r.read_set([](RecordReader& i) { return i.read_public_key(); }));
    QV_TRY(m.option, r.read_option_u64());
    QV_TRY(m.big, r.read_varint_u128());
    QV_TRY(m.signed_value, r.read_zigzag());
    QV_TRY(m.small, r.read_varint_u16());
    QV_TRY(m.blob, r.read_bytes());
    QV_TRY(m.signature, r.read_signature());
    return m;
  }
};

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // A lone selector byte leaves an empty span, which still goes to the decoder. For example, the
  // bytes 7, 1, 2 hand 1, 2 to the std::int64_t case.
  const ByteSpan input(data + 1, size - 1);
  // The byte is compared whole rather than reduced by a modulus, so adding a kind leaves the older
  // numbers alone; 39 to 255 match no case and do nothing.
  switch (data[0]) {
    case 0: round_trip<Mixed>(input); break;
    case 1: round_trip<VoicePacket>(input); break;
    case 2: round_trip<VideoPacket>(input); break;
    case 3: round_trip<AudioSettings>(input); break;
    case 4: round_trip<PaneLayout>(input); break;
    case 5: round_trip<WrappedOwnerKey>(input); break;
    case 6: round_trip<std::string>(input); break;
    case 7: round_trip<std::int64_t>(input); break;
    case 8: round_trip<Profile>(input); break;
    case 9: round_trip<Channel>(input); break;
    case 10: round_trip<Policy>(input); break;
    case 11: round_trip<VideoQuality>(input); break;
    case 12: round_trip<ChannelCredential>(input); break;
    case 13: round_trip<SocketAddress>(input); break;
    case 14: round_trip<std::optional<SocketAddress>>(input); break;
    case 15: round_trip<SenderSet>(input); break;
    case 16: round_trip<SignedSenderSet>(input); break;
    case 17: round_trip<SignedContactCard>(input); break;
    case 18: round_trip<std::vector<SignedContactCard>>(input); break;
    case 19: round_trip<ContactHello>(input); break;
    // Checked only for not crashing: the result is dropped and nothing is encoded again.
    case 20: (void)read_stored_contact(input); break;
    case 21: round_trip<Invite>(input); break;
    case 22: round_trip<Entry>(input); break;
    case 23: round_trip<std::vector<Entry>>(input); break;
    case 24: round_trip<Post>(input); break;
    case 25: round_trip<Draft>(input); break;
    case 26: round_trip<Event>(input); break;
    case 27: round_trip<FileOffer>(input); break;
    case 28: round_trip<SignedPolicy>(input); break;
    case 29: round_trip<ChannelRecord>(input); break;
    case 30: round_trip<PolicyAction>(input); break;
    case 31: round_trip<OwnerRequest>(input); break;
    case 32: round_trip<ControlPacket>(input); break;
    case 33: round_trip<MailRequest>(input); break;
    case 34: round_trip<MailResponse>(input); break;
    case 35: round_trip<EnvelopeBody>(input); break;
    case 36: round_trip<AdmissionReply>(input); break;
    case 37: round_trip<Introduction>(input); break;
    case 38: round_trip<SignedIntroduction>(input); break;
  }
  // Refused input ends here as well, since 0 is libFuzzer's value for an ordinary run.
  return 0;
}
