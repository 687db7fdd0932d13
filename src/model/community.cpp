/*
 * Builds a new server's first policy and its channels, and turns these records into bytes and
 * back. Each record has a writer and a reader that go through its fields in the same order, the
 * larger ones calling the smaller: a policy holds maps of roles and members, a channel holds id
 * sets and overrides. Policy::signed_bytes runs write_policy under a label, so a change to the
 * policy, role or member writer also changes what the owner's signature covers. The readers return
 * the first failure and leave the meaning of the values to validation.
 */
#include "model/community.h"

#include <utility>

#include "model/now.h"
#include "model/signed_bytes.h"

namespace qv {

Member stamp_with_now(Profile profile, Clock& clock) {
  Member member;
  member.profile = std::move(profile);
  member.joined_at = now_ms(clock);
  return member;
}

Channel Channel::make(ChannelKind kind, std::string_view name, std::uint16_t position,
                      RandomSource& random) {
  Channel channel;
  channel.id = random_id(random);
  channel.kind = kind;
  channel.name = std::string(name);
  channel.position = position;
  return channel;
}

Policy Policy::new_base(const PublicKey& owner, Profile owner_profile, std::string name,
                        std::uint8_t colour, RandomSource& random, Clock& clock) {
  Policy policy;
  policy.server_id = random_id(random);
  policy.owner = owner;
  policy.revision = 1;
  policy.name = std::move(name);
  policy.colour = colour;
  // The map key repeats the role's own id, and the two must agree. The third value is the colour
  // index; it equals the id in these three roles, but nothing ties them together.
  policy.roles[kEveryoneRole] = Role{kEveryoneRole, "Everyone", 0,
                                     VIEW_CHANNELS | SEND_MESSAGES | REACT_TO_MESSAGES | SHARE_FILES |
                                         JOIN_VOICE | SPEAK | GO_LIVE | WATCH_STREAMS | PLAN_EVENTS | RSVP};
  // Lists only what the role adds, since the Everyone permissions reach its holders anyway.
  policy.roles[1] = Role{1, "Moderator", 1, PIN_MESSAGES | MODERATE | INVITE_MEMBERS | KICK_AND_TIME_OUT};
  policy.roles[2] = Role{2, "Admin", 2, ADMINISTRATOR};
  policy.members.emplace(owner, stamp_with_now(std::move(owner_profile), clock));
  return policy;
}

Bytes Policy::signed_bytes() const {
  // Every field is covered, including the bans and each member's grant_digest, so these must have
  // their final values before signing; a later change to one of them no longer matches the
  // signature.
  return build_signed_bytes(kLabelServer, [this](RecordWriter& w) { write_policy(w, *this); });
}

// ---- Writers ----

void write_id_set(RecordWriter& w, const std::set<std::uint64_t>& ids) {
  w.write_set(ids, [](RecordWriter& out, std::uint64_t id) { out.write_varint(id); });
}

void write_key_set(RecordWriter& w, const std::set<PublicKey>& keys) {
  w.write_set(keys, [](RecordWriter& out, const PublicKey& key) { out.write_public_key(key); });
}

void write_role(RecordWriter& w, const Role& role) {
  w.write_varint(role.id);
  w.write_string(role.name);
  w.write_u8(role.colour);
  w.write_varint(role.permissions);
}

void write_member(RecordWriter& w, const Member& member) {
  write_profile(w, member.profile);
  write_id_set(w, member.roles);
  // Times are signed, hence zigzag: 0, -1 and 1 become 0, 1 and 2, which keeps values near zero
  // small whatever their sign.
  w.write_zigzag(member.timeout_until);
  w.write_zigzag(member.joined_at);
  w.write_id16(member.grant_digest);
}

void write_override(RecordWriter& w, const ChannelOverride& o) {
  w.write_varint(o.allow);
  w.write_varint(o.deny);
}

void write_channel(RecordWriter& w, const Channel& channel) {
  w.write_varint(channel.id);
  // The enum's number is part of the format, Text as 0 and Voice as 1, so renumbering ChannelKind
  // would change the meaning of records already encoded.
  w.write_varint(static_cast<std::uint32_t>(channel.kind));
  w.write_string(channel.name);
  w.write_string(channel.topic);
  w.write_varint(channel.position);
  w.write_bool(channel.hidden);
  write_id_set(w, channel.roles);
  write_key_set(w, channel.members);
  w.write_map(
      channel.overrides, [](RecordWriter& out, std::uint64_t id) { out.write_varint(id); },
      [](RecordWriter& out, const ChannelOverride& o) { write_override(out, o); });
}

void write_policy(RecordWriter& w, const Policy& policy) {
  w.write_varint(policy.server_id);
  w.write_public_key(policy.owner);
  w.write_varint(policy.revision);
  w.write_string(policy.name);
  w.write_u8(policy.colour);
  w.write_map(
      policy.roles, [](RecordWriter& out, std::uint64_t id) { out.write_varint(id); },
      [](RecordWriter& out, const Role& role) { write_role(out, role); });
  w.write_map(
      policy.members, [](RecordWriter& out, const PublicKey& key) { out.write_public_key(key); },
      [](RecordWriter& out, const Member& member) { write_member(out, member); });
  w.write_map(
      policy.bans, [](RecordWriter& out, const PublicKey& key) { out.write_public_key(key); },
      [](RecordWriter& out, const std::string& name) { out.write_string(name); });
  w.write_option(policy.mailbox_url,
                 [](RecordWriter& out, const std::string& url) { out.write_string(url); });
}

// ---- Readers ----

namespace {

// These wrap the reader's methods as free functions, so that read_set, read_map and read_option
// can be given them by name to read one key or value.
DecodeResult<std::uint64_t> read_id(RecordReader& r) { return r.read_varint_u64(); }
DecodeResult<PublicKey> read_key(RecordReader& r) { return r.read_public_key(); }
DecodeResult<std::string> read_text(RecordReader& r) { return r.read_string(); }

}  // namespace

DecodeResult<std::set<std::uint64_t>> read_id_set(RecordReader& r) { return r.read_set(read_id); }

DecodeResult<std::set<PublicKey>> read_key_set(RecordReader& r) { return r.read_set(read_key); }

DecodeResult<Role> read_role(RecordReader& r) {
  Role role;
  QV_TRY(role.id, r.read_varint_u64());
  QV_TRY(role.name, r.read_string());
  QV_TRY(role.colour, r.read_u8());
  // Permissions come back through a 32-bit read, so a permission bit above bit 31 would not
  // survive a round trip.
  QV_TRY(role.permissions, r.read_varint_u32());
  return role;
}

DecodeResult<Member> read_member(RecordReader& r) {
  Member member;
  QV_TRY(member.profile, read_profile(r));
  QV_TRY(member.roles, read_id_set(r));
  // timeout_until and joined_at share one encoding, so reading them in the wrong order would still
  // decode and silently exchange the two times. The same holds for allow and deny in
  // read_override.
  QV_TRY(member.timeout_until, r.read_zigzag());
  QV_TRY(member.joined_at, r.read_zigzag());
  QV_TRY(member.grant_digest, r.read_id16());
  return member;
}

DecodeResult<ChannelOverride> read_override(RecordReader& r) {
  ChannelOverride o;
  QV_TRY(o.allow, r.read_varint_u32());
  QV_TRY(o.deny, r.read_varint_u32());
  return o;
}

DecodeResult<Channel> read_channel(RecordReader& r) {
  Channel channel;
  QV_TRY(channel.id, r.read_varint_u64());
  // The cast below relies on the index being a declared kind. A new kind must take the next number
  // and raise kChannelKindCount, the bound given to the reader.
  QV_TRY(const std::uint32_t kind, r.read_enum_index(kChannelKindCount));
  channel.kind = static_cast<ChannelKind>(kind);
  QV_TRY(channel.name, r.read_string());
  QV_TRY(channel.topic, r.read_string());
  QV_TRY(channel.position, r.read_varint_u16());
  QV_TRY(channel.hidden, r.read_bool());
  QV_TRY(channel.roles, read_id_set(r));
  QV_TRY(channel.members, read_key_set(r));
  QV_TRY(channel.overrides, read_override_map(r));
  return channel;
}

DecodeResult<std::map<std::uint64_t, Role>> read_role_map(RecordReader& r) {
  return r.read_map(read_id, read_role);
}

DecodeResult<std::map<PublicKey, Member>> read_member_map(RecordReader& r) {
  return r.read_map(read_key, read_member);
}

DecodeResult<std::map<PublicKey, std::string>> read_ban_map(RecordReader& r) {
  return r.read_map(read_key, read_text);
}

DecodeResult<std::map<std::uint64_t, ChannelOverride>> read_override_map(RecordReader& r) {
  return r.read_map(read_id, read_override);
}

DecodeResult<Policy> RecordCodec<Policy>::read(RecordReader& r) {
  Policy policy;
  QV_TRY(policy.server_id, r.read_varint_u64());
  QV_TRY(policy.owner, r.read_public_key());
  QV_TRY(policy.revision, r.read_varint_u64());
  QV_TRY(policy.name, r.read_string());
  QV_TRY(policy.colour, r.read_u8());
  QV_TRY(policy.roles, read_role_map(r));
  QV_TRY(policy.members, read_member_map(r));
  QV_TRY(policy.bans, read_ban_map(r));
  // The last field of the policy, but not necessarily of the input: the end is not tested here,
  // because a signed policy has more bytes after this point.
  QV_TRY(policy.mailbox_url, r.read_option(read_text));
  return policy;
}

}  // namespace qv
