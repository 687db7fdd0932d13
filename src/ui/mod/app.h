// App: the application object of the window, one per open profile.
//
// The window calls update_app once per frame. The frame holds the client's lock while it
// brings the App up to date with the node, builds the interface and the open dialog, shows the
// status notice and saves what the user changed after a quiet period; it never holds the lock
// past building (the window renders and swaps afterwards). The views and dialogs read and write
// the App's fields directly and call the node under that lock, which is why the fields are
// public: they are the interface's shared state, not an encapsulated object's.
//
// Opening a profile (App::open_profile) starts its Client and reads the interface's saved state:
// the open server, its pane layout, the playback quality and every composer draft. Dropping the
// App saves the layout, the open server and the pending drafts, then stops the client.
//
// Files: app.cpp (opening, dropping), app_actions.cpp (the operations below),
// frame_update.cpp (update_app and App::update), refresh_view.cpp (the per-change caches),
// status_notice.cpp (the notice overlay).
//
// Thread-safety: interface thread only. Every method that takes a Node& runs with the client's
// lock held by the caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/client.h"
#include "model/setting_values.h"
#include "platform/local_time.h"
#include "platform/result.h"
#include "store/post_queries.h"
#include "ui/chat/chat_cache.h"
#include "ui/mod/frame_context.h"
#include "ui/mod/modal.h"
#include "ui/mod/pane_layout.h"
#include "ui/mod/view_state.h"
#include "ui/shell/video_tile.h"
#include "ui/style/images.h"

namespace qv {

struct StatusNotice {
  std::string text;
  Instant set_at{};
};

// The slide of the compact layout from one page to the next.
struct PaneSlide {
  Instant start{};
  std::uint8_t from = 0;
  int direction = 1;
};

// The first day of a month, in local time.
struct CalendarMonth {
  int year = 1970;
  unsigned month = 1;  // 1 to 12
  friend bool operator==(const CalendarMonth&, const CalendarMonth&) = default;
};

// The built-in pictures, as the renderer holds them.
struct BuiltinTextures {
  TextureId logo = 0;      // "quorveline"
  TextureId avatars = 0;   // "avatars", the 4 × 3 sheet
  TextureId greeting = 0;  // "twilight"
  TextureId tv = 0;        // "tv"
};

// What the frame read from the store, kept until the store's connection writes again.
struct StoreReadCache {
  std::int64_t total_changes = -1;  // -1: nothing read yet
  std::uint64_t server = 0;
  UnreadCounts unread;
  std::vector<Post> upcoming_events;
  // The open channel's unread count when it was last marked read.
  std::optional<std::pair<ChannelKey, std::uint64_t>> marked;
  // Which servers hold unread messages, for the servers rail.
  std::map<std::uint64_t, bool> unread_servers;
};

class App {
 public:
  // Registers the fonts and the theme, resolves the selected profile of `data_folder` and opens
  // it with the built-in mailbox service. Errors are those of the profile lookup or opening.
  static Result<std::unique_ptr<App>> create(AppServices services,
                                             const std::filesystem::path& data_folder,
                                             bool mobile);

  // Starts the profile's client and reads the interface state saved in it.
  static Result<std::unique_ptr<App>> open_profile(AppServices services,
                                                   const std::filesystem::path& data_folder,
                                                   const std::filesystem::path& profile_folder,
                                                   bool mobile, std::string mailbox_url);

  // Saves the layout, the open server and the pending drafts, then stops the client.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The frame up to the profile switch (update_app runs the rest). Takes the lock itself.
  void update(FrameContext& frame);

  // Reviews a join link: the "Add a server" dialog on its Join side, or the parse error as
  // the status notice.
  void open_invite(std::string link);

  // --- Actions (app_actions.cpp); the Node& ones run under the lock ---
  void notify(std::string_view text);
  void notify_owned(std::string text);
  void open_confirm(std::string message, ConfirmAction action);
  void select_server(std::uint64_t server, Node& node);
  void focus_pane(std::uint8_t pane);
  void persist_layout(Node& node);
  void save_draft(Node& node, bool forced);
  void join_voice(Node& node, std::uint64_t channel);
  // Opens "Go live" when some channel of the open server lets this device go live.
  void open_go_live(Node& node);
  // Opens "Invite friends" without a link, with 5 uses and 24 hours preselected: an invitation
  // made the last time it was open must not show in it again.
  void open_invite_friends(Node& node);
  void refresh_view(Node& node);

