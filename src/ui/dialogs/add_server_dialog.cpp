/*
 * Draws the dialog one frame at a time: add_server_body picks the side, and create_side or
 * join_side draws its widgets and acts on the frame's click. What must last between frames lives
 * in the modal, whose text serves both sides, as server name or as invite link. Creating with a
 * passphrase spans several frames: the click starts a derivation, later frames poll it, and the
 * frame that receives the key creates the server. Errors are returned as the outcome and not drawn
 * here.
 */
#include "ui/dialogs/add_server_dialog.h"

#include <array>
#include <ctime>

#include "imgui.h"
#include "model/text_rules.h"
#include "platform/bytes.h"
#include "ui/dialogs/key_form.h"
#include "ui/dialogs/trim.h"
#include "ui/mod/app.h"
#include "ui/style/fonts.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/clipped_text.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/painting.h"

namespace qv {

namespace wc = widget_colour;

namespace {

constexpr std::string_view kCreated = "Server created. Your private key is in Mailbox settings.";

// Both ways to a key end here, the immediate one and the polled one. The new server is selected
// only after create_server has succeeded, so a failure leaves the current selection alone.
DialogOutcome create_with_key(App& app, AddServerModal& modal, Node& node, const OwnerKey& key) {
  const std::uint8_t colour = next_server_colour(node.servers().size());
  auto created = node.create_server(modal.text, colour, key.key);
  if (!created) return tl::unexpected(created.error());
  app.select_server(*created, node);
  app.notify(kCreated);
  return DialogResult{true, true};
}

DialogOutcome create_side(App& app, AddServerModal& modal, Node& node) {
  CreateServerForm& form = modal.form;
  // While a derivation is pending this branch replaces the form, so the name checked at the click
  // cannot be edited before the key arrives.
  if (form.pending_key) {
    muted_paragraph("Creating the private key on this device\u2026");
    auto poll = poll_key_derivation(form);
    if (!poll) return tl::unexpected(poll.error());
    if (poll->running) {
      // The thread asks for a repaint only if it was given a handle, so the dialog also wakes
      // itself after 120 ms to poll again.
      app.request_repaint_after(std::chrono::milliseconds(120));
      return DialogResult{};
    }
    return create_with_key(app, modal, node, *poll->key);
  }
  labeled_text_field("Server name", modal.text, "Weekend crew", 48);
  if (Status ok = key_section(app, form, app.random()); !ok) return tl::unexpected(ok.error());
  if (!main_button(1734, "Create server")) return DialogResult{};
  // The name is checked before a key is requested, so a refused name neither starts a derivation
  // nor empties the passphrase fields.
  if (Status ok = check_server_name(modal.text); !ok) return tl::unexpected(ok.error());
  auto key = request_owner_key(form, app.repaint_handle(), app.random());
  if (!key) return tl::unexpected(key.error());
  if (!*key) return DialogResult{};  // the derivation runs now
  return create_with_key(app, modal, node, **key);
}

void invitation_card(AddServerModal& modal, const Invite& invite) {
  field_caption("Invitation");
  const Box row = full_width_row(47);
  // The widgets below sit at absolute positions and move the cursor. It is put back to this point
  // at the end, so that the next row starts under this one.
  const ImVec2 after = ImGui::GetCursorScreenPos();
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  fill_rounded_rect(draw, row, 9, {7, 15, 12, 17});
  const float cy = (row.y0 + row.y1) / 2;
  link_icon_green(row.x0 + 22, cy);
  paint_clipped_text(draw, {row.x0 + 42, row.y0, row.x1 - 40, row.y1},
                     invitation_owner_text(invite), font_medium(15), 15, wc::kBrightText);
  // The card stands in for the paste field while the text parses as an invite, so clearing the
  // text is what brings the field back.
  if (icon_button(row.x1 - 20, cy, 32, 2496, "Use another invite", wc::kMuted)) modal.text.clear();
  ImGui::SetCursorScreenPos(after);
}

void profile_row(App& app, Profile& profile) {
  field_caption("Your profile");
  const Box row = full_width_row(41);
  const ImVec2 after = ImGui::GetCursorScreenPos();
  const float cy = (row.y0 + row.y1) / 2;
  avatar(app.textures.avatars, profile.avatar_index, row.x0 + 20.5f, cy, 39, std::nullopt);
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  draw.AddCircleFilled(ImVec2(row.x0 + 34.5f, cy + 13), 9, IM_COL32(147, 122, 247, 255));
  paint_icon(row.x0 + 34.5f, cy + 13, 1799, 11, wc::kBrightText);
  ImGui::SetCursorScreenPos(ImVec2(row.x0, row.y0));
  if (ImGui::InvisibleButton("avatar", ImVec2(41, 41))) {
    // Cycles through 12 avatars: 10 becomes 11, and 11 becomes 0.
    profile.avatar_index = static_cast<std::uint8_t>((profile.avatar_index + 1) % 12);
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Change avatar");
  text_field_in_rect({row.x0 + 52, row.y0, row.x1, row.y1}, "profile name", profile.display_name,
                     "Your name", 32, false);
  ImGui::SetCursorScreenPos(after);
}

DialogOutcome join_side(App& app, AddServerModal& modal, Node& node) {
  if (auto invite = parse_invite(modal.text, node.clock())) {
    invitation_card(modal, *invite);
    const auto expiry = invitation_expiry_text(invite->expires);
    if (!expiry) return fail("Invalid invitation time");
    muted_paragraph(*expiry);
  } else {
    const Box row = full_width_row(44);
    const ImVec2 after = ImGui::GetCursorScreenPos();
    text_field_in_rect(row, "invitation", modal.text, "Paste a Quorveline invite link", 1300,
                       false);
    ImGui::SetCursorScreenPos(after);
  }
  CreateServerForm& form = modal.form;
  // A copy of the profile is edited, made once per form, so typing changes nothing in the node
  // until the join button is pressed.
  if (!form.join_profile) form.join_profile = node.profile();
  profile_row(app, *form.join_profile);
  muted_paragraph(
      "Join while the owner is online. Members can see your IP address. If a direct connection "
      "fails, Quorveline tries encrypted text chat.");
  if (node.join_pending()) {
    muted_paragraph("Connecting to the owner\u2026");
    return DialogResult{};
  }
  ImGui::Dummy(ImVec2(0, 6));
  if (!join_server_button()) return DialogResult{};
  // The parse above only chooses between card and paste field. This one, on the click, turns text
  // that is no invite into an error to show.
  if (auto invite = parse_invite(modal.text, node.clock()); !invite) {
    return tl::unexpected(invite.error());
  }
  // Trimmed before the comparison, so that "Ann " against a saved "Ann" does not count as a
  // changed profile.
  form.join_profile->display_name = std::string(trim_white_space(form.join_profile->display_name));
  bool changed = false;
  if (*form.join_profile != node.profile()) {
    // Saved before the join; when the save fails, no join is attempted.
    if (Status saved = node.save_profile(*form.join_profile, node.public_address()); !saved) {
      return tl::unexpected(saved.error());
    }
    changed = true;
  }
  if (Status joined = node.join_with_invite(modal.text); !joined) {
    return tl::unexpected(joined.error());
  }
  (void)changed;
  // Starting a join does not close the dialog. While node.join_pending() holds, later frames show
  // the connecting line instead of the button.
  return DialogResult{false, true};
}

}  // namespace

Status check_server_name(std::string_view typed) {
  if (!text_ok(trim_white_space(typed), 48)) return fail("Choose a name for this server");
  return {};
}

std::uint8_t next_server_colour(std::size_t servers) {
  // 0 servers give 1, 5 give 6, and 6 give 1 again; the + 1 keeps 0 out of the results.
  return static_cast<std::uint8_t>(servers % 6 + 1);
}

std::string invitation_owner_text(const Invite& invite) {
  return "Owner device   \u00B7   " + to_hex(ByteSpan(invite.owner.bytes.data(), 5));
}

std::optional<std::string> invitation_expiry_text(std::int64_t expires_ms) {
  const std::time_t seconds = static_cast<std::time_t>(expires_ms / 1000);
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return std::nullopt;
  std::array<char, 64> out{};
  // The dashes in %-d and %-I leave out the padding, so the day reads 4 and not 04. strftime
  // returns 0 when the text does not fit the buffer, and the caller then gets none.
  const std::size_t n = std::strftime(out.data(), out.size(), "%b %-d at %-I:%M %p", &local);
  if (n == 0) return std::nullopt;
  return "Expires " + std::string(out.data(), n);
}

void reset_create_form(CreateServerForm& form) {
  // Destroying the receiver marks it gone in the channel, so a thread still deriving has its send
  // refused and its key discarded.
  form.pending_key.reset();
  clear_key_texts(form);
  form.join_profile.reset();
  form.generated_key.reset();
  form.key_tab = 0;
}

DialogOutcome add_server_body(App& app, AddServerModal& modal, ClientState& state) {
  Node& node = *state.node;
  static constexpr std::array<std::string_view, 2> kSides = {"Create", "Join"};
  const std::size_t side = segmented_tabs(kSides, modal.join_side ? 1 : 0);
  // The sides share modal.text, so a switch empties it; otherwise a server name would turn up as
  // an invite. The reset also abandons a running derivation. The flag is set before the dispatch
  // below, so the new side is drawn in this same frame.
  if ((side == 1) != modal.join_side) {
    modal.join_side = side == 1;
    modal.text.clear();
    reset_create_form(modal.form);
  }
  return modal.join_side ? join_side(app, modal, node) : create_side(app, modal, node);
}

}  // namespace qv
