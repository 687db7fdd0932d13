/*
 * Carries out a member's change to the owner-signed policy, and encodes such changes for the wire.
 * apply_action copies the policy and channels, lets ActionEffect check the actor and edit the
 * copies, compares old and new channel access for actors who are neither owner nor administrator,
 * then raises the revision and has the result signed. Permissions are judged by the policy before
 * the change, so an action cannot grant itself the right it needs. The codecs below only turn
 * requests into bytes and back; they ask no permission questions.
 */
#include "model/policy_actions.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "crypto/constant_time.h"
#include "model/mailbox_url.h"
#include "model/now.h"

namespace qv {

namespace {

// Joins several lambdas into one callable, so std::visit picks a branch by overload resolution. A
// lambda naming the exact type wins over one taking auto.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Ownership rests on the key alone: no role and no entry in the member list gives it or takes it
// away.
bool is_owner(const Policy& policy, const PublicKey& key) {
  return constant_time_equal(policy.owner.bytes, key.bytes);
}

// True as soon as one bit is missing: bits 0x6 against held 0x2 leave 0x4. An empty set of bits is
// never outside.
bool outside(Permissions bits, Permissions held) { return (bits & ~held) != 0; }

// A role the actor may not create, change, remove or hand out: an administrator role, or one
// with a bit the actor lacks. (The owner is never asked.)
bool beyond(Permissions role_bits, Permissions held) {
  // The administrator test must stand apart: an administrator holds every bit, so the second test
  // alone would let one administrator create or change another's role.
  return (role_bits & ADMINISTRATOR) != 0 || outside(role_bits, held);
}

// The member's roles and Everyone together, without the administrator widening that
// server_permissions applies; 0 for a key that is not a member.
Permissions role_union(const Policy& policy, const PublicKey& key) {
  const auto member = policy.members.find(key);
  if (member == policy.members.end()) return 0;
  Permissions bits = 0;
  const auto add = [&](std::uint64_t id) {
    const auto role = policy.roles.find(id);
    if (role != policy.roles.end()) bits |= role->second.permissions;
  };
  for (const std::uint64_t id : member->second.roles) add(id);
  // Everyone applies to each member without being listed in member.roles, so it is added by hand.
  add(kEveryoneRole);
  return bits;
}

// Policy::can with View channels alone, which a time-out never takes away: no clock needed.
bool may_view(const Policy& policy, const PublicKey& key, const Channel& channel) {
  return (channel_permissions(policy, key, channel) & VIEW_CHANNELS) != 0;
}

// A key left in a hidden channel's list would open that channel again if its holder ever became a
// member once more.
void remove_from_channel_members(std::vector<Channel>& channels, const PublicKey& key) {
  for (Channel& channel : channels) channel.members.erase(key);
}

// A restricted actor may not hand out, directly or through a role, channel bits it lacks
// itself, nor lift a restriction that binds it, nor touch a channel it cannot see.
Status check_channel_grants(const SignedPolicy& current, const Policy& working,
                            const std::vector<Channel>& channels, const PublicKey& actor) {
  const Policy& before = current.policy;
  for (const Channel& channel : channels) {
    // No record under this id means the action has just added the channel, so there is no earlier
    // state to compare with.
    const ChannelRecord* record = current.channel_record(channel.id);
    if (record == nullptr) {
      // Overrides can only change channel bits, so the server-wide ones are masked off before
      // comparing.
      const Permissions held = role_union(before, actor) & CHANNEL_PERMISSIONS;
      for (const auto& [role, o] : channel.overrides) {
        if (outside(o.allow, held)) return fail("You can only allow permissions you already have here");
      }
      continue;
    }

    const Channel& old = record->channel;
    // What the actor had in this channel before the action, with the old gate and overrides
    // applied.
    const Permissions held = channel_permissions(before, actor, old) & CHANNEL_PERMISSIONS;
    const bool sees = (held & VIEW_CHANNELS) != 0;
    // Any difference counts, including one made indirectly: removing a role also strips it from
    // channels that name it, so the removal is refused if one of those is hidden from the actor.
    if (!sees && channel != old) return fail("Cannot edit a hidden channel");

    // Compares each member's real access before and after, which catches grants made through roles
    // as well as through the channel itself.
    for (const auto& [key, member] : working.members) {
      const Permissions was = channel_permissions(before, key, old) & CHANNEL_PERMISSIONS;
      const Permissions now = channel_permissions(working, key, channel) & CHANNEL_PERMISSIONS;
      // A member may gain only bits the actor holds. With was 0x1, held 0x3 and now 0xB, bit 0x8
      // is left over and the action fails. Losing bits passes if the actor sees the channel; if
      // not, any change in access is refused.
      if (was != now && (!sees || outside(now, was | held))) {
        return fail("You can only grant channel access you already have");
      }
    }
    for (const auto& [role, o] : channel.overrides) {
      const auto earlier = old.overrides.find(role);
      const Permissions allowed_before = earlier == old.overrides.end() ? 0 : earlier->second.allow;
      // An allow that this override already had may stay, even when the actor lacks the bit; only
      // a new one needs it.
      if (outside(o.allow, held | allowed_before)) {
        return fail("You can only allow permissions you already have here");
      }
    }
    // Walks the old overrides, because a deny can also vanish with its whole override. A dropped
    // deny must be a bit the actor holds anyway: old deny 0x2, new deny 0 and held 0x1 is refused.
    for (const auto& [role, o] : old.overrides) {
      const auto later = channel.overrides.find(role);
      const Permissions denied_now = later == channel.overrides.end() ? 0 : later->second.deny;
      if (outside(o.deny, held | denied_now)) {
        return fail("You cannot lift a restriction you are subject to");
      }
    }
  }
  return ok();
}

// The variants' own checks and effects, on the working copies.
class ActionEffect {
 public:
  // Keeps references to everything but the permissions and the time, so the arguments must outlive
  // the object. The edits land directly in the caller's policy and channels.
  ActionEffect(const SignedPolicy& current, const PublicKey& actor, Permissions held,
               std::int64_t now, Policy& policy, std::vector<Channel>& channels)
      : signed_current_(current),
        current_(current.policy),
        actor_(actor),
        held_(held),
        now_(now),
        owner_(is_owner(current.policy, actor)),
        policy_(policy),
        channels_(channels) {}

