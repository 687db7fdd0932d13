#include "ui/mod/app.h"

#include <ctime>

#include "imgui.h"
#include "startup/default_mailbox.h"
#include "store/drafts.h"
#include "store/profile_folders.h"
#include "store/settings.h"
#include "ui/style/embedded.h"
#include "ui/style/fonts.h"
#include "ui/style/theme.h"

namespace qv {

namespace {

// A stored interface setting that no longer decodes (written by another version, say) must
// not keep the user out of the profile: its default stands and the user hears why. A database
// failure is another matter and ends the opening.
template <class T>
Result<std::optional<T>> read_interface_setting(Node& node, std::string_view key) {
  auto stored = node.store().get_setting<T>(key);
  if (stored) return stored;
  if (stored.error().code == ErrorCode::Local) return tl::unexpected(std::move(stored.error()));
  node.notices().push_owned(std::move(stored.error().message));
  return std::optional<T>();
}

CalendarMonth current_month(std::int64_t now_ms, const LocalZone& zone) {
  const LocalDate today = zone.local_at(now_ms).value_or(LocalDateTime{}).date;
  return CalendarMonth{today.year, today.month};
}

}  // namespace

std::optional<std::uint64_t> first_text_channel(const ServerState& server, const PublicKey& self,
                                                Clock& clock) {
  // The records are kept by position, then id: the first one this device may view is the one
  // the channel list shows on top.
  for (const ChannelRecord& record : server.policy.channels) {
    if (record.channel.kind != ChannelKind::Text) continue;
    if (server.policy.policy.can(self, record.channel, VIEW_CHANNELS, clock)) return record.channel.id;
  }
  return std::nullopt;
}

App::App(AppServices services, std::unique_ptr<Client> client)
    : services_(std::move(services)), client_(std::move(client)) {}

Result<std::unique_ptr<App>> App::create(AppServices services,
                                         const std::filesystem::path& data_folder, bool mobile) {
  ImGuiIO& io = ImGui::GetIO();
  QV_TRY(const FontSet* fonts, register_fonts(*io.Fonts));
  io.FontDefault = fonts->body();
  // The text cursor stays lit: a blinking cursor needs a frame every half second, which an
  // idle window otherwise does not draw.
  io.ConfigInputTextCursorBlink = false;
  apply_theme(ImGui::GetStyle());

  QV_TRY(const std::filesystem::path profile_folder, read_selected_profile(data_folder));
  return open_profile(std::move(services), data_folder, profile_folder, mobile,
                      std::string(kDefaultMailboxUrl));
}

Result<std::unique_ptr<App>> App::open_profile(AppServices services,
                                               const std::filesystem::path& data_folder,
                                               const std::filesystem::path& profile_folder,
                                               bool mobile, std::string mailbox_url) {
  NodeEnvironment environment{*services.clock, *services.random};
  environment.start_transport = services.start_transport;
  QV_TRY(std::unique_ptr<Client> client,
         Client::start(profile_folder, mailbox_url, std::move(environment), services.repaint,
                       services.audio_hosts ? services.audio_hosts : portaudio_hosts()));

  std::unique_ptr<App> app(new App(std::move(services), std::move(client)));
  app->data_folder = data_folder;
  app->profile_folder = profile_folder;
  app->mailbox_url = std::move(mailbox_url);
  app->mobile = mobile;
  app->compact = mobile;

  QV_CHECK(app->client_->with_state([&](ClientState& state) -> Status {
    Node& node = *state.node;
    QV_TRY(const auto active, read_interface_setting<std::uint64_t>(node, setting_key::kActive));
    if (active && node.servers().count(*active) != 0) {
      app->open_server = *active;
    } else if (!node.servers().empty()) {
      app->open_server = node.servers().begin()->first;
    }
    QV_TRY(const auto saved_layout,
           read_interface_setting<PaneLayout>(node, layout_setting_key(app->open_server)));
    app->layout = saved_layout.value_or(PaneLayout{});
    app->compact_pane = app->layout.compact_pane;
    app->last_saved_layout = app->layout;
    QV_TRY(const auto quality, read_interface_setting<VideoQuality>(node, setting_key::kQuality));
    app->playback_quality = quality.value_or(mobile ? VideoQuality::Mobile : VideoQuality::Hd);
    QV_TRY(app->view.composer_drafts, drafts(node.store()));
    app->calendar_month = current_month(app->services_.clock->now_ms(), app->services_.zone);
    return {};
  }));
  app->upload_textures();
  return app;
}

void App::upload_textures() {
  TextureRegistry& registry = *services_.textures;
  textures.logo = load_builtin_image(registry, "quorveline", embedded::image_quorveline());
  textures.avatars = load_builtin_image(registry, "avatars", embedded::image_avatars());
  textures.greeting = load_builtin_image(registry, "twilight", embedded::image_twilight());
  textures.tv = load_builtin_image(registry, "tv", embedded::image_tv());
}

App::~App() {
  // Files still being shared finish first: their threads take the lock and use the client.
  chat_cache.shares.join();
  client_->with_state([&](ClientState& state) {
    if (state.node) persist_layout(*state.node);
  });
  client_->close();
  TextureRegistry& registry = *services_.textures;
  for (TextureId texture :
       {textures.logo, textures.avatars, textures.greeting, textures.tv, watched_video, own_preview}) {
    registry.release(texture);
  }
}

std::int64_t App::read_marker_now() { return services_.clock->now_ms(); }

}  // namespace qv
