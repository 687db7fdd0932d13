// The records of a server: its Policy (owner, name, colour, roles, members, bans, mailbox) and
// its Channels, each with its own overrides.
//
// Each record's fields are declared in the order of its byte layout, and the writers below emit
// them in that order. Sets and maps are ordered containers, so the same record always encodes to
// the same bytes, which the owner's signatures depend on. The readers check only the layout (and
// that keys are curve points); limits and cross-references are Policy::validate's and
// Channel::validate's business.
//
// Thread-safety: plain value types and pure functions. Constructors that draw identifiers or
// read the time take the RandomSource and Clock they use; both are safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "crypto/public_key.h"
#include "crypto/random.h"
#include "encoding/codec.h"
#include "model/permissions.h"
#include "model/profile.h"
#include "platform/bytes.h"
#include "platform/result.h"

namespace qv {

// Colours of servers and roles are indices into the swatch picker's palette. Records accept any
// byte; the picker offers only these.
struct Rgba {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 255;
};
inline constexpr std::array<Rgba, 7> kColourPalette = {{
    {186, 169, 255, 255},
    {98, 224, 180, 255},
    {255, 199, 121, 255},
    {120, 190, 253, 255},
    {247, 157, 196, 255},
    {255, 122, 141, 255},
    {166, 217, 133, 255},
}};

// Role 0 is Everyone: it applies to every member without being listed in the member's roles.
inline constexpr std::uint64_t kEveryoneRole = 0;

struct Role {
  std::uint64_t id = 0;  // the same as the key the role is stored under
  std::string name;
  std::uint8_t colour = 0;
  Permissions permissions = 0;

  friend bool operator==(const Role&, const Role&) = default;
};

struct Member {
  Profile profile;                // as the owner accepted it
  std::set<std::uint64_t> roles;  // never holds Everyone, which applies implicitly
  std::int64_t timeout_until = 0;  // Unix ms; the member is timed out while the clock is before it
  std::int64_t joined_at = 0;      // Unix ms
  Id16 grant_digest{};             // all zero until the owner signs the next revision

  friend bool operator==(const Member&, const Member&) = default;
};

// Stamps a device being admitted now: the profile, no roles, no time-out.
Member stamp_with_now(Profile profile, Clock& clock);

enum class ChannelKind : std::uint8_t { Text = 0, Voice = 1 };
inline constexpr std::uint32_t kChannelKindCount = 2;

// Per bit: allowed, denied, or (in neither) inherited from the member's roles.
struct ChannelOverride {
  Permissions allow = 0;
  Permissions deny = 0;

  friend bool operator==(const ChannelOverride&, const ChannelOverride&) = default;
};

struct Policy;

struct Channel {
  std::uint64_t id = 0;
  ChannelKind kind = ChannelKind::Text;
  std::string name;
  std::string topic;
  std::uint16_t position = 0;
  // A hidden channel is seen only by administrators, the listed members and the holders of
  // the listed roles.
  bool hidden = false;
  std::set<std::uint64_t> roles;
  std::set<PublicKey> members;
  std::map<std::uint64_t, ChannelOverride> overrides;  // role 0: the Everyone override

  // A fresh visible channel with no overrides and no topic, under a new random id.
  static Channel make(ChannelKind kind, std::string_view name, std::uint16_t position,
                      RandomSource& random);

  // Nothing, or the sentence for the first rule this channel breaks within `policy`.
  Status validate(const Policy& policy) const;

  friend bool operator==(const Channel&, const Channel&) = default;
};

struct Policy {
  std::uint64_t server_id = 0;
  PublicKey owner;
  std::uint64_t revision = 0;
  std::string name;
  std::uint8_t colour = 0;
  std::map<std::uint64_t, Role> roles;
  std::map<PublicKey, Member> members;
  std::map<PublicKey, std::string> bans;  // the display name each device had when banned
  std::optional<std::string> mailbox_url;

  // The first revision of a new server: the three default roles (Everyone, Moderator, Admin)
  // and the owner as its only member. The owner holds no role; its rights come from being the
  // owner. Channels are the caller's to add.
  static Policy new_base(const PublicKey& owner, Profile owner_profile, std::string name,
                         std::uint8_t colour, RandomSource& random, Clock& clock);

  // Nothing, or the sentence for the first rule this policy breaks.
  Status validate() const;

  // What the owner signs: the policy's encoding under the "server" label.
  Bytes signed_bytes() const;

  // True when the key holds every requested bit server-wide. Time-outs play no part here.
  bool has_server_permission(const PublicKey& key, Permissions requested) const;

  // True when the key holds every requested bit in `channel`. A member timed out at the
  // clock's current time is refused anything beyond TIMEOUT_PERMISSIONS; that test reads only
  // the member's record, so it binds the owner too if the owner's own record carries one.
  bool can(const PublicKey& key, const Channel& channel, Permissions requested, Clock& clock) const;

  friend bool operator==(const Policy&, const Policy&) = default;
};

void write_id_set(RecordWriter& w, const std::set<std::uint64_t>& ids);
void write_key_set(RecordWriter& w, const std::set<PublicKey>& keys);
void write_role(RecordWriter& w, const Role& role);
void write_member(RecordWriter& w, const Member& member);
void write_override(RecordWriter& w, const ChannelOverride& o);
void write_channel(RecordWriter& w, const Channel& channel);
void write_policy(RecordWriter& w, const Policy& policy);

DecodeResult<std::set<std::uint64_t>> read_id_set(RecordReader& r);
DecodeResult<std::set<PublicKey>> read_key_set(RecordReader& r);
DecodeResult<Role> read_role(RecordReader& r);
DecodeResult<Member> read_member(RecordReader& r);
DecodeResult<ChannelOverride> read_override(RecordReader& r);
DecodeResult<Channel> read_channel(RecordReader& r);
DecodeResult<std::map<std::uint64_t, Role>> read_role_map(RecordReader& r);
DecodeResult<std::map<PublicKey, Member>> read_member_map(RecordReader& r);
DecodeResult<std::map<PublicKey, std::string>> read_ban_map(RecordReader& r);
DecodeResult<std::map<std::uint64_t, ChannelOverride>> read_override_map(RecordReader& r);

template <>
struct RecordCodec<Channel> {
  static void write(RecordWriter& w, const Channel& c) { write_channel(w, c); }
  static DecodeResult<Channel> read(RecordReader& r) { return read_channel(r); }
};

// The policy's fields in layout order; the signed policy's reader starts with these.
template <>
struct RecordCodec<Policy> {
  static void write(RecordWriter& w, const Policy& p) { write_policy(w, p); }
  static DecodeResult<Policy> read(RecordReader& r);
};

}  // namespace qv
