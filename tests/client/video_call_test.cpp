// A broadcast between two real devices over QUIC on loopback, with the client's video media on
// both: the owner goes live with the test pattern on its video thread, the member watches, and
// decoded pictures of the level's size come out on the member's side. The test stands in for
// both workers, running each tick's steps in the worker's order.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "client/client.h"
#include "client/video_media.h"
#include "media/video/capture_sources.h"
#include "media/video/video_worker.h"
#include "support/test_device.h"

namespace qv::test {
namespace {

struct Desk {
  std::unique_ptr<TestDevice> device;
  ClientState state;
  std::unique_ptr<ClientMedia> media;

  void tick() {
    Node& node = device->node();
    node.step();
    media->tick(node, node.clock().now());
    media->open_devices();
    media->decode_received_video();
    media->publish_decoded_video(node);
  }
};

class VideoCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (Desk* desk : {&owner_, &member_}) {
      auto opened = TestDevice::open();
      ASSERT_TRUE(opened) << opened.error().message;
      desk->device = std::move(*opened);
      desk->media = std::make_unique<ClientMedia>(std::make_unique<NullMediaEngine>(),
                                                  desk->state, system_clock());
    }
    server_ = owner_.device->create_server("Crew");
    owner_.device->admit(*member_.device, server_);
    member_.device->dial(*owner_.device, server_);
    ASSERT_TRUE(ticks_until([&] {
      return owner_.device->linked_to(*member_.device, server_) &&
             member_.device->linked_to(*owner_.device, server_);
    }));
    // The owner's own dial may have crossed the test's: the broadcast must run on the one link
    // that stays, so wait until the two ends are down to it.
    const auto crossed_by = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    ASSERT_TRUE(ticks_until([&] {
      return std::chrono::steady_clock::now() > crossed_by &&
             owner_.device->links_to(*member_.device, server_) == 1 &&
             member_.device->links_to(*owner_.device, server_) == 1;
    }));
    for (const ChannelRecord& record :
         owner_.device->node().servers().at(server_).policy.channels) {
      if (record.channel.kind == ChannelKind::Voice) lounge_ = record.channel.id;
    }
  }

  bool ticks_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      owner_.tick();
      member_.tick();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    return false;
  }

  // Goes live as Client::go_live does, with `open` as the capture sources, and waits until the
  // member sees the stream unless `until_seen` is false (a source that fails may end the
  // broadcast before its presence ever reaches the member).
  void go_live(std::uint8_t level, SourceOpener open, bool until_seen = true) {
    Node& node = owner_.device->node();
    auto stream = node.start_broadcast(server_, lounge_, "Pattern", level);
    ASSERT_TRUE(stream) << stream.error().message;
    auto worker =
        start_video_worker(CaptureKind::TestPattern, 0, *stream, system_clock(), std::move(open));
    ASSERT_TRUE(worker) << worker.error().message;
    owner_.state.video_worker = std::move(*worker);
    if (!until_seen) return;
    ASSERT_TRUE(ticks_until([&] {
      const auto& presences = member_.device->node().servers().at(server_).presences;
      const auto found = presences.find(owner_.device->key());
      return found != presences.end() && found->second.stream;
    }));
  }

  Desk owner_;
  Desk member_;
  std::uint64_t server_ = 0;
  std::uint64_t lounge_ = 0;
};

TEST_F(VideoCallTest, TheTestPatternArrivesDecodedAtTheWatchedLevel) {
  go_live(0, open_capture_source);
  ASSERT_TRUE(member_.device->node().watch_stream(server_, owner_.device->key(), 1));
  ASSERT_TRUE(ticks_until([&] { return member_.state.video_frame.has_value(); }));
  EXPECT_EQ(member_.state.video_frame->width, 640u);  // 960 × 540 fitted to 640 × 360
  EXPECT_EQ(member_.state.video_frame->height, 360u);
  EXPECT_TRUE(owner_.state.video_preview.has_value());
  EXPECT_EQ(owner_.state.video_worker->controls().slot_mask.load(), 0x02);

  // Switching the level: pictures of the new size follow.
  member_.device->node().stop_watching();
  ASSERT_TRUE(member_.device->node().watch_stream(server_, owner_.device->key(), 2));
  ASSERT_TRUE(ticks_until([&] {
    return member_.state.video_frame && member_.state.video_frame->width == 426;
  }));
  EXPECT_EQ(member_.state.video_frame->height, 240u);

  // Ending the broadcast drops the capture thread and the member's picture.
  owner_.device->node().end_broadcast();
  ASSERT_TRUE(ticks_until([&] {
    return !owner_.state.video_worker && !member_.device->node().watching() &&
           !member_.state.video_frame;
  }));
}

TEST_F(VideoCallTest, ACaptureErrorEndsTheBroadcastWithItsNotice) {
  go_live(
      0,
      [](CaptureKind, std::uint32_t) -> Result<std::unique_ptr<FrameSource>> {
        return fail("Window closed");
      },
      false);
  std::optional<std::string> notice;
  ASSERT_TRUE(ticks_until([&] {
    if (!notice) notice = owner_.device->node().notices().pop();
    return notice && !owner_.device->node().broadcasting();
  }));
  EXPECT_EQ(*notice, "Video stopped. Window closed");
  EXPECT_FALSE(owner_.state.video_worker);
}

TEST_F(VideoCallTest, UndecodableFramesAskForAKeyFrameAtMostEveryHalfSecond) {
  Node& owner = owner_.device->node();
  auto stream = owner.start_broadcast(server_, lounge_, "Noise", 0);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(ticks_until([&] {
    const auto& presences = member_.device->node().servers().at(server_).presences;
    const auto found = presences.find(owner.device_public_key());
    return found != presences.end() && found->second.stream;
  }));
  ASSERT_TRUE(member_.device->node().watch_stream(server_, owner.device_public_key(), 0));
  ASSERT_TRUE(ticks_until([&] { return !owner.stream_viewers().empty(); }));
  (void)owner.take_keyframe_needed();  // the one a new viewer asks for

  // Key frames of noise, each a decoding error on the member's side, for 1.2 s.
  int requests = 0;
  std::uint64_t counter = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
  while (std::chrono::steady_clock::now() < until) {
    owner.send_video_frame(VideoPacket{*stream, ++counter, true, VideoQuality::Hd,
                                       Bytes(200, 0x77)});
    owner_.tick();
    member_.tick();
    requests += owner.take_keyframe_needed() ? 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
  // Requests at 0, 0.5 and 1.0 s at the most, and one that was in flight.
  EXPECT_GE(requests, 1);
  EXPECT_LE(requests, 4);
  EXPECT_FALSE(member_.state.video_frame);
}

}  // namespace
}  // namespace qv::test
