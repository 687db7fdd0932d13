/*
 * Picks the body to draw from the open modal's kind and passes that body the form stored in the
 * modal, so edits made there last into the next frame. Kinds without a case of their own are
 * offered to the settings group and then to the action group. The second function runs after the
 * drawing and compares the kind open before it with the modal open now, to decide when typed
 * secrets must leave the toolkit.
 */
#include "ui/dialogs/show_dialog.h"

#include "ui/dialogs/actions/action_dialogs.h"
#include "ui/dialogs/add_server_dialog.h"
#include "ui/dialogs/confirm_dialog.h"
#include "ui/dialogs/link_dialog.h"
#include "ui/dialogs/manage/show_manage_dialog.h"
#include "ui/dialogs/profile/settings_dialogs.h"
#include "ui/dialogs/recovery/backup_dialog.h"
#include "ui/dialogs/server_list_dialog.h"
#include "ui/dialogs/toolkit_wipe.h"
#include "ui/events/event_dialogs.h"
#include "ui/mod/app.h"
#include "ui/system/process.h"

namespace qv {

DialogOutcome show_dialog(App& app, Modal& modal, ClientState& state) {
  switch (modal.kind) {
    case ModalKind::YourServers:
      return server_list_body(app, state);
    case ModalKind::AddServer:
      // The kind and the stored value are separate, so the value is checked too. On a mismatch the
      // case breaks out to the empty result and no body is drawn.
      if (auto* add = std::get_if<AddServerModal>(&modal.value)) {
        return add_server_body(app, *add, state);
      }
      break;
    case ModalKind::OpenExternalLink:
      if (auto* link = std::get_if<ExternalLinkModal>(&modal.value)) {
        return external_link_body(app, *link, spawn_detached);
      }
      break;
    case ModalKind::PleaseConfirm:
      if (auto* confirm = std::get_if<ConfirmModal>(&modal.value)) {
        return confirm_body(app, *confirm, state);
      }
      break;
    case ModalKind::ServerSettings:
    case ModalKind::ChannelSettings:
    case ModalKind::RolePermissions:
    case ModalKind::MemberProfile:
      return show_manage_dialog(app, modal, state);
    case ModalKind::EventPlanner:
      if (auto* form = std::get_if<EventForm>(&modal.value)) {
        return event_editor_body(app, *form, state);
      }
      break;
    case ModalKind::EventDetails:
      if (auto* details = std::get_if<EventDetailsModal>(&modal.value)) {
        return event_details_body(app, *details, state);
      }
      break;
    case ModalKind::ProfileBackup:
      if (auto* backup = std::get_if<BackupForm>(&modal.value)) {
        return backup_body(app, *backup, state);
      }
      break;
    default:
      if (is_settings_dialog(modal.kind)) return show_settings_dialog(app, modal, state);
      if (is_action_dialog(modal.kind)) return show_action_dialog(app, modal, state);
      break;
  }
  return DialogResult{};
}

void forget_dialog_secrets(const std::optional<ModalKind>& before,
                           const std::optional<Modal>& after) {
  // An empty `before` differs from both kinds, so a frame that began without a modal returns here,
  // and `*before` below is sound.
  if (before != ModalKind::AddServer && before != ModalKind::ProfileBackup) return;
  // While the same kind stays open nothing is wiped, since wiping takes the keyboard focus and
  // would interrupt the typing.
  if (after && after->kind == *before) return;
  wipe_toolkit_text_input();
}

}  // namespace qv
