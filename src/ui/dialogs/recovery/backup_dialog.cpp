/*
 * Runs the profile backup dialog: the form for saving or restoring, the job it starts, and the
 * question whether to switch to another profile. On each frame backup_body looks first for a
 * running job, then for a pending switch, and only then draws the form. The job lives in the
 * client's state and so outlasts a closed dialog; an imported profile reaches the question through
 * form.switch_to. Passphrases move from the form into the job and are cleared there once it has
 * been started or refused.
 */
#include "ui/dialogs/recovery/backup_dialog.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "imgui.h"
#include "model/text_rules.h"
#include "store/profile_folders.h"
#include "ui/dialogs/card_text_field.h"
#include "ui/dialogs/toolkit_wipe.h"
#include "ui/dialogs/trim.h"
#include "ui/mod/app.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/clipped_text.h"
#include "ui/widgets/form_widgets.h"

namespace qv {

namespace wc = widget_colour;

namespace {

constexpr std::uint16_t kIconLock = 1376;    // lock-keyhole
constexpr std::uint16_t kIconFolder = 1001;  // folder-open
constexpr std::uint16_t kIconLogIn = 1379;   // log-in
constexpr std::uint16_t kIconUser = 2388;    // user-round
constexpr std::uint16_t kIconBack = 107;     // arrow-left
constexpr std::size_t kPassphraseLimit = 256;
constexpr std::size_t kMinPassphraseChars = 16;

// The toolkit's text input keeps its own copy of the field being edited, so clearing the form's
// two texts alone would leave a passphrase behind.
void clear_passphrases(BackupForm& form) {
  form.passphrase.clear();
  form.confirm.clear();
  wipe_toolkit_text_input();
}

// Moves a typed text into a wiping buffer; the string's bytes are wiped on the way.
SecretBuffer into_secret(SecretText& text) {
  std::string taken = text.take();
  SecretBuffer secret(ByteSpan(reinterpret_cast<const std::uint8_t*>(taken.data()), taken.size()));
  wipe_string(taken);
  return secret;
}

}  // namespace

Status start_backup_from_form(App& app, BackupForm& form, ClientState& state) {
  // Measured before into_secret empties the field. It counts Unicode scalars and not bytes,
  // without white space at the ends: sixteen two-byte letters pass, while four letters among
  // twelve outer spaces count as 4.
  const bool long_enough =
      scalar_count(trim_white_space(form.passphrase.text())) >= kMinPassphraseChars;
  BackupJob& job = state.backup;
  job.import = form.restore_side;
  job.portable = form.portable;
  job.include_attachments = form.include_attachments;
  job.passphrase = into_secret(form.passphrase);
  job.confirmation = into_secret(form.confirm);
  wipe_toolkit_text_input();
  // A short passphrase is refused only here, after the form and the toolkit have been wiped, so it
  // does not linger either and has to be typed again.
  Status started = long_enough ? Status{} : fail("Enter at least 16 characters");
  if (started) {
    // Both pointers are captured by value, which keeps the handle and the file dialog alive for as
    // long as the callbacks are, even after this call has returned.
    std::shared_ptr<RepaintHandle> handle = app.repaint_handle();
    std::shared_ptr<FileDialog> dialog = app.file_dialog();
    started = start_backup_job(
        job, [handle] { if (handle) handle->request_repaint(); }, app.data_folder,
        app.profile_folder,
        [dialog](bool import, std::string_view suggested) {
          const FileTypeFilter filter{kBackupFilterName, kBackupExtension};
          return import ? dialog->open_path(filter) : dialog->save_filtered_path(suggested, filter);
        });
  }
  // Whatever happened, no copy of the passphrases stays with the panel.
  job.passphrase.clear();
  job.confirmation.clear();
  // Must stay below the clearing, which an early return on an error would skip.
  QV_CHECK(started);
  // The receiver stays with the client: a dialog closed and opened again while the job works
  // goes on polling it, and shows its outcome.
  return {};
}

namespace {

// Polls the running job. An outcome for the body to return, or none when the form goes on.
std::optional<DialogOutcome> poll_job(App& app, BackupForm& form, BackupJob& job) {
  std::optional<BackupOutcomeReceiver>& pending = job.running_job;
  auto outcome = pending->try_receive();
  // The job can deliver its outcome and close between the first receive and this test. The second
  // receive picks that outcome up; without it a finished job could be reported as stopped.
  if (!outcome && pending->closed()) outcome = pending->try_receive();
  if (!outcome) {
    if (pending->closed()) {
      // Dropping the receiver makes the error appear once; on the next frame no job is running and
      // the form is back.
      pending.reset();
      return DialogOutcome(fail("Backup stopped unexpectedly"));
    }
    muted_paragraph(job.import ? "Verifying your encrypted backup\u2026"
                                      : "Preparing a private backup\u2026");
    // Asks for a frame in 250 ms, so polling goes on while the user does nothing. The empty result
    // returned below keeps the form hidden meanwhile.
    app.request_repaint_after(std::chrono::milliseconds(250));
    return DialogOutcome(DialogResult{});
  }
  pending.reset();
  if (auto* failed = std::get_if<backup_outcome::Failed>(&*outcome)) {
    return DialogOutcome(tl::unexpected(std::move(failed->error)));
  }
  if (std::holds_alternative<backup_outcome::Saved>(*outcome)) {
    app.notify("Encrypted profile backup saved");
    return DialogOutcome(DialogResult{true, false});
  }
  if (auto* imported = std::get_if<backup_outcome::Imported>(&*outcome)) {
    // A dialog opened again after the import listed the new profile already.
    if (std::none_of(form.profiles.begin(), form.profiles.end(), [&](const auto& folder) {
          return same_folder(folder, imported->profile_folder);
        })) {
      form.profiles.push_back(imported->profile_folder);
    }
    // Returns no outcome for an import: backup_body goes on, finds switch_to set and asks the
    // question in the same frame.
    form.switch_to = imported->profile_folder;
  }
  return std::nullopt;  // cancelled: the form again
}

// Needs form.switch_to to be set, as it is dereferenced unchecked; backup_body tests it before the
// call.
DialogOutcome switch_question(App& app, BackupForm& form, ClientState& state) {
  Node& node = *state.node;
  field_caption(profile_choice_label(app.data_folder, *form.switch_to));
  muted_paragraph("Switch to this profile? Your current profile and drafts stay on this device. "
                  "Use the restored identity on only one device at a time.");
  if (main_button(kIconLogIn, "Open profile")) {
    // A refusal here or below leaves switch_to set, so the question is still there once the call
    // or the request has ended.
    if (node.voice() || node.broadcasting() || node.watching()) {
      return fail("Leave voice and stop video before switching profiles");
    }
    if (node.join_pending() || !app.view.awaiting_receipt.empty()) {
      return fail("Please wait for the current requests to finish");
    }
    // Only notes the wanted folder; the current profile stays open for the rest of this function.
    app.pending_profile_switch = *form.switch_to;
    return DialogResult{true, false};
  }
  // Brings the form back on the next frame; the profile stays in its list and can be picked there
  // later.
  if (nav_row_button("Stay here", kIconBack, wc::kMuted)) form.switch_to.reset();
  return DialogResult{};
}

}  // namespace

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  // "x/." and "x/" are the folder x.
  const auto normal = [](const std::filesystem::path& path) {
    // Works on the text alone: the disk is not read and links are not followed. "x/." normalises
    // to "x/", which has no file name, so its parent "x" is taken. A bare root has no file name
    // either and is kept as it is.
    std::filesystem::path out = path.lexically_normal();
    if (!out.has_filename() && out.has_parent_path() && out != out.root_path()) {
      out = out.parent_path();
    }
    return out;
  };
  return normal(a) == normal(b);
}

