// A browser member's media tracks on a fake network: its voice meets the rules native voice
// meets, its video is kept only while we watch its stream, and its key-frame requests count for
// our broadcast. The owner's node sits in its server's first voice channel; the member is
// linked from a browser.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "model/media_packets.h"
#include "model/permissions.h"
#include "node_fixture.h"

namespace qv::test {
namespace {

using Watch = ControlPacket::WatchRequest::Watch;

Presence in_voice(std::optional<std::uint64_t> channel, bool muted = false) {
  Presence presence;
  presence.voice_channel = channel;
  presence.muted = muted;
  return presence;
}

class BrowserMediaTest : public NodeFixture {
 protected:
  void SetUp() override {
    start_owner();
    admit(member_);
    admit(other_);
    browser_ = accept_browser_link(1, member_);
    other_browser_ = accept_browser_link(2, other_);
    for (const ChannelRecord& record : policy().channels) {
      if (record.channel.kind != ChannelKind::Voice) continue;
      (lounge_ == 0 ? lounge_ : game_room_) = record.channel.id;
    }
    ASSERT_NE(game_room_, 0u);
    ASSERT_TRUE(node_->join_voice(VoiceSeat{server_, lounge_}));
  }

  std::unique_ptr<BrowserTestLink> accept_browser_link(std::uint64_t link_id,
                                                       const PeerDevice& peer) {
    ContactHello hello{peer.card(server_, clock_.now_ms()), std::nullopt};
    auto link = std::make_unique<BrowserTestLink>(link_id, peer.public_key(), server_, hello,
                                                  network_->events);
    EXPECT_TRUE(link->hand_over());
    node_->step();
    EXPECT_TRUE(node_->find_link(link_id) && node_->find_link(link_id)->confirmed);
    return link;
  }

  void tell_presence(std::uint64_t link_id, Presence presence) {
    receive(link_id, ControlPacket::Presence{std::move(presence)});
    node_->step();
  }

  void emit(BrowserTestLink& link, NetEvent event) {
    EXPECT_TRUE(link.emit(std::move(event)));
    node_->step();
  }

  // The frames queued on the link's video track since the last call.
  static std::size_t drain_video(BrowserTestLink& link) {
    std::size_t frames = 0;
    while (link.end->video_queue().try_pop()) ++frames;
    return frames;
  }

  PeerDevice member_{0x73};
  PeerDevice other_{0x74};
  std::unique_ptr<BrowserTestLink> browser_;
  std::unique_ptr<BrowserTestLink> other_browser_;
  std::uint64_t lounge_ = 0;
  std::uint64_t game_room_ = 0;
};

TEST_F(BrowserMediaTest, VoiceIsKeptOnlyFromAnUnmutedSpeakerInOurChannel) {
  const struct {
    std::string_view name;
    Presence sender;
    bool deafened;
    std::size_t size;
    bool kept;
  } cases[] = {
      {"member in our channel", in_voice(lounge_), false, 60, true},
      {"largest payload", in_voice(lounge_), false, 1100, true},
      {"payload of 1101 bytes", in_voice(lounge_), false, 1101, false},
      {"empty payload", in_voice(lounge_), false, 0, false},
      {"sender muted", in_voice(lounge_, true), false, 60, false},
      {"sender in another channel", in_voice(game_room_), false, 60, false},
      {"sender out of voice", in_voice(std::nullopt), false, 60, false},
      {"we are deafened", in_voice(lounge_), true, 60, false},
  };
  std::uint32_t sequence = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    node_->set_mute_deafen(false, c.deafened);
    tell_presence(1, c.sender);
    const Bytes opus(c.size, 0x5A);
    emit(*browser_, NetEvent::BrowserVoice{opus, 1, ++sequence});
    if (c.kept) {
      // The same frame a native member's datagram would have given.
      const std::optional<HeardVoice> heard = node_->take_received_voice();
      ASSERT_TRUE(heard);
      EXPECT_EQ(heard->peer, member_.public_key());
      EXPECT_EQ(heard->packet, (VoicePacket{lounge_, sequence, opus}));
    }
    EXPECT_EQ(node_->received_voice_count(), 0u);
  }

