// SignedPolicy: a server's state as devices store and send it. The owner-signed Policy, and one
// owner-signed ChannelRecord per channel, each text channel's mailbox credential inside it.
//
// Only the owner's device makes one, and every change ends in SignedPolicy::finalize: it checks
// the new state, orders the channels, keeps or renews each text channel's mailbox keys with a
// freshly signed sender set, signs every channel record, stores in each member's record the
// digest of the records that member is due, and signs the policy last. A member receives the
// copy that channel_grants_for makes for it: the whole policy with its signature, but only the
// records of the channels it may view, which is why every record carries a signature of its own.
// The receiving device accepts a copy only after verify, and grant_inventory_digest tells it
// whether it holds every record the owner meant for it.
//
// Layouts: a SignedPolicy is the policy, its 64-byte signature, then a count and the records;
// a record is server id, revision (varints), the channel, the optional credential, then its
// 64-byte signature. A map of signed policies is a count, then (server id, signed policy) pairs.
//
// Thread-safety: value types and pure functions. finalize draws new mailbox seeds from the
// RandomSource it is given; the channel predicates read the Clock they are given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "crypto/ed25519.h"
#include "crypto/random.h"
#include "model/channel_credential.h"
#include "encoding/codec.h"
#include "model/community.h"
#include "platform/bytes.h"
#include "platform/result.h"

namespace qv {

inline constexpr std::size_t kMaxChannels = 128;
inline constexpr std::string_view kGrantInventoryLabel = "Quorveline grant inventory v1";

// The owner's private mailbox key, borrowed for one call: only its 32 key bytes are used, as
// the first input of every channel's key tree. None when this device does not hold it.
using OwnerMailboxKey = std::optional<std::span<const std::uint8_t, 32>>;

struct ChannelRecord {
  std::uint64_t server_id = 0;
  std::uint64_t revision = 0;  // the policy revision the record was signed for
  Channel channel;
  std::optional<ChannelCredential> credential;  // text channels of a server with a mailbox
  Signature signature{};                        // the owner's, under "channel", over the above

  // What the owner signs: the tag, the "channel" label and the record without its signature.
  Bytes signed_bytes() const;

  // The name of this record in grant digests: derived from its signature.
  Id16 id() const;

  friend bool operator==(const ChannelRecord&, const ChannelRecord&) = default;
};

struct SignedPolicy {
  Policy policy;
  Signature signature{};               // the owner's, under "server", over the policy
  std::vector<ChannelRecord> channels;  // by position, then id; at most kMaxChannels

  // Checks and signs the next state of a server. `previous` is the signed policy it replaces
  // (none for a new server): a text channel keeps the mailbox keys of its previous record
  // unless a member lost sight of it, in which case it moves to the next key epoch. A channel
  // that needs keys needs the owner's mailbox key. The first failed check is the result; the
  // caller's signed policy is never touched.
  static Result<SignedPolicy> finalize(const SigningKey& owner_key, Policy policy,
                                       std::vector<Channel> channels,
                                       const SignedPolicy* previous,
                                       OwnerMailboxKey owner_mailbox_key, RandomSource& random);

  // Whether this is a genuine copy of the server `server_id` owned by `owner`, made for the
  // device `member`: every signature, every limit, and no record that member may not view.
  Status verify(const PublicKey& owner, std::uint64_t server_id, const PublicKey& member) const;

  // The first record, in list order, of the channel `channel_id`; null when there is none.
  const ChannelRecord* channel_record(std::uint64_t channel_id) const;

  // Policy::can for the channel `channel_id`; false when no record has that id.
  bool can_in_channel(const PublicKey& key, std::uint64_t channel_id, Permissions requested,
                      Clock& clock) const;

  friend bool operator==(const SignedPolicy&, const SignedPolicy&) = default;
};

// The copy for one member: the same policy and signature, and the records of the channels that
// member may view, in their order.
SignedPolicy channel_grants_for(const SignedPolicy& signed_policy, const PublicKey& member);

// Whether the records held are exactly those the owner meant for `member`, by the digest the
// owner stored in the member's record. False for a device that is not a member.
bool grant_inventory_digest(const SignedPolicy& signed_policy, const PublicKey& member);

// What the stream, event and voice controls ask. False when no record has that id or the
// channel is of the wrong kind; otherwise Policy::can with Go live (any channel), Plan events
// (text channels) or Join voice (voice channels).
bool may_go_live(const SignedPolicy& signed_policy, const PublicKey& key,
                 std::uint64_t channel_id, Clock& clock);
bool may_plan_events(const SignedPolicy& signed_policy, const PublicKey& key,
                     std::uint64_t channel_id, Clock& clock);
bool may_join_voice_channel(const SignedPolicy& signed_policy, const PublicKey& key,
                            std::uint64_t channel_id, Clock& clock);

// The record's body: everything but the signature.
void write_channel_record(RecordWriter& w, const ChannelRecord& record);
// The body, then the signature.
DecodeResult<ChannelRecord> read_channel_record(RecordReader& r);
// A count, then that many records.
DecodeResult<std::vector<ChannelRecord>> read_channel_records(RecordReader& r);

void write_signed_policy(RecordWriter& w, const SignedPolicy& signed_policy);
DecodeResult<SignedPolicy> read_signed_policy(RecordReader& r);

// A repeated server id keeps the value read last.
void write_signed_policies(RecordWriter& w, const std::map<std::uint64_t, SignedPolicy>& policies);
DecodeResult<std::map<std::uint64_t, SignedPolicy>> read_signed_policies(RecordReader& r);

template <>
struct RecordCodec<ChannelRecord> {
  static void write(RecordWriter& w, const ChannelRecord& v) {
    write_channel_record(w, v);
    w.write_signature(v.signature);
  }
  static DecodeResult<ChannelRecord> read(RecordReader& r) { return read_channel_record(r); }
};

template <>
struct RecordCodec<SignedPolicy> {
  static void write(RecordWriter& w, const SignedPolicy& v) { write_signed_policy(w, v); }
  static DecodeResult<SignedPolicy> read(RecordReader& r) { return read_signed_policy(r); }
};

}  // namespace qv
