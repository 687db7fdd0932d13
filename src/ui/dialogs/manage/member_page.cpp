/*
 * Draws one member's profile each frame, with rows that depend on who is looking. Role switches
 * edit the set in the form, and nothing is sent until the roles are saved. Time-outs, kicks and
 * bans pass through confirm, which only opens a question carrying the finished action. The voice
 * volume is no policy change: it goes into this device's audio settings and is saved there.
 */
#include "ui/dialogs/manage/member_page.h"

#include <array>
#include <ctime>
#include <string>

#include "client/client.h"
#include "model/permissions.h"
#include "ui/mod/app.h"
#include "ui/shell/modal_host.h"

namespace qv {

namespace mi = manage_icon;
namespace mc = manage_colour;

namespace {

// The join day as a local date ("Mar 4, 2026"); empty when it cannot be shown as one.
std::string local_date(std::int64_t unix_ms) {
  const std::time_t seconds = static_cast<std::time_t>(unix_ms / 1000);
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return {};
  std::array<char, 64> out{};
  // strftime returns 0 when the text does not fit, which also gives an empty string. The dash in
  // the format drops the leading zero of the day, a common extension to the standard.
  const std::size_t n = std::strftime(out.data(), out.size(), "%b %-d, %Y", &local);
  return std::string(out.data(), n);
}

const Profile& shown_profile(const ServerState& server, const PublicKey& key, const Member& member) {
  if (auto found = server.find_member(key)) {
    // The variant holds a pointer, so the returned reference is to the card itself and not to the
    // local result, which ends with this function. Without a signed card the profile stored in the
    // policy is shown.
    if (auto* card = std::get_if<const SignedContactCard*>(&*found)) return (*card)->card.profile;
  }
  return member.profile;
}

// The member's roles by name, ascending by id, without roles the server no longer has.
std::string role_names(const Policy& policy, const Member& member) {
  std::string names;
  for (const std::uint64_t id : member.roles) {
    const auto role = policy.roles.find(id);
    // An id without a role is passed over before the separator is added, so no stray dot appears
    // between names.
    if (role == policy.roles.end()) continue;
    if (!names.empty()) names += "   \u00B7   ";
    names += role->second.name;
  }
  return names;
}

void read_only_roles(PageUi& ui, const Policy& policy, const Member& member) {
  const std::string names = role_names(policy, member);
  if (names.empty()) return;
  ui.heading("Roles");
  ui.paragraph(names);
}

DialogOutcome confirm(App& app, std::string message, PolicyAction action) {
  app.open_confirm(std::move(message), ConfirmAction{ConfirmAction::ChangeServer{std::move(action)}});
  return DialogResult{};
}

}  // namespace

DialogOutcome member_page(ManageContext& context, MemberProfileForm& form) {
  PageUi& ui = context.ui;
  App& app = context.app;
  const Policy& policy = context.policy();
  const PublicKey& key = form.member;
  const auto found = policy.members.find(key);
  // The policy can change while the page is open, so the member is looked up on every call and the
  // page finishes when the entry is gone.
  if (found == policy.members.end()) return DialogResult{true, false};  // left or removed
  const Member& member = found->second;
  const bool is_owner = key == policy.owner;
  const bool is_self = key == context.self;
  const std::string name = context.server.member_name(key);
  const Profile& profile = shown_profile(context.server, key, member);

  const std::string subtitle = is_owner ? "Server owner" : "Joined " + local_date(member.joined_at);
  ui.member_header(MemberHeader{profile.avatar_index,
                                is_self || context.server.presences.count(key) != 0, name,
                                subtitle});
  if (!profile.about.empty()) ui.paragraph(profile.about);

  if (ui.nav_row("Copy device ID   \u00B7   " + short_device_id(key), mi::kFingerprint,
                 mc::kBlue)) {
    ui.copy_to_clipboard(full_device_id(key));
    app.notify("Public device ID copied");
  }

  if (is_self) {
    if (ui.nav_row("Edit your profile", mi::kSettings, colour::kAccent)) {
      app.modal = profile_dialog_from_node(*context.state.node);
      return DialogResult{};
    }
  } else {
    AudioSettings& audio = context.state.audio;
    const auto volume = audio.member_volumes.find(key);
    // A member without a stored volume shows 1.0, and an entry is made only once the slider moves.
    float value = volume != audio.member_volumes.end() ? volume->second : 1.0f;
    if (ui.slider("Voice volume", value)) {
      audio.member_volumes[key] = value;
      // Runs in each frame that changes the value, so a drag saves repeatedly. The new volume is
      // already in memory when a failed save returns its error.
      if (Status saved = context.state.node->save_audio_settings(audio); !saved) {
        return tl::unexpected(saved.error());
      }
    }
  }

  const ManageGates gates = context.gates();
  const bool can_manage = manageable(policy, context.self, key);
  // Both conditions are needed: the right to manage roles at all, and standing over this
  // particular member. Otherwise the roles appear as plain text.
  if (!can_manage || !gates.manage_roles) {
    read_only_roles(ui, policy, member);
  } else {
    ui.separator();
    ui.heading("Member roles");
    for (const auto& [id, role] : policy.roles) {
      if (id == kEveryoneRole) continue;
      const bool was = form.roles.count(id) != 0;
      ui.begin_id(id);
      const bool now = ui.toggle(role.name, was);
      ui.end_id();
      if (now && !was) form.roles.insert(id);
      if (!now && was) form.roles.erase(id);
    }
    if (ui.submit_row("Save roles")) {
      // Sends the whole set, not the differences, so ids that had no switch above go along as the
      // form holds them.
      return context.submit(PolicyAction{PolicyAction::SetMemberRoles{key, form.roles}});
    }
  }

  if (!can_manage || !(gates.kick || gates.ban)) return DialogResult{};
  ui.separator();
  if (gates.kick) {
    // The comparison is strict, so a time-out that ends exactly at now_ms counts as over and the
    // page offers a new one. Ending one early sends 0 as its end.
    if (member.timeout_until > context.now_ms) {
      if (ui.nav_row("End timeout", mi::kClock, colour::kWarning)) {
        return confirm(app, "End the timeout for " + name + "?",
                       PolicyAction{PolicyAction::TimeOut{key, 0}});
      }
    } else if (ui.nav_row("Time out for 10 minutes", mi::kClock, colour::kWarning)) {
      // The end is fixed now, not when the confirmation is confirmed.
      return confirm(app, "Pause posting and speaking for " + name + " for 10 minutes?",
                     PolicyAction{PolicyAction::TimeOut{key, context.now_ms + kTimeOutMs}});
    }
    if (ui.nav_row("Kick member", mi::kUserMinus, colour::kDanger)) {
      return confirm(app, "Remove " + name + " from the server? They can return with a new invite.",
                     PolicyAction{PolicyAction::RemoveMember{key, false}});
    }
  }
  // The gate comes first so that the row is not drawn without the right to ban. The action is the
  // same as for a kick, with the flag set to true to block the device too.
  if (gates.ban && ui.nav_row("Ban device", mi::kBan, colour::kDanger)) {
    return confirm(app, "Remove " + name + " and block this device ID from joining again?",
                   PolicyAction{PolicyAction::RemoveMember{key, true}});
  }
  return DialogResult{};
}

}  // namespace qv
