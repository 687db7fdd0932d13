// The streamer's side on a fake network: who may watch our broadcast, at which level, and which
// frames each viewer gets. The owner's node goes live in its server's first voice channel with
// one member linked.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/media_packets.h"
#include "model/permissions.h"
#include "node_fixture.h"

namespace qv::test {
namespace {

using Watch = ControlPacket::WatchRequest::Watch;

class StreamRulesTest : public NodeFixture {
 protected:
  void SetUp() override {
    start_owner();
    admit(member_);
    link_ = accept_link(1, member_);
    for (const ChannelRecord& record : policy().channels) {
      if (record.channel.kind == ChannelKind::Voice && lounge_ == 0) lounge_ = record.channel.id;
    }
  }

  std::uint64_t go_live(std::uint8_t level) {
    auto stream = node_->start_broadcast(server_, lounge_, "Demo", level);
    EXPECT_TRUE(stream) << stream.error().message;
    (void)node_->take_keyframe_needed();
    return stream ? *stream : 0;
  }

  // The member asks; the error the node answered with, if any.
  std::optional<std::string> ask(std::optional<Watch> watch) {
    link_->sent();
    receive(1, ControlPacket::WatchRequest{watch});
    node_->step();
    const auto errors = link_->sent_of<ControlPacket::Error>();
    if (errors.empty()) return std::nullopt;
    return errors.front().message;
  }

  std::uint8_t served() { return node_->find_link(1)->media.watch_quality; }

  VideoPacket frame(std::uint64_t stream, std::uint8_t level, bool key, bool vp8 = false) {
    VideoPacket packet{stream, ++counter_, key, static_cast<VideoQuality>(level), Bytes(64, 1)};
    packet.vp8 = vp8;
    return packet;
  }

  // The frames queued for the member since the last call.
  std::vector<VideoPacket> sent_frames() {
    std::vector<VideoPacket> frames;
    while (auto bytes = link_->raw.try_pop()) {
      auto packet = read_video_frame(*bytes);
      EXPECT_TRUE(packet);
      if (packet) frames.push_back(*packet);
    }
    return frames;
  }

  PeerDevice member_{0x72};
  std::unique_ptr<TestLink> link_;
  std::uint64_t lounge_ = 0;
  std::uint64_t counter_ = 0;
};

TEST_F(StreamRulesTest, WatchRequestsAreServedAtTheLowerLevelOrRefused) {
  const std::uint64_t stream = go_live(1);
  const struct {
    std::string_view name;
    std::optional<Watch> watch;
    std::optional<std::string> error;
    std::uint8_t served;
  } cases[] = {
      {"HD asked of a Mobile stream", Watch{stream, VideoQuality::Hd}, std::nullopt, 1},
      {"Saver asked", Watch{stream, VideoQuality::Saver}, std::nullopt, 2},
      {"no more video", std::nullopt, std::nullopt, kNotWatching},
      {"another stream", Watch{stream + 1, VideoQuality::Hd}, "Stream ended", kNotWatching},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ask(c.watch), c.error);
    EXPECT_EQ(served(), c.served);
  }
  EXPECT_TRUE(node_->take_keyframe_needed());  // each accepted viewer wants a key frame
}

TEST_F(StreamRulesTest, AMemberWithoutWatchStreamsIsRefused) {
  Channel lounge = policy().channel_record(lounge_)->channel;
  lounge.overrides[kEveryoneRole] = ChannelOverride{0, WATCH_STREAMS};
  ASSERT_TRUE(node_->change_server(server_, PolicyAction{PolicyAction::PutChannel{lounge}}));
  const std::uint64_t stream = go_live(0);
  EXPECT_EQ(ask(Watch{stream, VideoQuality::Hd}), "This stream is private");
  EXPECT_EQ(served(), kNotWatching);
  node_->end_broadcast();
  EXPECT_EQ(ask(Watch{stream, VideoQuality::Hd}), "Stream ended");
}

TEST_F(StreamRulesTest, AViewerGetsItsLevelAndCodecAndWaitsForAKeyFrameAfterALoss) {
  const std::uint64_t stream = go_live(0);
  ASSERT_EQ(ask(Watch{stream, VideoQuality::Hd}), std::nullopt);
  EXPECT_EQ(node_->stream_slot_mask(), 0x01);

  // A new viewer starts at a key frame; other levels, VP8 and other streams are not its own.
  node_->send_video_frame(frame(stream, 0, false));
  node_->send_video_frame(frame(stream, 0, true));
  node_->send_video_frame(frame(stream, 0, false));
  node_->send_video_frame(frame(stream, 1, true));
  node_->send_video_frame(frame(stream, 0, true, /*vp8=*/true));
  node_->send_video_frame(frame(stream + 1, 0, true));
  std::vector<VideoPacket> frames = sent_frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_TRUE(frames[0].keyframe);
  EXPECT_FALSE(frames[1].keyframe);

  // A full video queue refuses a frame: the viewer then gets nothing until a key frame, and
  // the node wants one.
  for (std::size_t i = 0; i < kVideoQueueCapacity; ++i) {
    node_->send_video_frame(frame(stream, 0, false));
  }
  node_->send_video_frame(frame(stream, 0, false));  // refused
  EXPECT_EQ(node_->streams().frames_dropped(), 1u);
  EXPECT_TRUE(node_->take_keyframe_needed());
  EXPECT_EQ(sent_frames().size(), kVideoQueueCapacity);
  node_->send_video_frame(frame(stream, 0, false));
  EXPECT_TRUE(sent_frames().empty());
  node_->send_video_frame(frame(stream, 0, true));
  node_->send_video_frame(frame(stream, 0, false));
  EXPECT_EQ(sent_frames().size(), 2u);
}

TEST_F(StreamRulesTest, KeyFrameWishesCountOnlyFromViewersOfTheCurrentStream) {
  const std::uint64_t stream = go_live(0);
  receive(1, ControlPacket::KeyFrameRequest{stream});
  push(NetEvent::KeyFrameWanted{1});
  node_->step();
  EXPECT_FALSE(node_->take_keyframe_needed());  // not a viewer yet
  ASSERT_EQ(ask(Watch{stream, VideoQuality::Hd}), std::nullopt);
  (void)node_->take_keyframe_needed();
  receive(1, ControlPacket::KeyFrameRequest{stream + 1});
  node_->step();
  EXPECT_FALSE(node_->take_keyframe_needed());
  receive(1, ControlPacket::KeyFrameRequest{stream});
  node_->step();
  EXPECT_TRUE(node_->take_keyframe_needed());
  push(NetEvent::KeyFrameWanted{1});
  node_->step();
  EXPECT_TRUE(node_->take_keyframe_needed());
}

TEST_F(StreamRulesTest, LosingGoLiveEndsTheBroadcastForEveryViewer) {
  const std::uint64_t stream = go_live(0);
  ASSERT_EQ(ask(Watch{stream, VideoQuality::Hd}), std::nullopt);
  ASSERT_EQ(served(), 0);
  // The owner cannot lose its own rights; a channel that goes takes Go live with it.
  ASSERT_TRUE(node_->change_server(server_, PolicyAction{PolicyAction::RemoveChannel{lounge_}}));
  EXPECT_FALSE(node_->broadcasting());
  EXPECT_EQ(served(), kNotWatching);
}

}  // namespace
}  // namespace qv::test
