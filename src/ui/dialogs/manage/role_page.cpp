/*
 * Draws one frame of the role editor over the caller's Role, which takes each change as it is
 * made, so half-finished edits last from frame to frame. Nothing is sent to the server until the
 * submit row is pressed, and then the whole role goes out as one PutRole. Deleting opens a
 * confirmation instead.
 */
#include "ui/dialogs/manage/role_page.h"

#include <string>

#include "model/permissions.h"
#include "ui/dialogs/trim.h"
#include "ui/mod/app.h"

namespace qv {

namespace mi = manage_icon;

DialogOutcome role_page(ManageContext& context, Role& role) {
  PageUi& ui = context.ui;
  const bool everyone = role.id == kEveryoneRole;
  // An id the policy does not hold marks a role fresh from new_role; it gets "Create role" and no
  // delete row.
  const bool creating = context.policy().roles.count(role.id) == 0;

  if (!context.gates().administrator) {
    ui.paragraph("You can grant only the permissions and channel access you already have.");
  }
  if (everyone) {
    ui.paragraph("Everyone applies to every member. Other roles add permissions.");
  } else {
    ui.text_field("Role name", role.name, "Organizers", 32);
  }
  ui.swatches(role.colour);
  for (const PermissionLabel& permission : PERMISSION_LABELS) {
    const auto bit = static_cast<Permissions>(permission.bit);
    // Skipped before the write below, so Everyone's administrator bit is neither offered nor
    // changed here.
    if (everyone && bit == ADMINISTRATOR) continue;
    // The headings hang on two bits, so the order of PERMISSION_LABELS decides which toggles stand
    // under them.
    if (bit == VIEW_CHANNELS) ui.heading("Channels");
    if (bit == KICK_AND_TIME_OUT) ui.heading("Administration");
    const bool on = ui.toggle(permission.label, (role.permissions & bit) != 0);
    role.permissions = on ? (role.permissions | bit) : (role.permissions & ~bit);
  }
  if ((role.permissions & ADMINISTRATOR) != 0) {
    ui.paragraph("Administrators can view all hidden channels and manage the server.");
  }

  const bool submitted = ui.submit_row(creating ? "Create role" : "Save role");
  if (!creating && !everyone && ui.nav_row("Delete role", mi::kTrash, colour::kDanger)) {
    context.app.open_confirm(
        "Delete " + role.name + " and remove it from every member and channel?",
        ConfirmAction{ConfirmAction::ChangeServer{PolicyAction{PolicyAction::RemoveRole{role.id}}}});
    return DialogResult{};
  }
  if (!submitted) return DialogResult{};
  role.name = std::string(trim_white_space(role.name));
  return context.submit(PolicyAction{PolicyAction::PutRole{role}});
}

}  // namespace qv
