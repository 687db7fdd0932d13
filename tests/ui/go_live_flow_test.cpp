// Going live from the "Go live" dialog reaches another device over QUIC on loopback: the other
// side sees the stream in the server, watches it and receives its frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "support/test_device.h"
#include "ui/actions_dialog_fixture.h"
#include "ui/panels/stream_viewer.h"
#include "ui/style/fonts.h"

namespace qv::test {
namespace {

class GoLiveFlowTest : public DialogDriver {
 protected:
  void SetUp() override {
    real_network_ = true;
    ASSERT_TRUE(register_fonts(*ImGui::GetIO().Fonts));
    auto owner = TestDevice::open();
    ASSERT_TRUE(owner) << owner.error().message;
    owner_ = std::move(*owner);
    server_ = owner_->create_server("Crew");
    for (const ChannelRecord& record : owner_->node().servers().at(server_).policy.channels) {
      if (record.channel.kind == ChannelKind::Voice) lounge_ = record.channel.id;
    }
    ASSERT_NE(lounge_, 0u);
    ASSERT_TRUE(owner_->node().create_invite(server_, 5, 1));
    const std::string code = owner_->node().last_created_invite()->code;

    // The owner's harness mailbox, so that both sides agree on the server's policy.
    auto app = App::open_profile(services(), data(), data(), false, std::string(kHarnessMailbox));
    ASSERT_TRUE(app) << app.error().message;
    app_ = std::move(*app);
    tall_frame();
    with_node([&](Node& node) { ASSERT_TRUE(node.join_with_invite(code)); });
    ASSERT_TRUE(both_until([&] { return app_->open_server == server_; }));
  }

  // Frames of the program and steps of the owner until `done`, for at most `seconds`.
  bool both_until(const std::function<bool()>& done, int seconds = 20) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      owner_->step();
      tall_frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  std::unique_ptr<TestDevice> owner_;
  std::uint64_t server_ = 0;
  std::uint64_t lounge_ = 0;
};

TEST_F(GoLiveFlowTest, ABroadcastStartedInTheDialogIsWatchedByTheOtherDevice) {
  with_node([&](Node& node) { app_->open_go_live(node); });
  ASSERT_TRUE(app_->modal);
  ASSERT_EQ(app_->modal->kind, ModalKind::GoLive);
  tall_frame();
  auto& form = std::get<GoLiveForm>(app_->modal->value);
  // The machine's screens and cameras are not the test's; the test pattern stands in.
  form.sources = {{CaptureKind::TestPattern, 0, "Test pattern"}};
  form.title = "Hanging out";
  form.audience = lounge_;
  ASSERT_TRUE(click_button("Test pattern", 1512));
  ASSERT_TRUE(click_button("Start broadcast", 1766));
  ASSERT_FALSE(app_->modal) << notice();
  const PublicKey streamer = with_node([](Node& node) {
    EXPECT_TRUE(node.broadcasting());
    return node.device_public_key();
  });

  ASSERT_TRUE(both_until([&] {
    const auto live = live_streamers(owner_->node().servers().at(server_));
    return std::find(live.begin(), live.end(), streamer) != live.end();
  }));
  ASSERT_TRUE(owner_->node().watch_stream(server_, streamer, 2));
  ASSERT_TRUE(both_until([&] { return owner_->node().watching(); }));
  EXPECT_EQ(owner_->node().streams().watched()->channel, lounge_);
  std::size_t frames = 0;
  ASSERT_TRUE(both_until([&] {
    while (auto packet = owner_->node().take_received_video()) ++frames;
    return frames >= 3;
  }));
  app_->client().stop_live();
}

}  // namespace
}  // namespace qv::test
