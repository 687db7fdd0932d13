// A stream between two programs over QUIC on loopback: one goes live with the test pattern,
// the other picks it from the stream rows of its Streams pane and gets real frames in its video
// texture; the broadcaster counts the viewer with its target; a lower quality brings smaller
// frames; stopping lets the texture go.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "imgui.h"
#include "ui/app_fixture.h"
#include "ui/panels/stream_viewer.h"
#include "ui/style/fonts.h"

namespace qv::test {
namespace {

using std::chrono::milliseconds;

class StreamViewerFlowTest : public AppFixture {
 protected:
  void SetUp() override {
    real_network_ = true;
    ASSERT_TRUE(register_fonts(*ImGui::GetIO().Fonts));
    // The broadcaster: a second program whose worker runs on its own; it draws no frames.
    const std::filesystem::path other = dir_.path() / "broadcaster";
    auto broadcaster = App::open_profile(services(), other, other, false, std::string(kHarnessMailbox));
    ASSERT_TRUE(broadcaster) << broadcaster.error().message;
    broadcaster_ = std::move(*broadcaster);
    std::string code;
    broadcaster_->client().with_state([&](ClientState& state) {
      Node& node = *state.node;
      auto created = node.create_server_with_new_key("Crew", 1);
      ASSERT_TRUE(created) << created.error().message;
      server_ = *created;
      for (const ChannelRecord& record : node.servers().at(server_).policy.channels) {
        if (record.channel.kind == ChannelKind::Voice) lounge_ = record.channel.id;
      }
      ASSERT_TRUE(node.create_invite(server_, 5, 1));
      code = node.last_created_invite()->code;
    });
    ASSERT_NE(lounge_, 0u);

    auto viewer = App::open_profile(services(), data(), data(), false, std::string(kHarnessMailbox));
    ASSERT_TRUE(viewer) << viewer.error().message;
    app_ = std::move(*viewer);
    frame();
    with_node([&](Node& node) { ASSERT_TRUE(node.join_with_invite(code)); });
    ASSERT_TRUE(frames_until([&] { return app_->open_server == server_; }));
  }

  void TearDown() override { broadcaster_.reset(); }

  bool frames_until(const std::function<bool()>& done, int seconds = 20) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      broadcaster_->client().unpark();
      frame();
      std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
  }
  template <class F>
  decltype(auto) with_broadcaster(F&& f) {
    return broadcaster_->client().with_state([&](ClientState& state) -> decltype(auto) {
      return f(*state.node);
    });
  }
  std::vector<std::uint8_t> viewer_levels() {
    return with_broadcaster([](Node& node) {
      std::vector<std::uint8_t> levels;
      for (const auto& [key, level] : node.stream_viewers()) levels.push_back(level);
      return levels;
    });
  }