  Client& client() { return *client_; }
  Instant now() { return services_.clock->now(); }
  // The zone the views show times in.
  const LocalZone& zone() const { return services_.zone; }
  RandomSource& random() { return *services_.random; }
  TextureRegistry& texture_registry() { return *services_.textures; }
  // How a thread of the dialogs asks for a frame; may be empty.
  std::shared_ptr<RepaintHandle> repaint_handle() const { return services_.repaint; }
  // A dialog that polls asks for the next frame within `delay`.
  // The file chooser the dialogs' threads ask (zenity unless the services gave another).
  std::shared_ptr<FileDialog> file_dialog() const;
  void request_repaint_after(std::chrono::milliseconds delay) {
    if (!dialog_repaint_after || delay < *dialog_repaint_after) dialog_repaint_after = delay;
  }

  // --- Where the profile lives ---
  std::filesystem::path data_folder;
  std::filesystem::path profile_folder;
  std::string mailbox_url;
  std::optional<std::filesystem::path> pending_profile_switch;

  // --- The open server and its panes ---
  std::uint64_t open_server = 0;
  PaneLayout layout;
  std::optional<PaneLayout> last_saved_layout;  // what the layout was when last compared
  std::optional<Instant> layout_changed_at;
  bool mobile = false;
  bool compact = false;
  std::uint8_t compact_pane = kChatPane;
  std::uint8_t highlighted_pane = kNoPane;
  std::uint8_t maximized_pane = kNoPane;
  std::uint8_t focus_request_pane = kNoPane;
  std::optional<PaneSlide> slide;
  float drag_offset = 0;
  bool swipe_armed = false;
  std::pair<float, float> swipe_from{};
  bool full_screen = false;
  bool push_to_talk = false;
  std::uint64_t pending_select_server = 0;
  std::uint8_t pending_select_pane = kNoPane;

  // --- What the views show ---
  ViewState view;
  StoreReadCache store_reads;
  std::optional<Modal> modal;
  std::optional<StatusNotice> notice;
  VideoQuality playback_quality = VideoQuality::Hd;
  CalendarMonth calendar_month;
  std::optional<LocalDate> calendar_day;  // the calendar's selected day
  std::vector<std::optional<LocalDate>> calendar_dates;  // the calendar's scratch, per frame
  BuiltinTextures textures;
  TextureId watched_video = 0;
  TextureId own_preview = 0;
  // The video textures' sizes and the pictures they hold (update_video_texture).
  int watched_video_width = 0, watched_video_height = 0;
  int own_preview_width = 0, own_preview_height = 0;
  std::uint64_t watched_video_serial = 0, own_preview_serial = 0;
  RgbaImage video_scratch;
  VideoView full_screen_view;  // the full-screen tile's zoom and pan
  // A server creation that failed while the node had none, not tried again until the node has
  // had a server (it is retried once per empty state, not on every frame).
  bool starter_server_failed = false;
  std::optional<std::chrono::milliseconds> dialog_repaint_after;
  // What the text channel view read for the page on screen, and its file dialog.
  ChatCache chat_cache;
  // The first file dropped on the window this frame, for the composer.
  std::optional<std::filesystem::path> dropped_file;

 private:
  friend void update_app(std::unique_ptr<App>& app, FrameContext& frame);
  App(AppServices services, std::unique_ptr<Client> client);

  void drain_channel_activity(Node& node);
  void apply_pending_selection(Node& node);
  void handle_shortcuts(Node& node);
  void draw_status_notice(float screen_width);
  void track_layout(Node& node);
  void upload_textures();
  std::int64_t read_marker_now();

  AppServices services_;
  std::unique_ptr<Client> client_;
};

// One frame: App::update, then the profile switch the frame asked for (the new App is built
// before the old one goes), then the worker's wake-up.
void update_app(std::unique_ptr<App>& app, FrameContext& frame);

// The first visible text channel of the server, by position: what a server opens without a
// saved channel.
std::optional<std::uint64_t> first_text_channel(const ServerState& server, const PublicKey& self,
                                                Clock& clock);

}  // namespace qv
