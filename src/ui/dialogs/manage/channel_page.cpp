/*
 * Draws the channel form each frame and edits a draft Channel in place; the server's policy is
 * only read. Whether the draft is being created or edited follows from its id: new_channel picks
 * one that no record holds, and channel_page looks it up again on each call. The override rows
 * read and write the draft through override_state and set_override_state. On submit the draft is
 * tidied and sent as one PutChannel action, while deletion goes through a confirmation instead.
 */
#include "ui/dialogs/manage/channel_page.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "crypto/random.h"
#include "model/permissions.h"
#include "ui/dialogs/trim.h"
#include "ui/mod/app.h"
#include "ui/mod/pane_layout.h"

namespace qv {

namespace mi = manage_icon;

Channel new_channel(const ServerState& server, RandomSource& random) {
  Channel channel;
  const auto& records = server.policy.channels;
  const auto taken = [&](std::uint64_t id) {
    return std::any_of(records.begin(), records.end(),
                       [&](const ChannelRecord& r) { return r.channel.id == id; });
  };
  // Draws again while a record holds the id. A repeated id would make is_new report false, and the
  // page would then treat the new channel as an existing one.
  do {
    channel.id = random_id(random);
  } while (taken(channel.id));
  if (records.empty()) {
    channel.position = 1;
  } else {
    std::uint32_t largest = 0;
    for (const ChannelRecord& r : records) largest = std::max<std::uint32_t>(largest, r.channel.position);
    // The sum is made in 32 bits so that it cannot wrap: positions 3 and 7 give 8, while 65535
    // gives 65536, which is held at 65535 instead of becoming 0 in the 16-bit field.
    channel.position = static_cast<std::uint16_t>(std::min<std::uint32_t>(largest + 1, 65535));
  }
  return channel;
}

OverrideState override_state(const ChannelOverride& entry, Permissions bit) {
  // Deny is tested first, so an entry with the bit in both masks reads as Deny.
  if ((entry.deny & bit) != 0) return OverrideState::Deny;
  if ((entry.allow & bit) != 0) return OverrideState::Allow;
  return OverrideState::Inherit;
}

void set_override_state(ChannelOverride& entry, Permissions bit, OverrideState state) {
  // Clearing both masks first keeps the bit out of at least one of them and makes Inherit need no
  // branch of its own. With allow 0b0110 and deny 0, choosing Deny for 0b0010 leaves allow 0b0100
  // and deny 0b0010.
  entry.allow &= ~bit;
  entry.deny &= ~bit;
  if (state == OverrideState::Deny) entry.deny |= bit;
  if (state == OverrideState::Allow) entry.allow |= bit;
}

Permissions override_bits(ChannelKind kind) {
  if (kind == ChannelKind::Voice) return VIEW_CHANNELS | JOIN_VOICE | SPEAK | GO_LIVE | WATCH_STREAMS;
  return CHANNEL_PERMISSIONS & ~(JOIN_VOICE | SPEAK);
}

namespace {

bool is_new(const ServerState& server, std::uint64_t id) {
  return std::none_of(server.policy.channels.begin(), server.policy.channels.end(),
                      [&](const ChannelRecord& r) { return r.channel.id == id; });
}

// Who may discover a hidden channel, beyond the administrators who always do.
void allowed_lists(ManageContext& context, Channel& channel) {
  PageUi& ui = context.ui;
  const Policy& policy = context.policy();
  ui.paragraph(
      "Only admins and the selected people and roles can discover this channel. Channel "
      "overrides still apply to non-admins.");
  ui.heading("Allowed roles");
  for (const auto& [id, role] : policy.roles) {
    // A skipped role gets no switch, and its id, if the channel already lists it, stays in the set
    // untouched.
    if (id == kEveryoneRole || (role.permissions & ADMINISTRATOR) != 0) continue;
    const bool was = channel.roles.count(id) != 0;
    ui.begin_id(id);
    const bool now = ui.toggle(role.name, was);
    ui.end_id();
    if (now && !was) channel.roles.insert(id);
    if (!now && was) channel.roles.erase(id);
  }
  ui.heading("Allowed members");
  bool any = false;
  std::uint64_t row = 0;
  for (const auto& [key, member] : policy.members) {
    if (policy.has_server_permission(key, ADMINISTRATOR)) continue;
    any = true;
    const bool was = channel.members.count(key) != 0;
    // Members are keyed by a public key, not an integer, so a running row number tells apart
    // members who share a name.
    ui.begin_id(row++);
    const bool now = ui.toggle(context.server.member_name(key), was);
    ui.end_id();
    if (now && !was) channel.members.insert(key);
    if (!now && was) channel.members.erase(key);
  }
  if (!any) ui.paragraph("No non-admin members yet.");
}

// The drop-down of roles whose overrides are shown.
void override_role_picker(ManageContext& context, std::uint64_t& override_role) {
  const Policy& policy = context.policy();
  std::vector<std::string_view> names;
  std::vector<std::uint64_t> ids;
  names.reserve(policy.roles.size());
  ids.reserve(policy.roles.size());
  // Stays as the preview when override_role matches no role in the policy.
  std::string_view shown = "Choose\u2026";
  for (const auto& [id, role] : policy.roles) {
    names.push_back(role.name);
    ids.push_back(id);
    if (id == override_role) shown = role.name;
  }
  if (auto chosen = context.ui.drop_down("Channel overrides for role", shown, names)) {
    // names and ids are filled in the same loop, so the index chosen from one is valid in the
    // other.
    override_role = ids[*chosen];
  }
}

}  // namespace

DialogOutcome channel_page(ManageContext& context, Channel& channel, std::uint64_t& override_role) {
  PageUi& ui = context.ui;
  App& app = context.app;
  // Taken once, before anything is submitted: the sink may put the channel into the policy at
  // once, after which is_new would answer false and the checks further down would go wrong.
  const bool creating = is_new(context.server, channel.id);

  // The kind can be chosen only while creating; an existing channel keeps the one it has.
  if (creating) {
    static constexpr std::array<std::string_view, 2> kKinds = {"Text", "Voice"};
    const std::size_t tab = ui.tabs(kKinds, channel.kind == ChannelKind::Voice ? 1 : 0);
    channel.kind = tab == 1 ? ChannelKind::Voice : ChannelKind::Text;
  }
  const bool voice = channel.kind == ChannelKind::Voice;
  ui.text_field("Channel name", channel.name, voice ? "Lounge" : "game-night", 40);
  ui.text_field("Topic", channel.topic, "What\u2019s this channel for?", 160);
  ui.position_row("List position", channel.position);
  channel.hidden = ui.toggle("Hidden channel", channel.hidden);
  if (channel.hidden) allowed_lists(context, channel);

  ui.separator();
  ui.heading("Channel overrides for role");
  override_role_picker(context, override_role);
  ui.paragraph(
      "Choose deny, inherit or allow. Role overrides apply after Everyone. Admins always retain "
      "access.");
  if (!context.gates().administrator) {
    ui.paragraph("Your changes cannot give anyone more access than you have here.");
  }
  // Looking the role up inserts an empty entry when there is none, so the rows always have
  // something to edit. It happens after the picker, so a role chosen this frame shows its own
  // overrides at once. The reference must not be used after the erase_if below, which may remove
  // the entry.
  ChannelOverride& entry = channel.overrides[override_role];
  const Permissions shown = override_bits(channel.kind);
  for (const PermissionLabel& permission : PERMISSION_LABELS) {
    const auto bit = static_cast<Permissions>(permission.bit);
    if ((shown & bit) == 0) continue;
    const bool touched = ((entry.allow | entry.deny) & bit) != 0;
    if (auto clicked = ui.override_row(permission.label, override_state(entry, bit), touched)) {
      set_override_state(entry, bit, *clicked);
    }
  }

  // The click is kept in a variable so that the delete row is still drawn in the frame of a
  // submit.
  const bool submitted = ui.submit_row(creating ? "Create channel" : "Save channel");
  if (!creating && ui.nav_row("Delete channel", mi::kTrash, colour::kDanger)) {
    app.open_confirm("Remove " + channel.name +
                         " from this server? Members will lose access to its history when they "
                         "receive the update.",
                     ConfirmAction{ConfirmAction::ChangeServer{
                         PolicyAction{PolicyAction::RemoveChannel{channel.id}}}});
    return DialogResult{};
  }
  if (!submitted) return DialogResult{};

  // Looking at a role leaves no trace: empty entries never reach the node.
  std::erase_if(channel.overrides, [](const auto& item) {
    return item.second.allow == 0 && item.second.deny == 0;
  });
  // Trimmed only on submit, so a space typed between two words is not taken away while the user is
  // still writing.
  channel.name = std::string(trim_white_space(channel.name));
  DialogOutcome outcome = context.submit(PolicyAction{PolicyAction::PutChannel{channel}});
  if (!outcome) return outcome;
  // Only the owner's change is applied on this device; anyone else's travels to the owner first,
  // so there may be no channel to open yet. The old channel is left before the layout points to
  // the new one, and the new one is entered after.
  if (context.gates().owner && creating && channel.kind == ChannelKind::Text) {
    // The owner's new text channel opens at once.
    app.view.leave_channel(context.now_ms, app.now());
    app.view.reset_transient();
    app.layout.text_channel = channel.id;
    app.view.enter_channel(app.open_server, channel.id, context.now_ms, app.now());
    app.focus_pane(kChatPane);
  }
  return outcome;
}

}  // namespace qv