std::string profile_choice_label(const std::filesystem::path& data_folder,
                                 const std::filesystem::path& profile_folder) {
  if (same_folder(data_folder, profile_folder)) return "Original profile";
  const std::string name = profile_folder.filename().string();
  const std::size_t digits = kRestoredProfilePrefix.size();
  // Takes up to eight characters after the prefix's length, without checking that the name begins
  // with the prefix. The size test matters because substr throws when its start lies beyond the
  // end.
  return "Restored \u00B7 " + (name.size() >= digits ? name.substr(digits, 8) : std::string());
}

Result<Modal> backup_dialog(const std::filesystem::path& data_folder) {
  // If the listing fails, its error is returned and no modal is made.
  QV_TRY(std::vector<std::filesystem::path> profiles, list_profiles(data_folder));
  BackupForm form;
  form.profiles = std::move(profiles);
  return Modal{ModalKind::ProfileBackup, std::move(form), false};
}

DialogOutcome backup_body(App& app, BackupForm& form, ClientState& state) {
  if (state.backup.running_job) {
    // None means that the job was cancelled or has imported a profile, and the frame goes on
    // below.
    if (auto done = poll_job(app, form, state.backup)) return std::move(*done);
  }
  if (form.switch_to) return switch_question(app, form, state);

  static constexpr std::array<std::string_view, 2> kSides = {"Back up", "Restore"};
  const bool restore = segmented_tabs(kSides, form.restore_side ? 1 : 0) == 1;
  // Changing sides drops both texts, so a passphrase typed for a new backup is not carried over to
  // a restore, or back.
  if (restore != form.restore_side) {
    form.restore_side = restore;
    clear_passphrases(form);
  }
  if (form.restore_side) {
    muted_paragraph("Open only your own .qvbackup file. It creates a separate profile on this "
                    "device. Your existing messages stay untouched.");
  } else {
    form.portable = toggle_row("Portable backup for the web app", form.portable);
    if (form.portable) {
      muted_paragraph("Move your identity, keys, chat and events between the browser and native "
                      "apps. Up to 32 MiB. Files, layouts and drafts stay here.");
    } else {
      muted_paragraph("Save your identity, server keys, chat, events and layouts for the native "
                      "apps. Drafts stay on this device.");
      form.include_attachments = toggle_row("Include local attachments", form.include_attachments);
    }
    muted_paragraph("Finish pending uploads first. Keep this file and passphrase safe. "
                    "Quorveline can\u2019t recover a forgotten passphrase.");
  }
  card_text_field(form.passphrase.text(), "Backup passphrase", "At least 16 characters",
                  kPassphraseLimit, true);
  // A restore asks for the passphrase once; the second field is drawn only when a new backup is
  // made.
  if (!form.restore_side) {
    card_text_field(form.confirm.text(), "Confirm passphrase", "Type it again", kPassphraseLimit,
                    true);
  }
  const bool pressed = form.restore_side ? main_button(kIconFolder, "Restore a copy")
                                         : main_button(kIconLock, "Save encrypted backup");
  if (pressed) {
    // A refused start returns its error here. After a successful one the job's progress takes the
    // form's place from the next frame on.
    QV_CHECK(start_backup_from_form(app, form, state));
    return DialogResult{};
  }
  // With one profile there is nothing to switch to, so the list is left out.
  if (form.profiles.size() > 1) {
    ImGui::Dummy(ImVec2(0, 0));
    separator_line();
    field_caption("Profiles on this device");
    for (const auto& folder : form.profiles) {
      const std::string label = profile_choice_label(app.data_folder, folder);
      // The active profile is plain text and cannot be picked. same_folder is used because the two
      // paths may be spelled differently.
      if (same_folder(folder, app.profile_folder)) {
        muted_paragraph(label + " \u00B7 active");
      } else if (nav_row_button(label, kIconUser, wc::kLightViolet)) {
        // The loop still draws the remaining rows; the question replaces the form on the next
        // frame.
        form.switch_to = folder;
      }
    }
  }
  return DialogResult{};
}

}  // namespace qv
