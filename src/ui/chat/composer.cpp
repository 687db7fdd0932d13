/*
 * Edits the open channel's draft and turns it into a post, an edit or a file share. The draft,
 * attachment, reply and edit live in the view state, so the dialog thread's result, a failed share
 * and a dropped file all reach the composer by writing there. Drawing runs in a fixed order: the
 * editor changes the draft, the send button is judged from the result, the emoji picker may append
 * to it, and only then is it submitted. Enter and the button share submit_composer, which judges
 * the state again before acting.
 */
#include "ui/chat/composer.h"

#include <algorithm>

#include "imgui.h"
#include "model/entry.h"
#include "model/permissions.h"
#include "ui/chat/message_rules.h"
#include "ui/chat/view_rules.h"
#include "ui/mod/app.h"
#include "ui/panels/panel_paint.h"
#include "ui/style/fonts.h"
#include "ui/style/theme.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/colour.h"
#include "ui/widgets/painting.h"
#include "ui/widgets/text_editor.h"

namespace qv {

namespace {

// Each dialog gets a new slot, held by both the cache and the picking thread. A thread from an
// earlier dialog can therefore still write its result without touching the new one. The chooser is
// made on first use and kept, unless one was already set.
void start_picker(App& app, const ChannelKey& key) {
  ChatCache& cache = app.chat_cache;
  if (!cache.chooser) cache.chooser = zenity_attachment_chooser();
  auto slot = std::make_shared<PickerSlot>();
  cache.picker = AttachmentPicker{key, slot};  // an earlier dialog's late result is lost
  app.view.attachment_picker = true;
  start_attachment_picker(cache.chooser, std::move(slot), app.repaint_handle());
}

// Draws twelve reactions in two rows of six as a window of its own above the composer's right end.
// Index 7 is column 1, row 1, so its cell starts 44 right of and 46 below the window's corner.
void emoji_picker(App& app, Draft& draft, const Box& composer, const ChannelKey& key) {
  const ImVec2 at(composer.x1 - 237, composer.y0 - 98);
  ImGui::SetNextWindowPos(at);
  ImGui::SetNextWindowSize(ImVec2(236, 91));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::Begin("emoji-picker", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings);
  // Begin has already taken the padding and border size, so the styles can be restored here
  // without affecting the picker.
  ImGui::PopStyleVar(2);
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const Box area{at.x, at.y, at.x + 236, at.y + 91};
  paint_soft_shadow(draw, area, 13, 4, 12, 60);
  fill_rounded_rect(draw, area, 13, colour::kWidget);
  outline_rounded_rect(draw, area, 13, colour::kLineStrong);
  for (int i = 0; i < 12; ++i) {
    const float x = at.x + 7 + 37.0f * static_cast<float>(i % 6);
    const float y = at.y + 8 + 38.0f * static_cast<float>(i / 6);
    const Box cell{x, y, x + 35, y + 35};
    ImGui::PushID(i);
    const Hit h = hit_area("emoji", cell);
    ImGui::PopID();
    if (h.hovered) fill_rounded_rect(draw, cell, 8, colour::kWidgetHover);
    text_centred(font_regular(21), 21, x + 17.5f, y + 17.5f, REACTIONS[static_cast<std::size_t>(i)],
                 kReactionColours[static_cast<std::size_t>(i)]);
    if (h.clicked) {
      // At the end of the text, never past the message limit.
      if (append_emoji(draft.text, REACTIONS[static_cast<std::size_t>(i)], kMessageLimit)) {
        app.view.note_draft_changed(key, app.now());
      }
      // Closes even when the emoji did not fit. The editor has already been drawn in this frame,
      // so the focus request is met in the next one.
      app.view.emoji_open = false;
      app.view.focus_request = true;
    }
  }
  // Asked before End, while the picker is still the current window. The flag makes a press on one
  // of its own cells count as inside even though that cell has become the active item.
  const bool outside = ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
                       !ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
  ImGui::End();
  if (outside) app.view.emoji_open = false;
}

}  // namespace

// The result has two layers: an empty outer optional means the dialog is still open, an empty
// inner one means it was cancelled. Only the first leaves the picker in place for a later frame.
void take_picker_result(App& app) {
  ChatCache& cache = app.chat_cache;
  if (!cache.picker) return;
  auto result = cache.picker->slot->take();
  if (!result) return;
  // Copied because the reset below destroys the picker that holds it.
  const ChannelKey channel = cache.picker->channel;
  cache.picker.reset();
  app.view.attachment_picker = false;
  // With no channel open the optional is empty and equals no key, so a chosen file then leads to
  // the notice.
  if (app.view.open_channel == channel) {
    // As a dropped file does: an edit or a reply begun while the chooser was open ends, so
    // that sending posts the file, not the edit.
    if (*result) {
      app.view.reply_to.reset();
      app.view.editing.reset();
    }
    app.view.attachment = std::move(*result);
  } else if (*result) {
    app.notify("Channel changed. Choose the file again.");
  }
}

// Takes at most one notice per call but empties the whole list of failures. If two shares of the
// open channel failed, the first refills the empty composer; the second then finds it occupied and
// leaves just its message.
void take_background_results(App& app) {
  ChatCache& cache = app.chat_cache;
  if (auto notice = cache.notices->take()) app.notify_owned(std::move(*notice));
  while (auto failed = cache.shares.take_failure()) {
    app.notify_owned(std::move(failed->error.message));
    // Offered again when the composer of its channel is still empty.
    ViewState& view = app.view;
    if (view.open_channel == failed->channel && !view.attachment && !view.editing &&
        !view.reply_to && view.draft(failed->channel).text.empty()) {
      view.attachment = std::move(failed->path);
      view.composer_drafts[failed->channel].text = std::move(failed->text);
      view.note_draft_changed(failed->channel, app.now());
    }
  }
}

bool awaiting_receipt_in(const App& app, std::uint64_t server, std::uint64_t channel) {
  return std::any_of(app.view.awaiting_receipt.begin(), app.view.awaiting_receipt.end(),
                     [&](const auto& entry) {
                       return entry.second.channel == ChannelKey{server, channel};
                     });
}

// Either refuses with the button's hover text, starts a share, or posts a message or edit. An
// attachment takes precedence, with the text as its caption.
void submit_composer(App& app, Node& node, const ServerState& server, const Channel& channel,
                     DeliveryRoute route) {
  const ChannelKey key{server.id(), channel.id};
  ViewState& view = app.view;
  const bool waiting = awaiting_receipt_in(app, key.first, key.second);
  const Draft& draft = view.draft(key);
  // A trimmed copy, so it stays valid whatever happens to the draft below, and a draft of blanks
  // counts as empty.
  const std::string text = trimmed(draft.text);
  const SendButton button =
      send_button(waiting, route, view.attachment.has_value(), view.editing.has_value(), text.empty());
  if (!button.allowed) {
    app.notify(button.hover);
  } else if (view.attachment) {
    // What refuses at once is checked here; the copy (up to 16 MiB read, hashed and flushed)
    // is made on a thread of its own without the lock this frame holds. The composer empties
    // as it does for a sent message; a share that fails gives its file and caption back.
    Status allowed = node.check_share(key.first, key.second, text);
    if (!allowed) {
      app.notify_owned(std::move(allowed.error().message));
    } else {
      // Started while view.attachment still holds the path, ahead of note_activity, after which
      // the composer is empty.
      app.chat_cache.shares.start(app.client(), key, *view.attachment, text,
                                  app.repaint_handle());
      view.note_activity(key.first, key.second, true, app.now());
    }
  } else if (!text.empty()) {
    // An edit names the post it replaces and carries no reply; a new message takes the reply along
    // if there is one.
    EntryBody body = view.editing ? EntryBody{EntryBody::Edit{*view.editing, text}}
                                  : EntryBody{EntryBody::Message{text, view.reply_to, std::nullopt}};
    auto sent = node.submit_post(key.first, key.second, std::move(body));
    if (!sent) {
      app.notify_owned(std::move(sent.error().message));
    } else if (node.mailbox_send_pending(*sent)) {
      // The draft, reply and edit stay until the receipt; save_draft below settles the channel.
      view.awaiting_receipt[*sent] = AwaitingReceipt{key, draft.text};
    } else {
      view.note_activity(key.first, key.second, true, app.now());
    }
  }
  // Runs on every path, also after a refusal, so the stored draft follows whatever the branch
  // above left in the composer.
  app.save_draft(node, true);
  view.focus_request = true;
}

void show_composer(App& app, Node& node, const ServerState& server, const Channel& channel,
                   const Box& rect, bool can_send, DeliveryRoute route) {
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  if (!can_send) {
    fill_rounded_rect(draw, rect, 12, colour::kTextField);
    text_centred(font_medium(14), 14, (rect.x0 + rect.x1) / 2, (rect.y0 + rect.y1) / 2,
                 "This channel is read-only", colour::kMutedText);
    return;
  }
  const ChannelKey key{server.id(), channel.id};
  ViewState& view = app.view;
  const float m = (rect.y0 + rect.y1) / 2;
  char id[64];
  std::snprintf(id, sizeof id, "compose/%llu/%llu", static_cast<unsigned long long>(key.first),
                static_cast<unsigned long long>(key.second));
  ImGui::PushID(id);

  // The border is painted before the editor reports its focus, so it shows the state of the
  // previous frame.
  const bool focused_before = app.chat_cache.composer_focused;
  fill_rounded_rect(draw, rect, 14, colour::kWidget);
  outline_rounded_rect(draw, rect, 14,
                       focused_before ? colour::kHoverOutline : colour::kLineStrong);

  const SignedPolicy& policy = server.policy;
  const PublicKey& self = node.device_public_key();
  float text_left = rect.x0 + 15;
  // Attaching is not offered during an edit or a reply. Without the button the text starts 15 from
  // the left edge instead of 45, which widens the field by 30.
  if (!view.editing && !view.reply_to && policy.policy.can(self, channel, SHARE_FILES, node.clock())) {
    if (icon_button(rect.x0 + 23, m, 34, 1643, "Attach a file \u00B7 up to 16 MB", colour::kMutedText)) {
      start_picker(app, key);
    }
    text_left = rect.x0 + 45;
  }

  // Creates an empty draft the first time a channel is shown. The editor and the emoji picker both
  // write through this reference.
  Draft& draft = view.composer_drafts[key];
  const float field_width = std::max(rect.x1 - 80 - text_left, 10.0f);
  const Box field{text_left, rect.y0 + 12, text_left + field_width,
                  rect.y0 + 12 + std::max(0.0f, rect.height() - 20)};
  begin_scroll_area("composer-lines", field);
  // While the search is open the request is left alone, so the composer does not pull the keyboard
  // away from the search field.
  if (view.focus_request && !view.search_text) {
    focus_text_editor("draft");
    view.focus_request = false;
  }
  ImGui::PushFont(font_regular(15));
  char hint[64];
  std::snprintf(hint, sizeof hint, "Message #%s", channel.name.c_str());
  const TextEditorResponse edited =
      wrapping_text_editor("draft", draft.text, hint, kMessageLimit, field_width, 1);
  ImGui::PopFont();
  end_scroll_area();
  app.chat_cache.composer_focused = edited.focused;
  if (edited.changed) {
    view.note_draft_changed(key, app.now());
    // Typing announces presence only on a real change of the text and only where the member may
    // send.
    if (policy.policy.can(self, channel, SEND_MESSAGES, node.clock())) node.announce_presence();
  }
  // With a dialog open, Enter is ignored here and cannot send the draft behind it.
  const bool enter = edited.submitted && !app.modal;

  if (icon_button(rect.x1 - 62, m, 31, 1985, "Emoji", colour::kMutedText)) {
    view.emoji_open = !view.emoji_open;
  }

  // Judged after the editor has run, so the button already reflects a character typed in this
  // frame.
  const bool waiting = awaiting_receipt_in(app, key.first, key.second);
  const SendButton button = send_button(waiting, route, view.attachment.has_value(),
                                        view.editing.has_value(), trimmed_empty(draft.text));
  const Box send{rect.x1 - 43, m - 18, rect.x1 - 7, m + 18};
  // The hit test precedes the painting because the fill colour depends on the hover.
  const Hit h = hit_area("send", send);
  fill_rounded_rect(draw, send, 10,
                    button.lit ? (h.hovered ? colour::kAccent : colour::kAccentFill)
                               : colour::kChosen);
  paint_icon(rect.x1 - 25, m, button.icon, 18,
             button.lit ? widget_colour::kDarkText : colour::kAccent);
  if (h.hovered) hover_text(button.hover);

  if (view.emoji_open) emoji_picker(app, draft, rect, key);
  if (enter || h.clicked) submit_composer(app, node, server, channel, route);

  // A file dropped on the window becomes the attachment, ending a reply or an edit.
  if (!app.modal && app.dropped_file) {
    view.attachment = std::move(*app.dropped_file);
    view.reply_to.reset();
    view.editing.reset();
  }
  app.dropped_file.reset();
  ImGui::PopID();
}

}  // namespace qv
