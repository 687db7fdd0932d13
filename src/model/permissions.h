// Permissions: what a member may do in a server, as a set of bits, and the checks every other
// part of the program asks before it lets a member act.
//
// The checks are pure functions of the owner-signed policy a device holds, so every device gives
// the same answer for the same member. They do no allocation: a few ordered-map lookups and bit
// operations, cheap enough to run for every entry received and every channel drawn.
//
// Thread-safety: pure functions over shared references; the caller keeps the policy from
// changing during a call.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "crypto/public_key.h"

namespace qv {

struct Policy;
struct Channel;

using Permissions = std::uint32_t;

inline constexpr Permissions VIEW_CHANNELS = 0x1;
inline constexpr Permissions SEND_MESSAGES = 0x2;
inline constexpr Permissions REACT_TO_MESSAGES = 0x4;
inline constexpr Permissions SHARE_FILES = 0x8;
inline constexpr Permissions JOIN_VOICE = 0x10;
inline constexpr Permissions SPEAK = 0x20;
inline constexpr Permissions GO_LIVE = 0x40;
inline constexpr Permissions WATCH_STREAMS = 0x80;
inline constexpr Permissions PLAN_EVENTS = 0x100;
inline constexpr Permissions RSVP = 0x200;
inline constexpr Permissions PIN_MESSAGES = 0x400;
inline constexpr Permissions MODERATE = 0x800;
inline constexpr Permissions INVITE_MEMBERS = 0x1000;
inline constexpr Permissions KICK_AND_TIME_OUT = 0x2000;
inline constexpr Permissions BAN_AND_UNBAN = 0x4000;
inline constexpr Permissions MANAGE_CHANNELS = 0x8000;
inline constexpr Permissions MANAGE_ROLES = 0x10000;
inline constexpr Permissions MANAGE_SERVER = 0x20000;
inline constexpr Permissions ADMINISTRATOR = 0x40000;

inline constexpr Permissions ALL_PERMISSIONS = 0x7FFFF;
// The bits a channel override may change; everything from Invite members up is server-wide.
inline constexpr Permissions CHANNEL_PERMISSIONS = 0xFFF;
// What a timed-out member keeps: it may still read and watch, but not take part.
inline constexpr Permissions TIMEOUT_PERMISSIONS = VIEW_CHANNELS | WATCH_STREAMS;

struct PermissionLabel {
  std::uint64_t bit;
  std::string_view label;
};

// Every bit with the label the management dialog shows for it, in the dialog's order.
inline constexpr std::array<PermissionLabel, 19> PERMISSION_LABELS = {{
    {VIEW_CHANNELS, "View channels"},
    {SEND_MESSAGES, "Send messages"},
    {REACT_TO_MESSAGES, "React to messages"},
    {SHARE_FILES, "Share files"},
    {JOIN_VOICE, "Join voice"},
    {SPEAK, "Speak"},
    {GO_LIVE, "Go live"},
    {WATCH_STREAMS, "Watch streams"},
    {PLAN_EVENTS, "Plan events"},
    {RSVP, "RSVP"},
    {PIN_MESSAGES, "Pin messages"},
    {MODERATE, "Moderate messages and events"},
    {INVITE_MEMBERS, "Invite members"},
    {KICK_AND_TIME_OUT, "Kick and time out"},
    {BAN_AND_UNBAN, "Ban and unban"},
    {MANAGE_CHANNELS, "Manage channels"},
    {MANAGE_ROLES, "Manage roles"},
    {MANAGE_SERVER, "Manage server"},
    {ADMINISTRATOR, "Administrator \u00B7 all permissions"},
}};

// The key's bits across the whole server: everything for the owner and for administrators,
// nothing for a key that is not a member, otherwise the union of its roles and Everyone's.
Permissions server_permissions(const Policy& policy, const PublicKey& key);

// The key's bits in one channel of the policy: the server-wide union, narrowed by the hidden
// channel's gate and reshaped by the channel's overrides. Without View channels it is 0.
// Time-outs are not applied here; Policy::can applies them.
Permissions channel_permissions(const Policy& policy, const PublicKey& key, const Channel& channel);

}  // namespace qv
