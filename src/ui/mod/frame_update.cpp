// App::update: one frame of the window, under the client's lock.
#include "imgui.h"
#include "store/drafts.h"
#include "store/profile_folders.h"
#include "ui/chat/composer.h"
#include "ui/mod/app.h"
#include "ui/panels/stream_viewer.h"
#include "ui/mod/frame_rules.h"
#include "ui/dialogs/show_dialog.h"
#include "ui/shell/shell.h"

namespace qv {

namespace {

constexpr std::string_view kJoined = "Joined the server";
constexpr std::string_view kJoinedForText =
    "Joined for text. Voice, streams, events and files need a direct connection.";

bool in_media(const Node& node) { return node.voice() || node.watching() || node.broadcasting(); }

// An index of -1, the default in ShortcutKeys, means the key is unmapped and must not reach ImGui.
// The false turns off key repeat, so holding a key fires its shortcut once.
bool key_pressed(int index) { return index >= 0 && ImGui::IsKeyPressed(index, false); }
bool key_down(int index) { return index >= 0 && ImGui::IsKeyDown(index); }

}  // namespace

void App::drain_channel_activity(Node& node) {
  // Outcomes of messages that went to a mailbox. A composer kept its text while it waited;
  // now that the message is delivered the text is done, unless the user has typed on since.
  while (const auto activity = node.take_channel_activity()) {
    // Outcomes of messages no composer waits for are skipped. The receipt is moved out before the
    // erase, which invalidates the iterator, and the entry goes whether or not delivery worked.
    const auto waiting = view.awaiting_receipt.find(activity->message);
    if (waiting == view.awaiting_receipt.end()) continue;
    const AwaitingReceipt receipt = std::move(waiting->second);
    view.awaiting_receipt.erase(waiting);
    if (!activity->delivered) continue;  // the draft stays for the user to send again
    const ChannelKey key{activity->server, activity->channel};
    const bool open = view.open_channel == key;
    if (view.draft(key).text == receipt.text) {
      view.note_activity(key.first, key.second, open, now());
    } else if (open) {
      view.editing.reset();
      view.reply_to.reset();
      view.scroll_to_bottom = true;
    }
  }
}

void App::apply_pending_selection(Node& node) {
  if (pending_select_pane == kNoPane) return;
  const std::uint8_t pane = pending_select_pane;
  // Cleared before the server check, so a request for a server that is gone is dropped. Left set,
  // it would also make update ask for an immediate frame each time.
  pending_select_pane = kNoPane;
  if (node.servers().count(pending_select_server) == 0) return;
  select_server(pending_select_server, node);
  // Must follow select_server, which replaces the layout with the stored one. The voice pane then
  // shows the channel the user sits in, provided that seat is on this server.
  if (pane == kVoicePane && node.voice() && node.voice()->server == open_server) {
    layout.voice_channel = node.voice()->channel;
  }
  focus_pane(pane);
}

void App::handle_shortcuts(Node& node) {
  const ShortcutKeys& keys = services_.keys;
  const ImGuiIO& io = ImGui::GetIO();
  if (key_pressed(keys.escape)) {
    // One thing per press, the innermost first.
    if (full_screen) {
      full_screen = false;
    } else if (view.overlay_open) {
      view.overlay_open = false;
    } else if (view.search_text) {
      view.search_text.reset();
    } else if (view.editing) {
      view.editing.reset();
      // Editing replaced the composer's text with the post's; the draft it had is the stored
      // one.
      if (view.open_channel) {
        auto stored = drafts(node.store());
        if (!stored) {
          notify_owned(std::move(stored.error().message));
        } else if (const auto it = stored->find(*view.open_channel); it != stored->end()) {
          view.composer_drafts[*view.open_channel] = it->second;
        } else {
          view.composer_drafts.erase(*view.open_channel);
        }
      }
    } else if (view.emoji_open) {
      view.emoji_open = false;
    } else if (view.attachment_picker) {
      view.attachment_picker = false;
    } else if (highlighted_pane != kNoPane) {
      highlighted_pane = kNoPane;
    }
  }
  if (io.KeyCtrl) {
    for (std::uint8_t pane = 0; pane < kPaneCount; ++pane) {
      // Ctrl+1 focuses pane 0, Ctrl+2 pane 1, and so on. The digits array ends at 6, so kPaneCount
      // must not exceed 6.
      if (key_pressed(keys.digits[pane + 1])) focus_pane(pane);
    }
    if (key_pressed(keys.f)) {
      focus_pane(kChatPane);
      view.search_text.emplace();
      view.search_focus_request = true;
    }
    if (key_pressed(keys.m)) {
      const bool muted = node.muted(), deafened = node.deafened();
      // Unmuting also ends deafening: muted and deafened becomes neither. Muting leaves the
      // deafened flag as it was.
      node.set_mute_deafen(!muted, muted && deafened ? false : deafened);
      node.announce_presence();
      node.note_change();
    }
    if (key_pressed(keys.digits[0])) {
      // Only visibility and rectangles go back to their defaults; the voice channel and compact
      // pane stay. Nothing is written here, as track_layout notices the change later in the same
      // frame.
      const PaneLayout defaults;
      layout.shown = defaults.shown;
      layout.rects = defaults.rects;
      highlighted_pane = kNoPane;
      maximized_pane = kNoPane;
      notify("Layout restored");
    }
  }
}

// Saves the layout once it has been still for 250 ms. Despite its name, last_saved_layout is
// updated as soon as a change is seen, before any write, so it serves as the last seen value.
// While a pane is dragged, each differing frame restarts the timer; the first frame after 250 ms
// without a difference writes.
void App::track_layout(Node& node) {
  if (!last_saved_layout || !same_encoding(layout, *last_saved_layout)) {
    last_saved_layout = layout;
    layout_changed_at = now();
  }
  if (layout_changed_at && now() - *layout_changed_at >= kSaveQuietPeriod) persist_layout(node);
  save_draft(node, false);
}

void App::update(FrameContext& frame) {
  dropped_file = std::move(frame.dropped_file);
  client_->with_state([&](ClientState& state) {
    Node& node = *state.node;
    drain_channel_activity(node);
    take_background_results(*this);

    if (node.servers().empty()) {
      // Once per empty state: a failure here would fail again on every frame.
      if (!starter_server_failed) {
        starter_server_failed =
            !node.create_server_with_new_key(std::string(kStarterServerName), kStarterServerColour);
      }
    } else {
      starter_server_failed = false;
    }

    apply_pending_selection(node);

    // Comes after the pending selection, so a server just joined wins over a click from the frame
    // before.
    if (const auto joined = node.take_just_joined(); joined && node.servers().count(*joined)) {
      select_server(*joined, node);
      focus_pane(kChatPane);
      notify(node.connected_peers(*joined) > 0 ? kJoined : kJoinedForText);
    }

    // Covers the first frame and an open server that has disappeared: the first server in the map
    // is opened instead.
    if (node.servers().count(open_server) == 0 && !node.servers().empty()) {
      select_server(node.servers().begin()->first, node);
    }

    // One text per frame, because the notice slot holds one and draining the queue would show only
    // the last. Texts still queued set inputs.busy below, which brings the next frame within a
    // second.
    if (auto text = node.notices().pop()) notify_owned(std::move(*text));

    // The link waits while a dialog is open or a join is running, since open_invite would replace
    // the dialog and lose its form.
    if (!modal && !node.join_pending() && state.pending_join_link) {
      std::string link = std::move(*state.pending_join_link);
      state.pending_join_link.reset();
      open_invite(std::move(link));
    }

    const bool now_compact =
        is_compact(mobile, frame.screen_width, frame.screen_height, in_media(node));
    // State tied to the old arrangement is dropped on a change: a slide, a drag or a held talk key
    // has no meaning in the other one.
    if (now_compact != compact) {
      compact = now_compact;
      slide.reset();
      drag_offset = 0;
      push_to_talk = false;
    }

    refresh_view(node);
    update_video_texture(*this, state);

    if (!modal) handle_shortcuts(node);
    // Computed afresh each frame, so releasing space, opening a dialog or moving into a text field
    // ends the talking. The text field check lets space be typed normally.
    const bool wants_ptt = !compact && state.audio.push_to_talk && !modal &&
                           !ImGui::GetIO().WantTextInput && key_down(services_.keys.space);
    push_to_talk = wants_ptt;

    if (const auto server = node.servers().find(open_server); server != node.servers().end()) {
      shell(*this, state, server->second, frame.screen_width, frame.screen_height);
    }

    if (modal) {
      // Taken out while drawn, so that a body that opens another dialog replaces it cleanly.
      std::optional<Modal> open = std::move(modal);
      // Moving from an optional leaves it engaged, so without this reset the slot would still look
      // occupied and the test after drawing would take it for a newly opened dialog.
      modal.reset();
      // Noted before drawing, because the body gets the modal by reference and the value may be
      // moved away below.
      const ModalKind before = open->kind;
      bool changed = false;
      bool close = false;
      const DialogBody body = [&](Modal& shown, ClientState& locked) -> Result<bool> {
        DialogOutcome outcome = show_dialog(*this, shown, locked);
        if (!outcome) return tl::unexpected(std::move(outcome.error()));
        close = outcome->close;
        return outcome->changed;
      };
      const bool keep = draw_modal(*this, *open, state, body, frame.screen_width,
                                   frame.screen_height, changed);
      if (changed) node.note_change();
      // The dialog returns to its slot only if neither the frame nor the body closed it and the
      // body opened no other. Otherwise its form state is destroyed with the local.
      if (keep && !close && !modal) modal = std::move(open);
      forget_dialog_secrets(before, modal);
    }
    if (dialog_repaint_after) {
      frame.request_repaint_after(*dialog_repaint_after);
      dialog_repaint_after.reset();
    }

    if (notice && !notice_visible(notice->set_at, now())) notice.reset();
    draw_status_notice(frame.screen_width);

    track_layout(node);

    // Built after track_layout, so a change first seen in this frame already counts as a pending
    // save. The frame keeps the shortest delay requested: a slide's 0 ms beats the idle 15 s.
    RepaintInputs inputs;
    inputs.save_pending = layout_changed_at.has_value() || !view.pending_drafts.empty();
    if (notice) inputs.notice_set_at = notice->set_at;
    inputs.busy = node.broadcasting() || node.join_pending() || !node.notices().empty();
    // A page sliding in and a selection the next pass applies need the next frame now.
    if (slide || pending_select_pane != kNoPane) frame.request_repaint();
    frame.request_repaint_after(repaint_delay(inputs, now()));
  });
}

// The profile switch happens out here because replacing the App inside update would destroy the
// object whose method is running, while the client's state is still in use.
void update_app(std::unique_ptr<App>& app, FrameContext& frame) {
  app->update(frame);

  if (auto requested = std::move(app->pending_profile_switch)) {
    // The moved-from optional is still engaged; without the reset a failed switch would be tried
    // again on every frame.
    app->pending_profile_switch.reset();
    // The new profile opens before the old one closes, so that a failure leaves the user in
    // the profile they were in.
    auto opened = App::open_profile(app->services_, app->data_folder, *requested, app->mobile,
                                    app->mailbox_url);
    if (!opened) {
      app->notify_owned(std::move(opened.error().message));
    } else if (Status selected = select_profile(app->data_folder, *requested); !selected) {
      // Closes the newly opened profile at once, as the user stays in the current one.
      opened->reset();
      app->notify_owned(std::move(selected.error().message));
    } else {
      // Destroys the old App. The notice and the unpark below therefore go to the new one.
      app = std::move(*opened);
      frame.forget_widget_state = true;
      app->notify("Profile opened");
      frame.request_repaint();
    }
  }

  app->client().unpark();
}

}  // namespace qv
