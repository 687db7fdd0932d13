/*
 * Draws the bodies of four modals and carries out what the user clicks in them. show_action_dialog
 * picks the body by the modal's kind on each frame, and the body looks up the open server again,
 * reads permissions afresh and draws its rows. A quiet frame returns an empty DialogResult; a
 * finished action, or a server that is gone, returns one with the first flag set. Steps that can
 * fail go through QV_CHECK, so a failure leaves the body before that result is reached. What must
 * last between frames lives in the modal's value, the App or the node, never in the bodies.
 */
#include "ui/dialogs/actions/action_dialogs.h"

#include <algorithm>
#include <array>

#include "imgui.h"
#include "media/video/capture_sources.h"
#include "model/entry.h"
#include "model/permissions.h"
#include "store/settings.h"
#include "ui/chat/link_finder.h"
#include "ui/dialogs/actions/action_rules.h"
#include "ui/dialogs/link_dialog.h"
#include "ui/mod/app.h"
#include "ui/style/fonts.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/clipped_text.h"
#include "ui/widgets/colour.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/painting.h"
#include "ui/widgets/row_builders.h"

namespace qv {

namespace wc = widget_colour;

namespace {

constexpr std::uint16_t kIconVolume = 2443;  // volume-2
constexpr std::uint16_t kIconCheck = 459;    // check
constexpr std::uint16_t kIconPlus = 1734;    // plus
constexpr std::uint16_t kIconRadio = 1766;   // radio
constexpr std::uint16_t kIconMonitorPlay = 1512;
constexpr std::uint16_t kIconReply = 1810;
constexpr std::uint16_t kIconCopy = 706;
constexpr std::uint16_t kIconLink = 1333;
constexpr std::uint16_t kIconPin = 1714;
constexpr std::uint16_t kIconPencil = 1664;
constexpr std::uint16_t kIconTrash = 2320;
constexpr std::size_t kStreamTitleLimit = 80;

std::uint16_t source_icon(CaptureKind kind) {
  switch (kind) {
    case CaptureKind::Screen: return 1502;  // monitor
    case CaptureKind::Window: return 59;    // app-window
    case CaptureKind::Camera: return 393;   // camera
    case CaptureKind::TestPattern: return kIconMonitorPlay;
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers that
  // check enum switches can point out a kind added later.
  return kIconMonitorPlay;
}

// The pointer leads into the node's own server map, so use it within the frame and do not store
// it. Null means the open server is not in the map; the bodies end their dialog then.
const ServerState* open_server_state(App& app, Node& node) {
  const auto found = node.servers().find(app.open_server);
  return found == node.servers().end() ? nullptr : &found->second;
}

DialogOutcome voice_channels_body(App& app, ClientState& state) {
  Node& node = *state.node;
  const ServerState* server = open_server_state(app, node);
  if (server == nullptr) return DialogResult{true, false};
  std::optional<std::uint64_t> seat;
  // A seat in another server is left out, so the rows mark and count this device only for a voice
  // channel of the open server.
  if (node.voice() && node.voice()->server == app.open_server) seat = node.voice()->channel;
  const auto rows = voice_channel_rows(*server, node.device_public_key(), seat, node.clock());
  for (const VoiceChannelRow& row : rows) {
    if (nav_row_button(row.label, row.joined ? kIconCheck : kIconVolume, wc::kSuccess)) {
      app.layout.voice_channel = row.channel;
      // Clicking the channel already joined only brings its pane forward; joining again is
      // skipped.
      if (!row.joined) app.join_voice(node, row.channel);
      app.focus_pane(kVoicePane);
      return DialogResult{true, false};
    }
  }
  if (rows.empty()) muted_paragraph("There are no voice channels available to join.");
  // Independent of the rows above: someone who may manage channels gets the button even when the
  // list is empty.
  if (server->policy.policy.has_server_permission(node.device_public_key(), MANAGE_CHANNELS)) {
    if (main_button(kIconPlus, "Create voice channel")) {
      // Replaces the open modal with the channel settings. The function then falls through to the
      // empty result rather than the finishing one, because app.modal already holds the next
      // dialog.
      app.modal = Modal{ModalKind::ChannelSettings, new_voice_channel(server->policy, app.random()),
                        false};
    }
  }
  return DialogResult{};
}

// A drop-down of (value, label) options whose preview is the chosen label or "Choose…".
template <class Value>
void drop_down(const char* id, const std::vector<std::pair<Value, std::string>>& options,
               std::optional<Value>& chosen) {
  // A chosen value that is not among the options, for instance a channel that has since left the
  // list, also shows "Choose…", yet chosen keeps it until another option is picked.
  std::string preview = "Choose\u2026";
  for (const auto& [value, label] : options) {
    if (chosen == value) preview = label;
  }
  ImGui::SetNextItemWidth(-1);
  // ImGui wants EndCombo only when BeginCombo returned true, so the call stays inside this block.
  if (ImGui::BeginCombo(id, preview.c_str())) {
    for (const auto& [value, label] : options) {
      if (ImGui::Selectable(label.c_str(), chosen == value)) chosen = value;
    }
    ImGui::EndCombo();
  }
}

DialogOutcome go_live_body(App& app, Modal& modal, ClientState& state) {
  Node& node = *state.node;
  // True on the first frame only, before the value holds a form. Later frames must keep the form,
  // or the title and choices typed so far would be lost.
  if (!std::holds_alternative<GoLiveForm>(modal.value)) {
    GoLiveForm form;
    auto limit = node.store().get_setting<VideoQuality>(setting_key::kUploadLimit);
    // The outer test covers a failed read and the inner one a setting never stored; in both cases
    // the form keeps its default level.
    if (limit && *limit) form.level = static_cast<std::uint8_t>(**limit);
    modal.value = std::move(form);
  }
  GoLiveForm& form = std::get<GoLiveForm>(modal.value);
  // Sources are listed once per form, even if the list comes back empty. form.chosen is an index
  // into this vector, so listing again could make it point at a different screen or window.
  if (!form.sources_listed) {
    form.sources = list_capture_sources();
    form.sources_listed = true;
  }
  const ServerState* server = open_server_state(app, node);
  if (server == nullptr) return DialogResult{true, false};

  labeled_text_field("Stream title", form.title, "Hanging out", kStreamTitleLimit);
  field_caption("Audience");
  // Rebuilt every frame from the current policy and clock, so a change in permissions shows while
  // the dialog is open.
  std::vector<std::pair<std::uint64_t, std::string>> audience;
  for (ChannelRow& row : collect_stream_audience(server->policy, node.device_public_key(),
                                                 node.clock())) {
    audience.emplace_back(row.channel, std::move(row.label));
  }
  drop_down("##audience", audience, form.audience);
  muted_paragraph("Only people with permission to watch in this channel will see your stream.");
  field_caption("Maximum quality per viewer");
  std::vector<std::pair<std::uint8_t, std::string>> qualities;
  for (QualityRow& row : collect_quality_labels()) {
    qualities.emplace_back(row.preset, std::move(row.label));
  }
  // drop_down works on an optional, while the form keeps a plain level. The copy starts filled and
  // drop_down never clears it, so the fallback of 0 does not come into play.
  std::optional<std::uint8_t> level = form.level;
  drop_down("##quality", qualities, level);
  form.level = level.value_or(0);
  field_caption("Share from");
  for (std::size_t i = 0; i < form.sources.size(); ++i) {
    // An empty optional equals no index, so nothing is marked until a source is clicked.
    const bool chosen = form.chosen == i;
    const std::uint16_t icon = chosen ? kIconCheck : source_icon(form.sources[i].kind);
    if (nav_row_button(form.sources[i].label, icon, chosen ? wc::kSuccess : wc::kLightViolet)) {
      form.chosen = i;
    }
  }
  muted_paragraph("Your device sends video directly to each viewer. Join a voice channel to share "
                  "your microphone.");
  if (shows_screen_warning(form.sources, form.chosen)) {
    muted_paragraph("Everything on the selected screen, including notifications, may be visible.");
  }
  if (node.broadcasting()) muted_paragraph("Starting this stream ends your current broadcast.");
  if (main_button(kIconRadio, "Start broadcast")) {
    // A refusal, such as no source selected, leaves here, so the finishing result below is
    // returned only once the broadcast has started.
    QV_CHECK(start_broadcast_from(app, form, state));
    return DialogResult{true, true};
  }
  return DialogResult{};
}

// The quality the streamer's current broadcast allows, HD when it tells none.
std::uint8_t streamer_limit(const ServerState& server, const PublicKey& streamer) {
  const auto presence = server.presences.find(streamer);
  if (presence == server.presences.end() || !presence->second.stream) return 0;
  return static_cast<std::uint8_t>(presence->second.stream->quality);
}

DialogOutcome playback_body(App& app, PlaybackQualityForm& form, ClientState& state) {
  Node& node = *state.node;
  const ServerState* server = open_server_state(app, node);
  if (server == nullptr) return DialogResult{true, false};
  const std::uint8_t limit = streamer_limit(*server, form.streamer);
  if (auto line = host_limit_line(limit)) muted_paragraph(*line);
  muted_paragraph("Choose the highest quality this device should request. Automatic mode reduces "
                  "data use if playback stalls, then tries to recover.");
  const bool adaptive = toggle_row("Adjust quality automatically", node.adaptive_video());
  // Runs only on a frame where the toggle differs from the node's value, not on each redraw.
  if (adaptive != node.adaptive_video()) QV_CHECK(node.set_adaptive_video(adaptive));
  // A higher number means lower quality, so the larger of the two is the stricter one. With HD (0)
  // chosen and a host limit of Mobile (1), the result is 1, and the Mobile row gets the check
  // although the saved choice stays HD.
  const std::uint8_t in_effect =
      std::max(static_cast<std::uint8_t>(app.playback_quality), limit);
  for (const std::uint8_t level : playback_levels(limit)) {
    const bool chosen = level == in_effect;
    if (nav_row_button(playback_row_label(level), chosen ? kIconCheck : kIconMonitorPlay,
                       chosen ? wc::kSuccess : wc::kMuted)) {
      QV_CHECK(choose_playback_level(app, form.streamer, level, node));
      return DialogResult{true, true};
    }
  }
  return DialogResult{};
}

void paint_message_card(std::string_view text) {
  const Box row = full_width_row(59);
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  fill_rounded_rect(draw, row, 9, wc::kFieldBackground);
  ImFont* font = font_medium(14);
  // Leaves 10 points on each side, matching the text's x offset. It must stay above zero because
  // ImGui takes a wrap width of 0 as no wrapping.
  const float wrap = std::max(row.width() - 20, 1.0f);
  const ImVec2 size =
      font->CalcTextSizeA(14, FLT_MAX, wrap, text.data(), text.data() + text.size());
  // Short text is centred: 39 high in the 59 row starts 10 down. Text taller than the row would
  // give a negative offset, so it starts at the top and the clip rectangle cuts off the rest.
  const float y = row.y0 + std::max((row.height() - size.y) / 2, 0.0f);
  draw.PushClipRect(ImVec2(row.x0, row.y0), ImVec2(row.x1, row.y1), true);
  draw.AddText(font, 14, ImVec2(row.x0 + 10, y), packed_rgba(wc::kCaption), text.data(),
               text.data() + text.size(), wrap);
  draw.PopClipRect();
}

DialogOutcome message_body(App& app, Post& post, ClientState& state) {
  Node& node = *state.node;
  const ServerState* server = open_server_state(app, node);
  // One null covers both a missing server and a channel that is no longer in its policy.
  const ChannelRecord* record =
      server == nullptr ? nullptr : server->policy.channel_record(post.channel_id);
  if (record == nullptr) return DialogResult{true, false};
  const PublicKey& self = node.device_public_key();
  // Worked out again each frame. The rows below test their flag before calling the button helper,
  // so an action that is not allowed is not drawn at all.
  const MessageActions actions =
      message_actions(server->policy.policy, record->channel, self, post, node.clock());
  const ChannelKey key{app.open_server, post.channel_id};

  if (actions.card) {
    field_caption(server->member_name(post.author));
    std::string_view shown = post.text;
    // A post without text is represented by its file's name, or by "File" when the name is empty.
    // Both are views that only need to last for the paint call.
    if (shown.empty() && post.file) shown = post.file->name.empty() ? "File" : post.file->name;
    paint_message_card(shown);
  }
  if (actions.react) {
    const Box row = full_width_row(34);
    const float cell = row.width() / static_cast<float>(REACTIONS.size());
    for (std::size_t i = 0; i < REACTIONS.size(); ++i) {
      ImGui::SetCursorScreenPos(ImVec2(row.x0 + cell * static_cast<float>(i), row.y0));
      // ImGui derives a button's identity from its label, so the index is pushed to keep the cells
      // distinct whatever their labels.
      ImGui::PushID(static_cast<int>(i));
      const bool clicked = ImGui::Button(std::string(REACTIONS[i]).c_str(),
                                         ImVec2(std::max(cell - 2, 1.0f), 32));
      // Popped before the click is handled, because that branch leaves the function and would
      // otherwise leave the ID stack unbalanced.
      ImGui::PopID();
      if (clicked) {
        // The reaction is sent as its index in REACTIONS, so the position in that array carries
        // the meaning, not the label.
        EntryBody::Reaction reaction{post.id, static_cast<std::uint8_t>(i), true};
        QV_CHECK(node.submit_post(app.open_server, post.channel_id, EntryBody{reaction}));
        return DialogResult{true, true};
      }
    }
    // The cells were placed by hand, so the cursor goes back to the row's lower left. The empty
    // Dummy submits an item there, which ImGui expects after a cursor move that may extend the
    // window.
    ImGui::SetCursorScreenPos(ImVec2(row.x0, row.y1));
    ImGui::Dummy(ImVec2(0, 0));
  }
  if (actions.reply && nav_row_button("Reply", kIconReply, wc::kLightViolet)) {
    app.view.reply_to = post.id;
    // Replying and editing exclude each other in the composer: this branch clears editing, and the
    // edit branch clears reply_to.
    app.view.editing.reset();
    app.view.focus_request = true;
    return DialogResult{true, false};
  }
  if (actions.copy && nav_row_button("Copy message", kIconCopy, wc::kLightViolet)) {
    copy_with_notice(app, post.text, "Message copied");
    return DialogResult{true, false};
  }
  for (const MessageLink& link : collect_message_links(post.text)) {
    const bool clicked = nav_row_button(
        link.join ? std::string("Review server invite") : "View link to " + link.label, kIconLink,
        wc::kLightViolet);
    if (clicked) {
      // The new modal may take the place of the one that holds post, so return at once and read
      // nothing of post after this assignment. The empty result leaves the new dialog in place.
      app.modal = link.join ? join_server_dialog(link.url)
                            : external_link_dialog(link.url, link.label);
      return DialogResult{};
    }
  }
  if (actions.pin &&
      nav_row_button(post.pinned ? "Unpin message" : "Pin message", kIconPin, wc::kLightViolet)) {
    EntryBody::Pin pin{post.id, !post.pinned};
    QV_CHECK(node.submit_post(app.open_server, post.channel_id, EntryBody{pin}));
    return DialogResult{true, true};
  }
  if (actions.edit && nav_row_button("Edit message", kIconPencil, wc::kLightViolet)) {
    // Only a message waiting in this same channel blocks the edit; those of other channels are
    // passed over.
    const bool send_waits =
        std::any_of(app.view.awaiting_receipt.begin(), app.view.awaiting_receipt.end(),
                    [&](const auto& waiting) { return waiting.second.channel == key; });
    // Must come before the draft is touched: a refusal then leaves the text already in the
    // composer intact.
    QV_CHECK(check_edit_allowed(send_waits, !app.view.draft(key).text.empty()));
    Draft& draft = app.view.composer_drafts[key];
    draft.text = post.text;
    // The post being edited is recorded in the draft and, below, in the view; keep the two in
    // step.
    draft.editing = post.id;
    draft.reply_to.reset();
    app.view.editing = post.id;
    app.view.reply_to.reset();
    app.view.focus_request = true;
    app.view.note_draft_changed(key, app.now());
    return DialogResult{true, false};
  }
  // Nothing is deleted here. The click opens a confirmation that carries the post and channel ids,
  // and the body still returns the empty result.
  if (actions.remove && nav_row_button("Delete message", kIconTrash, wc::kDanger)) {
    app.open_confirm("Remove this message from the conversation for everyone?",
                     ConfirmAction{ConfirmAction::DeletePost{post.id, post.channel_id}});
  }
  return DialogResult{};
}

}  // namespace

// Names the same kinds as the switch in show_action_dialog. Change both together: a kind listed
// only here would be claimed but draw nothing.
bool is_action_dialog(ModalKind kind) {
  return kind == ModalKind::VoiceChannels || kind == ModalKind::GoLive ||
         kind == ModalKind::PlaybackQuality || kind == ModalKind::Message;
}

Modal playback_quality_dialog(const PublicKey& streamer) {
  return Modal{ModalKind::PlaybackQuality, PlaybackQualityForm{streamer}, false};
}

Status start_broadcast_from(App& app, const GoLiveForm& form, ClientState& state) {
  // The bounds test matters as much as the empty one, since chosen is a bare index and the form
  // comes from the caller.
  if (!form.chosen || *form.chosen >= form.sources.size()) return fail("Select a source");
  const CaptureSource& source = form.sources[*form.chosen];
  // The level is stored only after this succeeds, so a refused start does not alter what
  // go_live_body preselects next time.
  QV_CHECK(go_live_locked(state, app.open_server, form.audience.value_or(0), form.title,
                          source.kind, source.id, form.level));
  (void)state.node->store().set_setting(setting_key::kUploadLimit,
                                        static_cast<VideoQuality>(form.level));
  app.focus_pane(3);
  return {};
}

Status choose_playback_level(App& app, const PublicKey& streamer, std::uint8_t level, Node& node) {
  // The stream is asked first; if that fails, neither the level in memory nor the saved one
  // changes. If only the saving fails, the caller gets that error while the stream and the level
  // in memory are already the new ones.
  QV_CHECK(node.watch_stream(app.open_server, streamer, level));
  app.playback_quality = static_cast<VideoQuality>(level);
  QV_CHECK(node.store().set_setting(setting_key::kQuality, app.playback_quality));
  return {};
}

DialogOutcome show_action_dialog(App& app, Modal& modal, ClientState& state) {
  switch (modal.kind) {
    case ModalKind::VoiceChannels:
      return voice_channels_body(app, state);
    case ModalKind::GoLive:
      // Gets the whole modal, not a form, because go_live_body creates the form itself on its
      // first frame.
      return go_live_body(app, modal, state);
    case ModalKind::PlaybackQuality:
      // Kind and value are separate fields, so a value of another type is possible; it draws
      // nothing and gives the empty result.
      if (auto* form = std::get_if<PlaybackQualityForm>(&modal.value)) {
        return playback_body(app, *form, state);
      }
      break;
    case ModalKind::Message:
      if (auto* post = std::get_if<Post>(&modal.value)) return message_body(app, *post, state);
      break;
    default:
      break;
  }
  return DialogResult{};
}

}  // namespace qv