  Status operator()(PolicyAction::SetMailbox& a) {
    // Tests ownership instead of a permission bit, since administrators hold every bit and would
    // pass.
    if (!owner_) return fail("Only the owner can configure storage");
    if (!a.mailbox_url) return fail("Every server requires an encrypted mailbox");
    QV_CHECK(check_mailbox_base_url(*a.mailbox_url));
    policy_.mailbox_url = std::move(a.mailbox_url);
    return ok();
  }

  // Replaces name and colour together; to change one, the request must repeat the other.
  Status operator()(PolicyAction::EditServer& a) {
    if (lacks(MANAGE_SERVER)) return fail("Permission denied");
    policy_.name = std::move(a.name);
    policy_.colour = a.colour;
    return ok();
  }

  Status operator()(PolicyAction::PutRole& a) {
    if (lacks(MANAGE_ROLES)) return fail("Permission denied");
    if (!owner_ && beyond(a.role.permissions, held_)) return fail("Cannot grant or change this role");
    const auto existing = current_.roles.find(a.role.id);
    // The role as it stands is checked too, not just its new bits. Otherwise an actor without
    // 0x4000 could weaken a role that has it by sending a version without that bit.
    if (!owner_ && existing != current_.roles.end() && beyond(existing->second.permissions, held_)) {
      return fail("Cannot grant or change this role");
    }
    // Holds for the owner as well: with this bit on Everyone, every member would become an
    // administrator.
    if (a.role.id == kEveryoneRole && (a.role.permissions & ADMINISTRATOR) != 0) {
      return fail("Everyone can't be an administrator");
    }
    const std::uint64_t id = a.role.id;
    policy_.roles.insert_or_assign(id, std::move(a.role));
    return ok();
  }

  Status operator()(PolicyAction::RemoveRole& a) {
    if (lacks(MANAGE_ROLES)) return fail("Permission denied");
    const auto role = current_.roles.find(a.role_id);
    if (a.role_id == kEveryoneRole || role == current_.roles.end()) {
      return fail("Cannot remove this role");
    }
    if (!owner_ && beyond(role->second.permissions, held_)) return fail("Cannot remove this role");
    policy_.roles.erase(a.role_id);
    // Clears every mention of the role. A leftover id would give a later role with the same id the
    // old holders, channel access and overrides.
    for (auto& [key, member] : policy_.members) member.roles.erase(a.role_id);
    for (Channel& channel : channels_) {
      channel.roles.erase(a.role_id);
      channel.overrides.erase(a.role_id);
    }
    return ok();
  }