  std::unique_ptr<App> broadcaster_;
  std::uint64_t server_ = 0;
  std::uint64_t lounge_ = 0;
};

TEST_F(StreamViewerFlowTest, AWatchedTestPatternFillsTheTextureAndStopsCleanly) {
  ASSERT_TRUE(broadcaster_->client().go_live(server_, lounge_, "Pattern", CaptureKind::TestPattern,
                                             0, 0));
  // The stream row appears in the viewer's Streams pane (wide layout, top right).
  ASSERT_TRUE(frames_until([&] {
    return with_node([&](Node& node) {
      const ServerState& server = node.servers().at(server_);
      return !live_streamers(server).empty();
    });
  }));
  ASSERT_TRUE(app_->layout.shown[kStreamsPane]);
  ASSERT_EQ(app_->maximized_pane, kNoPane);
  // The pane's body starts below its 52-point top bar; the first row lies 12 + 8 points into it.
  const float x = 1176, y = 72 + 52 + 12 + 8 + 33;
  ASSERT_TRUE(frames_until([&] {
    if (!with_node([](Node& node) { return node.watching() || node.streams().pending_watch(); })) {
      click(x, y);
    }
    return with_node([](Node& node) { return node.watching(); });
  }));
  ASSERT_TRUE(frames_until([&] { return app_->watched_video != 0; }));
  // The pattern's own 16:9 size (the encoder never scales up), in the texture the panel draws.
  EXPECT_GE(app_->watched_video_width, 640);
  EXPECT_EQ(app_->watched_video_width * 9, app_->watched_video_height * 16);
  EXPECT_EQ(textures_.sizes.at("video"),
            (std::pair<int, int>{app_->watched_video_width, app_->watched_video_height}));

  ASSERT_TRUE(frames_until([&] { return viewer_levels().size() == 1; }));
  EXPECT_EQ(viewer_label(viewer_levels(), 400), "1 viewer  \u00B7  1.80 Mbps target");

  // A lower quality: smaller frames come, and the texture is made again at their size.
  with_node([&](Node& node) {
    const PublicKey streamer = node.streams().watched()->streamer;
    ASSERT_TRUE(node.watch_stream(server_, streamer, 2));
  });
  ASSERT_TRUE(frames_until([&] { return app_->watched_video_width == 426; }));
  EXPECT_EQ(app_->watched_video_height, 240);
  ASSERT_TRUE(frames_until([&] {
    const auto levels = viewer_levels();
    return levels.size() == 1 && levels[0] == 2;
  }));
  EXPECT_EQ(viewer_label(viewer_levels(), 400), "1 viewer  \u00B7  175 kbps target");

  // Full screen in the compact layout: a double click zooms to 2 and a long drag pans only as
  // far as the image overhangs the 390-point-wide area.
  app_->compact_pane = kStreamsPane;
  app_->full_screen = true;
  const auto compact_frame = [&] { frame(390, 844); };
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(195, 500);
  for (int i = 0; i < 3; ++i) compact_frame();
  ASSERT_TRUE(app_->compact && app_->full_screen);
  EXPECT_EQ(app_->full_screen_view.frame_width, app_->watched_video_width);
  for (int press = 0; press < 2; ++press) {
    io.MouseDown[0] = true;
    compact_frame();
    io.MouseDown[0] = false;
    compact_frame();
  }
  EXPECT_FLOAT_EQ(app_->full_screen_view.zoom, 2);
  io.MousePos = ImVec2(20, 500);
  compact_frame();
  io.MouseDown[0] = true;
  for (int step = 0; step < 10; ++step) {
    io.MousePos.x += 35;
    compact_frame();
  }
  io.MouseDown[0] = false;
  compact_frame();
  EXPECT_FLOAT_EQ(app_->full_screen_view.pan_x, (2 * 390.0f - 390.0f) / 2);
  EXPECT_LE(app_->full_screen_view.zoom, 4);
  app_->full_screen = false;
  io.MousePos = ImVec2(0, 0);
  for (int i = 0; i < 3; ++i) frame();

  // The quality button, left of "Stop" on the same row, opens "Playback quality" for the
  // watched stream's streamer.
  click(1100, 72 + 52 + 12 + 172 + 18);
  ASSERT_TRUE(app_->modal);
  EXPECT_EQ(app_->modal->kind, ModalKind::PlaybackQuality);
  const auto* quality = std::get_if<PlaybackQualityForm>(&app_->modal->value);
  ASSERT_NE(quality, nullptr);
  EXPECT_EQ(quality->streamer,
            with_node([](Node& node) { return node.streams().watched()->streamer; }));
  app_->modal.reset();
  for (int i = 0; i < 3; ++i) frame();

  // "Stop": the control row's rightmost 75 points, right under the video area (the pane's
  // body is 264 points tall and about 306 wide inside its inset, so the area is 172 tall).
  click(1290, 72 + 52 + 12 + 172 + 18);
  EXPECT_FALSE(with_node([](Node& node) { return node.watching(); }));
  ASSERT_TRUE(frames_until([&] { return app_->watched_video == 0; }));
  ASSERT_TRUE(frames_until([&] { return viewer_levels().empty(); }));
}

}  // namespace
}  // namespace qv::test
