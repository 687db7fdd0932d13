// The operations of the App that the shell, the views and the dialogs call.
#include <algorithm>

#include "model/invite.h"
#include "store/drafts.h"
#include "store/settings.h"
#include "ui/mod/app.h"
#include "ui/mod/frame_rules.h"
#include "ui/system/process.h"

namespace qv {

namespace {

// The channels of a server in the order the lists show them.
std::vector<std::uint64_t> channel_order(const ServerState& server) {
  std::vector<std::uint64_t> order;
  order.reserve(server.policy.channels.size());
  for (const ChannelRecord& record : server.policy.channels) order.push_back(record.channel.id);
  return order;
}

}  // namespace

// Copies the text, so the caller's view need not outlive the call.
void App::notify(std::string_view text) { notify_owned(std::string(text)); }

// There is one notice slot: a new text replaces the one showing and starts a fresh five seconds
// from now().
void App::notify_owned(std::string text) { notice = StatusNotice{std::move(text), now()}; }

void App::open_confirm(std::string message, ConfirmAction action) {
  modal = Modal{ModalKind::PleaseConfirm, ConfirmModal{std::move(message), std::move(action)}, false};
}

// The link is parsed here only to reject a bad one with a notice instead of a dialog. The parsed
// result is dropped, and the dialog gets the original text, which is why the link is moved only
// after the check.
void App::open_invite(std::string link) {
  auto parsed = parse_invite(link, *services_.clock);
  if (!parsed) {
    notify_owned(std::move(parsed.error().message));
    return;
  }
  modal = join_server_dialog(std::move(link));
}

// Switches the open server: the old layout is saved, the stored one loaded, and the lists rebuilt
// for the new server. The old layout must be saved first because persist_layout writes under
// open_server's key.
void App::select_server(std::uint64_t server, Node& node) {
  if (server != open_server) {
    // Save what belongs to the server being left before its layout is replaced.
    persist_layout(node);
    open_server = server;
    // Two levels of absence: a failed read gives a notice, a server with no stored layout does
    // not. Both start from a default PaneLayout.
    auto stored = node.store().get_setting<PaneLayout>(layout_setting_key(server));
    if (!stored) notify_owned(std::move(stored.error().message));
    layout = stored && *stored ? **stored : PaneLayout{};
    // Makes the loaded layout the baseline, so that track_layout does not take the switch itself
    // for a change by the user.
    last_saved_layout = layout;
    layout_changed_at.reset();
    compact_pane = layout.compact_pane;
    highlighted_pane = kNoPane;
    maximized_pane = kNoPane;
    full_screen = false;
    slide.reset();
    const auto state = node.servers().find(server);
    view.rebuild_lists(server,
                       state != node.servers().end() ? channel_order(state->second)
                                                     : std::vector<std::uint64_t>{},
                       read_marker_now(), now());
    // A dialog belongs to the server it was opened on. A confirmation left open would run its
    // action on the newly opened server.
    modal.reset();
  }
  // Runs for a server that was already open too. After a switch this is what stores the new server
  // as the active one.
  persist_layout(node);
}

// In compact mode the one visible pane changes, sliding by index: from pane 1 to 3 the direction
// is 1, from 3 to 1 it is -1. Otherwise the pane is shown and asked to take focus, and a different
// maximized or highlighted pane gives way, as it could hide this one.
void App::focus_pane(std::uint8_t pane) {
  if (pane >= kPaneCount) return;
  if (compact) {
    if (pane != compact_pane) {
      slide = PaneSlide{now(), compact_pane, pane > compact_pane ? 1 : -1};
      compact_pane = pane;
    }
  } else {
    layout.shown[pane] = true;
    if (maximized_pane != pane) maximized_pane = kNoPane;
    if (highlighted_pane != pane) highlighted_pane = kNoPane;
    focus_request_pane = pane;
  }
  layout.compact_pane = pane;
}

void App::persist_layout(Node& node) {
  save_draft(node, true);
  // Cleared before the write, so that a failing store gives one notice and not one on every frame
  // from track_layout.
  layout_changed_at.reset();
  // The open server may be gone or not chosen yet. Drafts were saved above regardless, but a
  // layout needs an existing server.
  if (node.servers().count(open_server) == 0) return;
  Status written = node.store().set_setting(layout_setting_key(open_server), layout);
  if (written) written = node.store().set_setting(setting_key::kActive, open_server);
  if (!written) {
    notify_owned(std::move(written.error().message));
    return;
  }
  last_saved_layout = layout;
}

void App::save_draft(Node& node, bool forced) {
  view.leave_channel(read_marker_now(), now());
  if (view.pending_drafts.empty()) return;
  // Unforced saves wait until 250 ms have passed since pending_since; forced ones, from
  // persist_layout, skip the wait.
  if (!forced && view.pending_since && now() - *view.pending_since < kSaveQuietPeriod) return;
  for (const ChannelKey& key : view.pending_drafts) {
    Status saved = qv::save_draft(node.store(), key.first, key.second, view.draft(key));
    if (!saved) {
      notify_owned("Could not save your draft. " + saved.error().message);
      break;
    }
  }
  view.pending_drafts.clear();
  view.pending_since.reset();
}

// Acts as a toggle: choosing the channel the user already sits in leaves voice. Both server and
// channel must match, so the same channel id on another server counts as a join.
void App::join_voice(Node& node, std::uint64_t channel) {
  const VoiceSeat seat{open_server, channel};
  if (node.voice() == seat) {
    Status left = node.join_voice(std::nullopt);
    if (!left) notify_owned(std::move(left.error().message));
    push_to_talk = false;
    return;
  }
  Status joined = node.join_voice(seat);
  if (!joined) {
    notify_owned(std::move(joined.error().message));
    return;
  }
  // Set only after the join succeeded, so a refused join leaves the layout on its earlier channel.
  layout.voice_channel = channel;
  if (compact) {
    focus_pane(kVoicePane);
  } else {
    highlighted_pane = kVoicePane;
  }
}

void App::open_go_live(Node& node) {
  const auto state = node.servers().find(open_server);
  // One channel where this device may stream is enough. A missing server or one without channels
  // counts as not granted.
  const bool granted =
      state != node.servers().end() &&
      std::any_of(state->second.policy.channels.begin(), state->second.policy.channels.end(),
                  [&](const ChannelRecord& record) {
                    return state->second.policy.policy.can(node.device_public_key(),
                                                           record.channel, GO_LIVE, node.clock());
                  });
  if (!granted) {
    notify("You can\u2019t stream in this server");
    return;
  }
  // The capture sources and the upload limit are the "Go live" dialog's to read when it is
  // drawn.
  modal = plain_modal(ModalKind::GoLive);
}

void App::open_invite_friends(Node& node) {
  // Cleared before the dialog opens, so that it does not start with an invitation created earlier.
  node.clear_last_created_invite();
  modal = plain_modal(ModalKind::InviteFriends);
}

std::shared_ptr<FileDialog> App::file_dialog() const {
  if (services_.file_dialog) return services_.file_dialog;
  return std::make_shared<ZenityFileDialog>(
      [](const std::vector<std::string>& arguments) { return run_process(arguments); });
}

}  // namespace qv