  // The set replaces the member's roles as a whole, so roles to be kept must be listed again and
  // must also be within the actor's reach. An empty set leaves only Everyone.
  Status operator()(PolicyAction::SetMemberRoles& a) {
    if (lacks(MANAGE_ROLES)) return fail("Permission denied");
    if (!may_act_on(current_, actor_, held_, a.member)) return fail("Cannot assign these roles");
    for (const std::uint64_t id : a.roles) {
      const auto role = current_.roles.find(id);
      if (role == current_.roles.end()) return fail("Cannot assign these roles");
      if (!owner_ && beyond(role->second.permissions, held_)) return fail("Cannot assign these roles");
    }
    const auto target = policy_.members.find(a.member);
    if (target == policy_.members.end()) return fail("Unknown member");
    target->second.roles = std::move(a.roles);
    return ok();
  }

  Status operator()(PolicyAction::PutChannel& a) {
    if (lacks(MANAGE_CHANNELS)) return fail("Permission denied");
    const auto existing = std::find_if(channels_.begin(), channels_.end(),
                                       [&](const Channel& c) { return c.id == a.channel.id; });
    if (existing != channels_.end()) {
      // The channel must be visible to the actor as it was before the edit, and its kind is fixed
      // once it exists.
      if (!may_view(current_, actor_, *existing) || existing->kind != a.channel.kind) {
        return fail("Cannot modify this channel");
      }
      *existing = std::move(a.channel);
      return ok();
    }
    // Judged on the channel as proposed: if it is hidden, it must list the actor or one of the
    // actor's roles, and its overrides must leave View channels. The owner and administrators pass
    // regardless.
    if (!may_view(current_, actor_, a.channel)) return fail("You need access to the new channel");
    channels_.push_back(std::move(a.channel));
    return ok();
  }

  Status operator()(PolicyAction::RemoveChannel& a) {
    if (lacks(MANAGE_CHANNELS)) return fail("Permission denied");
    const ChannelRecord* record = signed_current_.channel_record(a.channel_id);
    // A missing channel and one the actor cannot see get the same answer, so the reply does not
    // reveal that a hidden channel exists.
    if (record == nullptr || !may_view(current_, actor_, record->channel)) {
      return fail("Unknown channel");
    }
    std::erase_if(channels_, [&](const Channel& c) { return c.id == a.channel_id; });
    return ok();
  }

  Status operator()(PolicyAction::TimeOut& a) {
    if (lacks(KICK_AND_TIME_OUT)) return fail("Permission denied");
    if (!may_act_on(current_, actor_, held_, a.member)) return fail("Cannot time out this member");
    // Written so that a clock near the end of time cannot overflow the sum.
    const bool too_long = now_ <= std::numeric_limits<std::int64_t>::max() - kMaxTimeoutMs &&
                          a.until > now_ + kMaxTimeoutMs;
    if (too_long) return fail("Cannot time out this member");
    const auto target = policy_.members.find(a.member);
    if (target == policy_.members.end()) return fail("Unknown member");
    // A time before 1970 ends a time-out just as 0 does. Stored as it came, it would reach the
    // sender tree as an unsigned number far in the future and shut the member out of the
    // channel mailboxes for good.
    target->second.timeout_until = std::max<std::int64_t>(a.until, 0);
    return ok();
  }

  Status operator()(PolicyAction::RemoveMember& a) {
    if (lacks(a.ban ? BAN_AND_UNBAN : KICK_AND_TIME_OUT)) return fail("Permission denied");
    if (!may_act_on(current_, actor_, held_, a.member)) return fail("Cannot remove this member");
    const auto target = policy_.members.find(a.member);
    if (target == policy_.members.end()) return fail("Unknown member");
    // The ban records the display name, which has to be read before the erase below ends the
    // iterator's validity.
    if (a.ban) policy_.bans.insert_or_assign(a.member, target->second.profile.display_name);
    policy_.members.erase(target);
    remove_from_channel_members(channels_, a.member);
    return ok();
  }

  Status operator()(PolicyAction::Unban& a) {
    if (lacks(BAN_AND_UNBAN)) return fail("Permission denied");
    // Unbanning a key that is not banned succeeds and changes no entry.
    policy_.bans.erase(a.key);
    return ok();
  }

  Status operator()(PolicyAction::Leave&) {
    if (owner_) return fail("The owner cannot leave the server");
    // Does nothing for an actor who is not a member, who may also reach this point.
    policy_.members.erase(actor_);
    remove_from_channel_members(channels_, actor_);
    return ok();
  }

 private:
  bool lacks(Permissions bit) const { return (held_ & bit) != bit; }

