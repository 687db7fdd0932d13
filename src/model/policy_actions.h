// Management changes of a server: the PolicyAction record, what a member asks the owner for
// (OwnerRequest), and apply_action, which turns the current signed policy into the next one.
//
// Only the owner's device applies actions. A member sends its action to the owner (in a control
// packet, or in an OwnerRequest inside a sealed introduction), and the owner's device applies it
// with the sender's device key as the actor; the owner's own changes take the same path with
// the owner as the actor. apply_action checks the actor's rights against the current policy,
// builds the changed policy and channel list on copies, raises the revision and ends in
// SignedPolicy::finalize. A refusal is one sentence for the user and leaves nothing behind.
//
// Layouts: a PolicyAction is its variant index (0 to 10, one byte) followed by the variant's
// fields in declaration order; an OwnerRequest is its index (0 or 1) followed by an action, or
// by the two u16 varints of an invitation request.
//
// Thread-safety: value types and pure functions; apply_action reads the Clock and draws from
// the RandomSource it is given.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "platform/clock.h"
#include "crypto/ed25519.h"
#include "crypto/random.h"
#include "encoding/codec.h"
#include "model/community.h"
#include "model/signed_policy.h"
#include "platform/result.h"

namespace qv {

// The longest time-out a moderator may give: 28 days.
inline constexpr std::int64_t kMaxTimeoutMs = 28LL * 24 * 60 * 60 * 1000;

struct PolicyAction {
  // The owner sets (or tries to clear) the address of the server's mailbox service.
  struct SetMailbox {
    std::optional<std::string> mailbox_url;
    friend bool operator==(const SetMailbox&, const SetMailbox&) = default;
  };
  struct EditServer {
    std::string name;
    std::uint8_t colour = 0;
    friend bool operator==(const EditServer&, const EditServer&) = default;
  };
  // Adds the role, or replaces the role with the same id.
  struct PutRole {
    Role role;
    friend bool operator==(const PutRole&, const PutRole&) = default;
  };
  // Removes the role from the policy, from every member and from every channel.
  struct RemoveRole {
    std::uint64_t role_id = 0;
    friend bool operator==(const RemoveRole&, const RemoveRole&) = default;
  };
  struct SetMemberRoles {
    PublicKey member;
    std::set<std::uint64_t> roles;
    friend bool operator==(const SetMemberRoles&, const SetMemberRoles&) = default;
  };
  // Adds the channel, or replaces the channel with the same id in its place.
  struct PutChannel {
    Channel channel;
    friend bool operator==(const PutChannel&, const PutChannel&) = default;
  };
  struct RemoveChannel {
    std::uint64_t channel_id = 0;
    friend bool operator==(const RemoveChannel&, const RemoveChannel&) = default;
  };
  // Times the member out until `until` (Unix ms); a time at or before now ends a time-out.
  struct TimeOut {
    PublicKey member;
    std::int64_t until = 0;
    friend bool operator==(const TimeOut&, const TimeOut&) = default;
  };
  // Removes the member; with `ban`, its key is banned too.
  struct RemoveMember {
    PublicKey member;
    bool ban = false;
    friend bool operator==(const RemoveMember&, const RemoveMember&) = default;
  };
  struct Unban {
    PublicKey key;
    friend bool operator==(const Unban&, const Unban&) = default;
  };
  // The actor leaves the server.
  struct Leave {
    friend bool operator==(const Leave&, const Leave&) = default;
  };

  // The alternatives in the order of their wire index.
  using Variant = std::variant<SetMailbox, EditServer, PutRole, RemoveRole, SetMemberRoles,
                               PutChannel, RemoveChannel, TimeOut, RemoveMember, Unban, Leave>;
  Variant value;

  friend bool operator==(const PolicyAction&, const PolicyAction&) = default;
};

struct OwnerRequest {
  struct Action {
    PolicyAction action;
    friend bool operator==(const Action&, const Action&) = default;
  };
  // An invitation usable `uses` times that expires `lifetime_hours` after it is made. The
  // bounds are checked where the invitation is made, not here.
  struct Invite {
    std::uint16_t uses = 0;
    std::uint16_t lifetime_hours = 0;
    friend bool operator==(const Invite&, const Invite&) = default;
  };

  using Variant = std::variant<Action, Invite>;
  Variant value;

  friend bool operator==(const OwnerRequest&, const OwnerRequest&) = default;
};

// Whether the actor, holding the server permissions `actor_permissions`, may change the roles
// of, time out or remove `target`: never the owner or itself, always anyone else if it is the
// owner, never an administrator, and otherwise only someone whose bits it holds all of.
bool may_act_on(const Policy& policy, const PublicKey& actor, Permissions actor_permissions,
                const PublicKey& target);

// The next signed policy after `action` by `actor`, or the sentence that refuses it. The
// signing key, `current` (as the previous signed policy) and the mailbox key go to finalize.
Result<SignedPolicy> apply_action(const SignedPolicy& current, const SigningKey& owner_key,
                                  const PublicKey& actor, PolicyAction action,
                                  OwnerMailboxKey owner_mailbox_key, Clock& clock,
                                  RandomSource& random);

// The variant index as one byte, then the id: the form of RemoveRole and RemoveChannel.
void write_tagged_id(RecordWriter& w, std::uint32_t index, std::uint64_t id);

void write_policy_action(RecordWriter& w, const PolicyAction& action);
DecodeResult<PolicyAction> read_policy_action(RecordReader& r);

void write_owner_request(RecordWriter& w, const OwnerRequest& request);
DecodeResult<OwnerRequest> read_owner_request(RecordReader& r);

template <>
struct RecordCodec<PolicyAction> {
  static void write(RecordWriter& w, const PolicyAction& v) { write_policy_action(w, v); }
  static DecodeResult<PolicyAction> read(RecordReader& r) { return read_policy_action(r); }
};

template <>
struct RecordCodec<OwnerRequest> {
  static void write(RecordWriter& w, const OwnerRequest& v) { write_owner_request(w, v); }
  static DecodeResult<OwnerRequest> read(RecordReader& r) { return read_owner_request(r); }
};

}  // namespace qv