  // Speak taken away in our channel.
  node_->set_mute_deafen(false, false);
  tell_presence(1, in_voice(lounge_));
  Channel lounge = policy().channel_record(lounge_)->channel;
  lounge.overrides[kEveryoneRole] = ChannelOverride{0, SPEAK};
  ASSERT_TRUE(node_->change_server(server_, PolicyAction{PolicyAction::PutChannel{lounge}}));
  emit(*browser_, NetEvent::BrowserVoice{Bytes(60, 1), 1, ++sequence});
  EXPECT_EQ(node_->received_voice_count(), 0u);
}

TEST_F(BrowserMediaTest, VideoIsKeptOnlyWhileWeWatchThatMembersStream) {
  const NetEvent::BrowserVideo key{Bytes(300, 7), 1, 1, 1, true};
  const NetEvent::BrowserVideo delta{Bytes(90, 8), 1, 3, 0, false};
  emit(*browser_, key);
  EXPECT_FALSE(node_->take_received_video());  // not watching

  Presence live = in_voice(lounge_);
  live.stream = StreamInfo{lounge_, 77, "Camera", VideoQuality::Mobile};
  tell_presence(1, live);
  const Status watching = node_->watch_stream(server_, member_.public_key(), 0);
  ASSERT_TRUE(watching) << watching.error().message;

  // The frames stand for the watched stream at the level it is served at (its own, lower);
  // the session's numbering is the counter, so the skipped 2 is a gap for the decoder.
  emit(*browser_, key);
  emit(*browser_, delta);
  VideoPacket first{77, 1, true, VideoQuality::Mobile, key.frame};
  first.vp8 = true;
  EXPECT_EQ(node_->take_received_video(), first);
  EXPECT_EQ(node_->take_received_video(),
            (VideoPacket{77, 3, false, VideoQuality::Mobile, delta.frame}));

  // Another member's video is not the stream we watch.
  NetEvent::BrowserVideo elsewhere = key;
  elsewhere.link_id = 2;
  emit(*other_browser_, elsewhere);
  EXPECT_FALSE(node_->take_received_video());

  node_->stop_watching();
  emit(*browser_, key);
  EXPECT_FALSE(node_->take_received_video());
}

TEST_F(BrowserMediaTest, AKeyFrameRequestFromABrowserViewerMarksOurBroadcast) {
  auto stream = node_->start_broadcast(server_, lounge_, "Demo", 0);
  ASSERT_TRUE(stream) << stream.error().message;
  (void)node_->take_keyframe_needed();
  emit(*browser_, NetEvent::KeyFrameWanted{1});
  EXPECT_FALSE(node_->take_keyframe_needed());  // not a viewer

  receive(1, ControlPacket::WatchRequest{Watch{*stream, VideoQuality::Hd}});
  node_->step();
  ASSERT_EQ(node_->find_link(1)->media.watch_quality, 0);
  (void)node_->take_keyframe_needed();
  const auto frame = [&](std::uint64_t counter, bool key) {
    return VideoPacket{*stream, counter, key, VideoQuality::Hd, Bytes(64, 1)};
  };
  node_->send_video_frame(frame(1, true));
  node_->send_video_frame(frame(2, false));
  EXPECT_EQ(drain_video(*browser_), 2u);

  // The browser lost its picture: the encoder is asked for a key frame, and the deltas before
  // it are not sent.
  emit(*browser_, NetEvent::KeyFrameWanted{1});
  EXPECT_TRUE(node_->take_keyframe_needed());
  node_->send_video_frame(frame(3, false));
  EXPECT_EQ(drain_video(*browser_), 0u);
  node_->send_video_frame(frame(4, true));
  node_->send_video_frame(frame(5, false));
  EXPECT_EQ(drain_video(*browser_), 2u);

  // A viewer who stopped watching asks for nothing.
  receive(1, ControlPacket::WatchRequest{std::nullopt});
  node_->step();
  emit(*browser_, NetEvent::KeyFrameWanted{1});
  EXPECT_FALSE(node_->take_keyframe_needed());
}

}  // namespace
}  // namespace qv::test