  const SignedPolicy& signed_current_;
  const Policy& current_;
  const PublicKey& actor_;
  // Server-wide bits from server_permissions, so the owner and administrators hold all of them.
  Permissions held_;
  std::int64_t now_;
  bool owner_;
  Policy& policy_;
  std::vector<Channel>& channels_;
};

// The actions that can widen someone's channel access. RemoveRole belongs here because a role's
// deny overrides disappear with it. Time-outs and removals only take access away.
bool restricts_channel_grants(const PolicyAction& action) {
  return std::holds_alternative<PolicyAction::PutRole>(action.value) ||
         std::holds_alternative<PolicyAction::RemoveRole>(action.value) ||
         std::holds_alternative<PolicyAction::SetMemberRoles>(action.value) ||
         std::holds_alternative<PolicyAction::PutChannel>(action.value);
}

}  // namespace

bool may_act_on(const Policy& policy, const PublicKey& actor, Permissions actor_permissions,
                const PublicKey& target) {
  // The owner is ruled out as a target before anything else, so nobody passes, not even the owner.
  if (is_owner(policy, target)) return false;
  if (target == actor) return false;
  if (is_owner(policy, actor)) return true;
  const bool member = policy.members.count(target) != 0;
  const Permissions target_bits = role_union(policy, target);
  if (member && (target_bits & ADMINISTRATOR) != 0) return false;
  // Equal bits are enough: an actor with 0x2003 may act on a target with 0x2003, but not on one
  // with 0x2007. A target who is not a member counts as 0 or passes above, so callers still look
  // the member up.
  return !outside(target_bits, actor_permissions);
}

// The actor is whoever asks, while owner_key signs the outcome. The action is taken by value
// because its contents are moved into the new policy.
Result<SignedPolicy> apply_action(const SignedPolicy& current, const SigningKey& owner_key,
                                  const PublicKey& actor, PolicyAction action,
                                  OwnerMailboxKey owner_mailbox_key, Clock& clock,
                                  RandomSource& random) {
  // All edits go to copies, so a refused action leaves current untouched.
  Policy policy = current.policy;
  std::vector<Channel> channels;
  channels.reserve(current.channels.size());
  for (const ChannelRecord& record : current.channels) channels.push_back(record.channel);

  const Permissions held = server_permissions(current.policy, actor);
  const std::int64_t now = now_ms(clock);

  // Someone who is not a member, or is timed out, may still walk away, and do nothing else.
  if (!std::holds_alternative<PolicyAction::Leave>(action.value)) {
    const auto member = current.policy.members.find(actor);
    // A time-out ends at the exact millisecond it names. The owner is not exempt and needs a
    // member entry too.
    if (member == current.policy.members.end() || member->second.timeout_until > now) {
      return fail("You cannot do that right now");
    }
  }

  const bool restricted = !is_owner(current.policy, actor) &&
                          (role_union(current.policy, actor) & ADMINISTRATOR) == 0 &&
                          restricts_channel_grants(action);

  ActionEffect effect(current, actor, held, now, policy, channels);
  QV_CHECK(std::visit(effect, action.value));

  // Has to follow the visit, since it compares the finished working copies with the old state.
  if (restricted) QV_CHECK(check_channel_grants(current, policy, channels, actor));

  // Raised before signing, so each accepted action moves the revision by one, for example from 7
  // to 8.
  policy.revision += 1;
  return SignedPolicy::finalize(owner_key, std::move(policy), std::move(channels), &current,
                                owner_mailbox_key, random);
}

// ---- Codecs ----

void write_tagged_id(RecordWriter& w, std::uint32_t index, std::uint64_t id) {
  assert(index < 128);
  w.write_u8(static_cast<std::uint8_t>(index));
  w.write_varint(id);
}

// The tag is the alternative's position in the variant, so reordering the alternatives changes the
// wire format. Removing role 5 gives the byte 3, then the varint 5.
void write_policy_action(RecordWriter& w, const PolicyAction& action) {
  const auto index = static_cast<std::uint32_t>(action.value.index());
  std::visit(Overloaded{
                 [&](const PolicyAction::RemoveRole& a) { write_tagged_id(w, index, a.role_id); },
                 [&](const PolicyAction::RemoveChannel& a) { write_tagged_id(w, index, a.channel_id); },
                 [&](const auto& a) {
                   w.write_u8(static_cast<std::uint8_t>(index));
                   using T = std::decay_t<decltype(a)>;
                   if constexpr (std::is_same_v<T, PolicyAction::SetMailbox>) {
                     w.write_option(a.mailbox_url,
                                    [](RecordWriter& out, const std::string& url) { out.write_string(url); });
                   } else if constexpr (std::is_same_v<T, PolicyAction::EditServer>) {
                     w.write_string(a.name);
                     w.write_u8(a.colour);
                   } else if constexpr (std::is_same_v<T, PolicyAction::PutRole>) {
                     write_role(w, a.role);
                   } else if constexpr (std::is_same_v<T, PolicyAction::SetMemberRoles>) {
                     w.write_public_key(a.member);
                     write_id_set(w, a.roles);
                   } else if constexpr (std::is_same_v<T, PolicyAction::PutChannel>) {
                     write_channel(w, a.channel);
                   } else if constexpr (std::is_same_v<T, PolicyAction::TimeOut>) {
                     w.write_public_key(a.member);
                     // Zigzag, because the time is signed and may arrive negative; apply_action
                     // raises such a value to 0.
                     w.write_zigzag(a.until);
                   } else if constexpr (std::is_same_v<T, PolicyAction::RemoveMember>) {
                     w.write_public_key(a.member);
                     w.write_bool(a.ban);
                   } else if constexpr (std::is_same_v<T, PolicyAction::Unban>) {
                     w.write_public_key(a.key);
                   } else {
                     // Leave carries no data. An alternative added without a branch above stops
                     // the build here.
                     static_assert(std::is_same_v<T, PolicyAction::Leave>);
                   }
                 },
             },
             action.value);
}

DecodeResult<PolicyAction> read_policy_action(RecordReader& r) {
  QV_TRY(const std::uint32_t index,
         r.read_enum_index(std::variant_size_v<PolicyAction::Variant>));
  // The case numbers must follow the order of the variant's alternatives, as the writer uses their
  // index.
  switch (index) {
    case 0: {
      QV_TRY(auto url, r.read_option([](RecordReader& in) { return in.read_string(); }));
      return PolicyAction{PolicyAction::SetMailbox{std::move(url)}};
    }
    case 1: {
      PolicyAction::EditServer a;
      QV_TRY(a.name, r.read_string());
      QV_TRY(a.colour, r.read_u8());
      return PolicyAction{std::move(a)};
    }
    case 2: {
      QV_TRY(Role role, read_role(r));
      return PolicyAction{PolicyAction::PutRole{std::move(role)}};
    }
    case 3: {
      QV_TRY(const std::uint64_t id, r.read_varint_u64());
      return PolicyAction{PolicyAction::RemoveRole{id}};
    }
    case 4: {
      PolicyAction::SetMemberRoles a;
      QV_TRY(a.member, r.read_public_key());
      QV_TRY(a.roles, read_id_set(r));
      return PolicyAction{std::move(a)};
    }
    case 5: {
      QV_TRY(Channel channel, read_channel(r));
      return PolicyAction{PolicyAction::PutChannel{std::move(channel)}};
    }
    case 6: {
      QV_TRY(const std::uint64_t id, r.read_varint_u64());
      return PolicyAction{PolicyAction::RemoveChannel{id}};
    }
    case 7: {
      PolicyAction::TimeOut a;
      QV_TRY(a.member, r.read_public_key());
      QV_TRY(a.until, r.read_zigzag());
      return PolicyAction{a};
    }
    case 8: {
      PolicyAction::RemoveMember a;
      QV_TRY(a.member, r.read_public_key());
      QV_TRY(a.ban, r.read_bool());
      return PolicyAction{a};
    }
    case 9: {
      QV_TRY(const PublicKey key, r.read_public_key());
      return PolicyAction{PolicyAction::Unban{key}};
    }
    // Stands for Leave; a new alternative needs its own case, or it would be read as Leave.
    default:
      return PolicyAction{PolicyAction::Leave{}};
  }
}

// An action carries two tags, the request's and then its own, so a request to leave is just two
// bytes.
void write_owner_request(RecordWriter& w, const OwnerRequest& request) {
  w.write_u8(static_cast<std::uint8_t>(request.value.index()));
  std::visit(Overloaded{
                 [&](const OwnerRequest::Action& a) { write_policy_action(w, a.action); },
                 [&](const OwnerRequest::Invite& a) {
                   w.write_varint(a.uses);
                   w.write_varint(a.lifetime_hours);
                 },
             },
             request.value);
}

DecodeResult<OwnerRequest> read_owner_request(RecordReader& r) {
  QV_TRY(const std::uint32_t index,
         r.read_enum_index(std::variant_size_v<OwnerRequest::Variant>));
  if (index == 0) {
    QV_TRY(PolicyAction action, read_policy_action(r));
    return OwnerRequest{OwnerRequest::Action{std::move(action)}};
  }
  // Any index other than 0 is read as an invite, so a third kind of request needs a branch before
  // this.
  OwnerRequest::Invite invite;
  QV_TRY(invite.uses, r.read_varint_u16());
  QV_TRY(invite.lifetime_hours, r.read_varint_u16());
  return OwnerRequest{invite};
}

}  // namespace qv
