/*
 * Builds, checks and filters the signed state of a server. SignedPolicy::finalize and
 * SignedPolicy::verify mirror each other: what one computes and signs, the other recomputes and
 * compares, so a change to one needs its counterpart. The signing order follows from the data: a
 * record's signature covers its credential, the record's id hashes that signature, and the policy
 * stores digests over those ids. A single visibility test, may_view, decides key renewal, digests,
 * member copies and verification, which keeps them in agreement.
 */
#include "model/signed_policy.h"

#include <algorithm>
#include <set>
#include <utility>

#include "crypto/constant_time.h"
#include "crypto/hash.h"
#include "model/packet_limits.h"
#include "model/sender_set.h"
#include "model/sender_tree.h"
#include "model/signed_bytes.h"

namespace qv {

namespace {

// Policy::can with View channels alone. View channels is among the bits a time-out leaves, so
// the answer never depends on the clock and none is needed.
bool may_view(const Policy& policy, const PublicKey& key, const Channel& channel) {
  return (channel_permissions(policy, key, channel) & VIEW_CHANNELS) != 0;
}

// Condenses the records due to one member into 16 bytes. Sorting makes the digest depend on which
// records there are and not on their order: ids {B, A} and {A, B} give the same result. The
// member's key is hashed first, so two members due the same records get different digests. An
// empty list is valid and hashes the key alone.
Id16 grant_digest(const PublicKey& member, std::vector<Id16> record_ids) {
  std::sort(record_ids.begin(), record_ids.end());
  Blake3Hasher hasher = Blake3Hasher::derive_key(kGrantInventoryLabel);
  hasher.update(member.bytes);
  for (const Id16& id : record_ids) hasher.update(id);
  const Bytes32 hash = hasher.finalize();
  Id16 digest{};
  std::copy_n(hash.begin(), digest.size(), digest.begin());
  return digest;
}

// The previous record whose mailbox keys this channel may carry on: only while the server
// keeps the very same mailbox address, since keys registered at one service mean nothing at
// another.
const ChannelRecord* previous_record(const SignedPolicy* previous, const Policy& policy,
                                     std::uint64_t channel_id) {
  // The address is tested for presence before the comparison because two absent optionals compare
  // equal and would pass for the same mailbox.
  if (previous == nullptr || !previous->policy.mailbox_url ||
      previous->policy.mailbox_url != policy.mailbox_url || previous->channels.empty()) {
    return nullptr;
  }
  return previous->channel_record(channel_id);
}

// Whether someone who could view the previous version of the channel cannot view this one.
// A member removed or banned meanwhile is simply no longer allowed, so it counts too.
bool someone_lost_access(const Policy& previous_policy, const Channel& previous_channel,
                         const Policy& policy, const Channel& channel) {
  // Walks the previous members only, since someone new had no view to lose. Viewers {A, B}
  // becoming {A, B, C} gives false; {A, B} becoming {A, C} gives true because of B.
  for (const auto& [key, member] : previous_policy.members) {
    if (may_view(previous_policy, key, previous_channel) && !may_view(policy, key, channel)) {
      return true;
    }
  }
  return false;
}

// The mailbox keys of one text channel of a server with a mailbox, with a sender set signed for
// this revision: fresh keys at epoch 0, the previous keys as they were, or the next epoch.
Result<ChannelCredential> issue_credential(const SigningKey& owner_key, const Policy& policy,
                                           const Channel& channel, const SignedPolicy* previous,
                                           OwnerMailboxKey owner_mailbox_key,
                                           RandomSource& random) {
  const ChannelRecord* before = previous_record(previous, policy, channel.id);
  // Comes before the choice of branch, so a revision that merely carries keys over needs the
  // owner's mailbox key as well.
  if (!owner_mailbox_key) return fail("Missing private mailbox key");

  ChannelCredential credential;
  // A non-null `before` was found inside `previous`, which is why the next branch may dereference
  // `previous` without a test of its own.
  if (before == nullptr || !before->credential) {
    Bytes32 seed{};
    random.fill(seed);
    credential = ChannelCredential::issue(*owner_mailbox_key, seed, 0);
  } else if (someone_lost_access(previous->policy, before->channel, policy, channel)) {
    QV_TRY(credential, ChannelCredential::next_epoch(*owner_mailbox_key, *before->credential));
  } else {
    // The copy brings along the sender set of the older revision; the signing below replaces it.
    credential = *before->credential;
  }

  QV_TRY(const Bytes32 verifier, mailbox_verifier(credential));
  // Only the root is used, so any valid leaf index would do. Index 0 exists as soon as the policy
  // has a member.
  QV_TRY(const SenderPath senders, build_sender_path(policy, channel, 0));
  // Needed even when the keys stay the same: the set names the revision, and check_credential
  // refuses one that differs from the policy's. Keys carried from revision 7 to 8 therefore get a
  // set signed for 8.
  credential.sender_set = SenderSet::sign(
      kLabelMailSenders,
      SenderSet{policy.server_id, channel.id, policy.revision, verifier, senders.root}, owner_key);
  return credential;
}

Status check_credential(const ChannelCredential& credential, const Policy& policy,
                        const Channel& channel, const PublicKey& owner) {
  QV_CHECK(ChannelCredential::check_set(credential));
  if (!credential.sender_set) return fail("Missing channel authorization");
  QV_CHECK(SenderSet::verify(*credential.sender_set, kLabelMailSenders, owner));
  const SenderSet& senders = credential.sender_set->set;
  if (senders.server_id != policy.server_id || senders.channel_id != channel.id ||
      senders.revision != policy.revision) {
    return fail("Invalid channel authorization");
  }
  // The signed verifier ties the set to these keys, and the signed root ties it to the members'
  // bits in this channel. Both are recomputed from the data at hand, so swapping in another
  // credential or another channel state makes the comparison fail.
  QV_TRY(const Bytes32 verifier, mailbox_verifier(credential));
  if (verifier != senders.verifier) return fail("Invalid channel authorization");
  QV_TRY(const SenderPath path, build_sender_path(policy, channel, 0));
  if (path.root != senders.sender_root) return fail("Invalid channel authorization");
  return ok();
}

// Common body of the channel predicates; an empty `kind` accepts every kind. On a member's copy,
// channels withheld from that member have no record, so the answer for them is false whatever the
// policy grants.
bool kind_may(const SignedPolicy& signed_policy, const PublicKey& key, std::uint64_t channel_id,
              std::optional<ChannelKind> kind, Permissions bits, Clock& clock) {
  const ChannelRecord* record = signed_policy.channel_record(channel_id);
  if (record == nullptr) return false;
  if (kind && record->channel.kind != *kind) return false;
  return signed_policy.policy.can(key, record->channel, bits, clock);
}

}  // namespace

Bytes ChannelRecord::signed_bytes() const {
  // Uses write_channel_record because it leaves the signature out.
  // RecordCodec<ChannelRecord>::write appends it, which would make the signature part of its own
  // input.
  return build_signed_bytes(kLabelChannel, [this](RecordWriter& w) { write_channel_record(w, *this); });
}

// Meaningful only after signing, since records whose signature is not yet set would share one id.
Id16 ChannelRecord::id() const { return id_from_signature(signature); }

// `policy` and `channels` are working copies that get reordered, completed and moved into the
// result. The revision is taken from `policy` as given and stamped on every record, so the caller
// sets it beforehand.
Result<SignedPolicy> SignedPolicy::finalize(const SigningKey& owner_key, Policy policy,
                                            std::vector<Channel> channels,
                                            const SignedPolicy* previous,
                                            OwnerMailboxKey owner_mailbox_key,
                                            RandomSource& random) {
  if (!constant_time_equal(policy.owner.bytes, owner_key.public_key().bytes)) {
    return fail("The server owner must sign this change");
  }
  QV_CHECK(policy.validate());
  if (channels.size() > kMaxChannels) return fail("Channel limit reached");
  // An empty channel list also ends here, because any_of over nothing is false.
  const bool has_text = std::any_of(channels.begin(), channels.end(),
                                    [](const Channel& c) { return c.kind == ChannelKind::Text; });
  if (!has_text) return fail("Keep at least one text channel");

  // Equal positions fall back to the id, so the order does not depend on how the caller listed the
  // channels. Given as (position, id), the channels (1, 9), (0, 4), (1, 2) become (0, 4), (1, 2),
  // (1, 9).
  std::stable_sort(channels.begin(), channels.end(), [](const Channel& a, const Channel& b) {
    return a.position != b.position ? a.position < b.position : a.id < b.id;
  });

  SignedPolicy result;
  result.channels.reserve(channels.size());
  std::set<std::uint64_t> seen;
  for (Channel& channel : channels) {
    // Members refuse a second record of the same channel, so signing one would publish a
    // revision nobody accepts.
    if (!seen.insert(channel.id).second) return fail("Stale or duplicate channel");
    QV_CHECK(channel.validate(policy));

    ChannelRecord record;
    // Voice channels, and all channels of a server without a mailbox, keep an empty credential;
    // verify refuses any other combination.
    if (channel.kind == ChannelKind::Text && policy.mailbox_url) {
      QV_TRY(record.credential, issue_credential(owner_key, policy, channel, previous,
                                                 owner_mailbox_key, random));
    }
    record.server_id = policy.server_id;
    record.revision = policy.revision;
    // `channel` is moved from here on, so the credential has to be issued before this line and
    // later code must read record.channel.
    record.channel = std::move(channel);
    // Signed once every other field is set, because the signature covers them all and a later
    // change would invalidate it.
    record.signature = sign_record_bytes(owner_key, record.signed_bytes());
    result.channels.push_back(std::move(record));
  }

  // Entry i belongs to result.channels[i]; the loop below relies on the two lists lining up.
  std::vector<Id16> record_ids;
  record_ids.reserve(result.channels.size());
  for (const ChannelRecord& record : result.channels) record_ids.push_back(record.id());
  for (auto& [key, member] : policy.members) {
    std::vector<Id16> visible;
    visible.reserve(record_ids.size());
    for (std::size_t i = 0; i < record_ids.size(); ++i) {
      // The same test as in channel_grants_for, so the digest matches the copy the member is sent.
      // A member who may view the first and third of three channels gets a digest over ids 0 and
      // 2.
      if (may_view(policy, key, result.channels[i].channel)) visible.push_back(record_ids[i]);
    }
    member.grant_digest = grant_digest(key, std::move(visible));
  }

  // Follows the loop so that the member digests are in place, and precedes the move, after which
  // `policy` can no longer be signed.
  result.signature = sign_record_bytes(owner_key, policy.signed_bytes());
  result.policy = std::move(policy);

  // The full copy is the largest that is ever sent, and it must fit into one packet together
  // with the card a welcome adds: a state that cannot be delivered would be kept here and
  // reach no one.
  if (to_bytes(result).size() + kControlPacketKindBytes > kMaxPolicyPacketBytes) {
    return fail("This server is too large to share. Remove channels, members or bans first");
  }
  return result;
}

Status SignedPolicy::verify(const PublicKey& owner, std::uint64_t server_id,
                            const PublicKey& member) const {
  // `owner` and `server_id` are what the receiver expects, not what the copy claims. Without this
  // test, a validly signed state of a different server would pass the signature checks.
  if (!constant_time_equal(policy.owner.bytes, owner.bytes) || policy.server_id != server_id) {
    return fail("Mismatched server identity");
  }
  QV_CHECK(verify_record_signature(owner, policy.signed_bytes(), signature));
  QV_CHECK(policy.validate());
  // Bounds the loop below, where each record costs at least one signature verification.
  if (channels.size() > kMaxChannels) return fail("Too many channels");

  std::set<std::uint64_t> seen;
  for (const ChannelRecord& record : channels) {
    // A record's own signature does not show that it belongs beside this policy: one signed for
    // revision 6 still verifies next to a policy at revision 7, and only this comparison tells
    // them apart.
    if (record.server_id != server_id || record.revision != policy.revision ||
        !seen.insert(record.channel.id).second) {
      return fail("Stale or duplicate channel");
    }
    QV_CHECK(verify_record_signature(owner, record.signed_bytes(), record.signature));
    QV_CHECK(record.channel.validate(policy));
    if (policy.mailbox_url) {
      const bool wants_keys = record.channel.kind == ChannelKind::Text;
      // Refuses both mismatches: a text channel without keys and a voice channel with them.
      if (wants_keys != record.credential.has_value()) return fail("Invalid mailbox grant");
      if (record.credential) QV_CHECK(check_credential(*record.credential, policy, record.channel, owner));
    } else if (record.credential) {
      return fail("Invalid mailbox grant");
    }
    // Finds a record too many, not one too few; grant_inventory_digest answers the second
    // question.
    if (!may_view(policy, member, record.channel)) return fail("Unexpected channel");
  }
  return ok();
}

const ChannelRecord* SignedPolicy::channel_record(std::uint64_t channel_id) const {
  for (const ChannelRecord& record : channels) {
    // The pointer leads into `channels`, so it is valid only while that vector is unchanged and
    // this object exists.
    if (record.channel.id == channel_id) return &record;
  }
  return nullptr;
}

bool SignedPolicy::can_in_channel(const PublicKey& key, std::uint64_t channel_id,
                                  Permissions requested, Clock& clock) const {
  return kind_may(*this, key, channel_id, std::nullopt, requested, clock);
}

SignedPolicy channel_grants_for(const SignedPolicy& signed_policy, const PublicKey& member) {
  SignedPolicy copy;
  // The policy is copied whole because its signature covers it as a whole, and because the
  // receiver needs every member to rebuild the sender roots in check_credential.
  copy.policy = signed_policy.policy;
  copy.signature = signed_policy.signature;
  for (const ChannelRecord& record : signed_policy.channels) {
    if (may_view(signed_policy.policy, member, record.channel)) copy.channels.push_back(record);
  }
  return copy;
}

bool grant_inventory_digest(const SignedPolicy& signed_policy, const PublicKey& member) {
  const auto found = signed_policy.policy.members.find(member);
  if (found == signed_policy.policy.members.end()) return false;
  std::vector<Id16> ids;
  ids.reserve(signed_policy.channels.size());
  // Takes every record held, with no visibility test, so this is meant for a member's own copy. On
  // the owner's full state with three channels, a member due two of them gets false.
  for (const ChannelRecord& record : signed_policy.channels) ids.push_back(record.id());
  return grant_digest(member, std::move(ids)) == found->second.grant_digest;
}

bool may_go_live(const SignedPolicy& signed_policy, const PublicKey& key,
                 std::uint64_t channel_id, Clock& clock) {
  return kind_may(signed_policy, key, channel_id, std::nullopt, GO_LIVE, clock);
}

bool may_plan_events(const SignedPolicy& signed_policy, const PublicKey& key,
                     std::uint64_t channel_id, Clock& clock) {
  return kind_may(signed_policy, key, channel_id, ChannelKind::Text, PLAN_EVENTS, clock);
}

bool may_join_voice_channel(const SignedPolicy& signed_policy, const PublicKey& key,
                            std::uint64_t channel_id, Clock& clock) {
  return kind_may(signed_policy, key, channel_id, ChannelKind::Voice, JOIN_VOICE, clock);
}

// ---- Codecs ----

void write_channel_record(RecordWriter& w, const ChannelRecord& record) {
  // These fields and their order are also what the owner signs, so changing them invalidates the
  // signatures of existing records.
  w.write_varint(record.server_id);
  w.write_varint(record.revision);
  write_channel(w, record.channel);
  w.write_option(record.credential, write_channel_credential);
}

// Counterpart of RecordCodec<ChannelRecord>::write, not of write_channel_record, since it takes
// the signature too. Nothing is verified at this stage.
DecodeResult<ChannelRecord> read_channel_record(RecordReader& r) {
  ChannelRecord record;
  QV_TRY(record.server_id, r.read_varint_u64());
  QV_TRY(record.revision, r.read_varint_u64());
  QV_TRY(record.channel, read_channel(r));
  QV_TRY(record.credential, r.read_option(read_channel_credential));
  QV_TRY(record.signature, r.read_signature());
  return record;
}

DecodeResult<std::vector<ChannelRecord>> read_channel_records(RecordReader& r) {
  return r.read_list(read_channel_record);
}

void write_signed_policy(RecordWriter& w, const SignedPolicy& signed_policy) {
  write_policy(w, signed_policy.policy);
  w.write_signature(signed_policy.signature);
  // Goes through the codec so that each record's signature is included; with the bare body writer,
  // the reader would take the following bytes for a signature.
  w.write_list(signed_policy.channels, RecordCodec<ChannelRecord>::write);
}

// Only decodes; signatures, matching revisions and the kMaxChannels limit are left to
// SignedPolicy::verify.
DecodeResult<SignedPolicy> read_signed_policy(RecordReader& r) {
  SignedPolicy signed_policy;
  QV_TRY(signed_policy.policy, RecordCodec<Policy>::read(r));
  QV_TRY(signed_policy.signature, r.read_signature());
  QV_TRY(signed_policy.channels, read_channel_records(r));
  return signed_policy;
}

void write_signed_policies(RecordWriter& w, const std::map<std::uint64_t, SignedPolicy>& policies) {
  w.write_map(
      policies, [](RecordWriter& out, std::uint64_t id) { out.write_varint(id); },
      write_signed_policy);
}

DecodeResult<std::map<std::uint64_t, SignedPolicy>> read_signed_policies(RecordReader& r) {
  return r.read_map([](RecordReader& in) { return in.read_varint_u64(); }, read_signed_policy);
}

}  // namespace qv
