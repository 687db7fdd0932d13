// Streams between two real devices over QUIC on loopback: the owner goes live in the server's
// voice channel and the member watches. The member's node runs on a clock the test moves, so
// the adaptation's gaps and windows take no real time; the owner keeps real time.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "model/permissions.h"
#include "support/manual_clock.h"
#include "support/test_device.h"

namespace qv::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

class StreamsBetweenDevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto owner = TestDevice::open();
    ASSERT_TRUE(owner) << owner.error().message;
    owner_ = std::move(*owner);
    TestDeviceOptions options;
    options.clock = &clock_;
    auto member = TestDevice::open(options);
    ASSERT_TRUE(member) << member.error().message;
    member_ = std::move(*member);
    server_ = owner_->create_server("Crew");
    owner_->admit(*member_, server_);
    member_->dial(*owner_, server_);
    ASSERT_TRUE(run([&] {
      return owner_->linked_to(*member_, server_) && member_->linked_to(*owner_, server_);
    }));
    ASSERT_TRUE(run([&] { return member_synced(); }));
    // The owner's own dial may have crossed the test's: the watch must run on the one link that
    // stays, so wait until the two ends are down to it.
    const auto crossed_by = std::chrono::steady_clock::now() + milliseconds(300);
    ASSERT_TRUE(run([&] {
      return std::chrono::steady_clock::now() > crossed_by &&
             owner_->links_to(*member_, server_) == 1 && member_->links_to(*owner_, server_) == 1;
    }));
    ASSERT_TRUE(run([&] { return member_synced(); }));
    for (const ChannelRecord& record : owner_->node().servers().at(server_).policy.channels) {
      if (record.channel.kind == ChannelKind::Voice) lounge_ = record.channel.id;
    }
  }

  // Ticks both devices until `done`; the member's clock moves 1 ms a round, so that its own
  // short timers (the history pages' spacing) come due.
  bool run(const std::function<bool()>& done) {
    return run_until({owner_.get(), member_.get()}, [&] {
      clock_.advance(milliseconds(1));
      return done();
    });
  }

  // The member's link to the owner, if any.
  LinkState* member_link() {
    for (const auto& [id, link] : member_->node().links()) {
      if (link.peer == owner_->key() && link.confirmed) return member_->node().find_link(id);
    }
    return nullptr;
  }

  // No history exchange is under way on the member's side, so moving its clock drops nothing.
  bool member_synced() {
    const LinkState* link = member_link();
    return link && link->sync.queue.empty() && !link->sync.awaiting_ids &&
           !link->sync.entry_request;
  }

  // Moves the member's clock, then waits for a packet from the owner so that the link counts
  // as active again at the new time.
  void advance(milliseconds elapsed) {
    clock_.advance(elapsed);
    const auto now = clock_.now();
    ASSERT_TRUE(run([&] {
      for (const auto& [id, link] : owner_->node().links()) {
        if (link.peer == member_->key()) link.link->send_control(ControlPacket::Noop{});
      }
      for (const auto& [id, link] : member_->node().links()) {
        if (link.peer == owner_->key() && link.confirmed && link.last_packet_at >= now) {
          return true;
        }
      }
      return false;
    }));
  }

  // Goes live on the owner at `level`, and waits until the member sees the stream.
  std::uint64_t go_live(std::uint8_t level) {
    auto stream = owner_->node().start_broadcast(server_, lounge_, "  Demo  ", level);
    EXPECT_TRUE(stream) << stream.error().message;
    EXPECT_TRUE(run([&] {
      const auto& presences = member_->node().servers().at(server_).presences;
      const auto found = presences.find(owner_->key());
      return found != presences.end() && found->second.stream &&
             found->second.stream->stream_id == *stream;
    }));
    return *stream;
  }

  // The level the owner serves the member at, on whichever link; kNotWatching when none.
  std::uint8_t served_level() {
    for (const auto& [id, link] : owner_->node().links()) {
      if (link.peer == member_->key() && link.media.watch_quality != kNotWatching) {
        return link.media.watch_quality;
      }
    }
    return kNotWatching;
  }

  // Waits until the owner serves the member at `level`.
  bool served_at(std::uint8_t level) {
    return run([&] { return served_level() == level; });
  }

  // One frame of the current stream at `level`, as the video thread would hand it over.
  VideoPacket frame(std::uint64_t stream, std::uint8_t level, std::uint64_t counter, bool key) {
    return VideoPacket{stream, counter, key, static_cast<VideoQuality>(level), Bytes(300, 0x5A)};
  }

  // Sends frames until one reaches the member; the frames the member received.
  std::vector<VideoPacket> frames_reach_member(std::uint64_t stream, std::uint8_t level) {
    std::vector<VideoPacket> received;
    std::uint64_t counter = 1;
    EXPECT_TRUE(run([&] {
      owner_->node().send_video_frame(frame(stream, level, counter, counter == 1));
      ++counter;
      while (auto packet = member_->node().take_received_video()) received.push_back(*packet);
      return !received.empty();
    }));
    return received;
  }

  void set_lounge_denied(Permissions denied) {
    Channel lounge = owner_->node().servers().at(server_).policy.channel_record(lounge_)->channel;
    lounge.overrides[kEveryoneRole] = ChannelOverride{0, denied};
    ASSERT_TRUE(
        owner_->node().change_server(server_, PolicyAction{PolicyAction::PutChannel{lounge}}));
  }

  // Wall time starts at the real time: the owner signs its cards with it.
  ManualClock clock_{unix_ms(std::chrono::system_clock::now())};
  std::unique_ptr<TestDevice> owner_;
  std::unique_ptr<TestDevice> member_;
  std::uint64_t server_ = 0;
  std::uint64_t lounge_ = 0;
};

TEST_F(StreamsBetweenDevicesTest, AViewerGetsTheStreamAtTheLowerOfBothLevels) {
  const std::uint64_t stream = go_live(1);
  EXPECT_EQ(owner_->node().streams().broadcast()->title, "Demo");
  // Watching at 0 a stream of level 1 asks for 1.
  ASSERT_TRUE(member_->node().watch_stream(server_, owner_->key(), 0));
  EXPECT_EQ(member_->node().streams().watched()->level, 1);
  EXPECT_EQ(member_->node().streams().ceiling(), 1);
  ASSERT_TRUE(served_at(1));
  EXPECT_EQ(owner_->node().stream_slot_mask(), 0x02);  // H.264 at level 1

  const std::vector<VideoPacket> received = frames_reach_member(stream, 1);
  EXPECT_EQ(received.front().stream_id, stream);
  EXPECT_EQ(received.front().quality, VideoQuality::Mobile);
  // The owner hears the member watches.
  EXPECT_TRUE(run([&] {
    const auto& presences = owner_->node().servers().at(server_).presences;
    const auto found = presences.find(member_->key());
    return found != presences.end() && found->second.watching == stream;
  }));

  member_->node().stop_watching();
  EXPECT_TRUE(served_at(kNotWatching));
  EXPECT_EQ(owner_->node().stream_slot_mask(), 0);
}

TEST_F(StreamsBetweenDevicesTest, WatchRequestsForAnotherStreamAreRefused) {
  const std::uint64_t stream = go_live(0);
  LinkState* link = member_link();
  ASSERT_NE(link, nullptr);
  link->link->send_control(ControlPacket::WatchRequest{
      ControlPacket::WatchRequest::Watch{stream + 1, VideoQuality::Hd}});
  EXPECT_TRUE(run([&] {
    for (auto notice = member_->node().notices().pop(); notice;
         notice = member_->node().notices().pop()) {
      if (*notice == "Stream ended") return true;
    }
    return false;
  }));
  EXPECT_EQ(served_level(), kNotWatching);
}

TEST_F(StreamsBetweenDevicesTest, AdaptationStepsDownOnGapsAndBackUpOnItsSchedule) {
  go_live(0);
  ASSERT_TRUE(member_->node().watch_stream(server_, owner_->key(), 0));
  ASSERT_TRUE(served_at(0));
  Node& member = member_->node();
  const auto level = [&] { return member.streams().watched()->level; };

  // 4 s without a shown frame: 0 → 1, then another 4 s: 1 → 2.
  advance(seconds(3));
  member.adapt_stream_quality(false);
  EXPECT_EQ(level(), 0);
  advance(seconds(1));
  member.adapt_stream_quality(false);
  EXPECT_EQ(level(), 1);
  ASSERT_TRUE(served_at(1));
  advance(seconds(4));
  member.adapt_stream_quality(false);
  EXPECT_EQ(level(), 2);
  ASSERT_TRUE(served_at(2));
  advance(seconds(4));
  member.adapt_stream_quality(false);
  EXPECT_EQ(level(), 2);  // the lowest: only key-frame requests from here

  // Back up: 20 shown frames and 30 s of smooth window for the first change, 60 s for the next.
  const auto show_frames = [&](int count, milliseconds spacing) {
    for (int i = 0; i < count; ++i) {
      clock_.advance(spacing);
      member.adapt_stream_quality(true);
    }
  };
  show_frames(20, milliseconds(100));
  EXPECT_EQ(level(), 2);  // 20 frames, but only 2 s of window
  advance(seconds(28));
  member.adapt_stream_quality(true);
  EXPECT_EQ(level(), 2);  // the window restarted: a gap over 1.8 s
  for (int i = 0; i < 30; ++i) {
    advance(milliseconds(1000));
    member.adapt_stream_quality(true);
  }
  EXPECT_EQ(level(), 1);
  ASSERT_TRUE(served_at(1));
  for (int i = 0; i < 40; ++i) {
    advance(milliseconds(1000));
    member.adapt_stream_quality(true);
  }
  EXPECT_EQ(level(), 1);  // the second step up needs 60 s
  for (int i = 0; i < 25; ++i) {
    advance(milliseconds(1000));
    member.adapt_stream_quality(true);
  }
  EXPECT_EQ(level(), 0);
  ASSERT_TRUE(served_at(0));
  // Never above the ceiling.
  for (int i = 0; i < 3; ++i) {
    advance(seconds(1));
    member.adapt_stream_quality(true);
  }
  EXPECT_EQ(level(), 0);
}

TEST_F(StreamsBetweenDevicesTest, AViewerWhoChoseALowerLevelIsNeverMovedAboveIt) {
  go_live(0);
  ASSERT_TRUE(member_->node().watch_stream(server_, owner_->key(), 1));
  Node& member = member_->node();
  advance(seconds(4));
  member.adapt_stream_quality(false);
  ASSERT_EQ(member.streams().watched()->level, 2);
  // Smooth frames for long after every wait has passed: back to the chosen 1, never to 0.
  for (int i = 0; i < 300; ++i) {
    if (i % 20 == 0) {
      advance(seconds(1));
    } else {
      clock_.advance(seconds(1));
    }
    member.adapt_stream_quality(true);
  }
  EXPECT_EQ(member.streams().watched()->level, 1);
  EXPECT_TRUE(served_at(1));
}

TEST_F(StreamsBetweenDevicesTest, SwitchingAdaptiveOffWatchesAgainAtTheCeiling) {
  go_live(0);
  ASSERT_TRUE(member_->node().watch_stream(server_, owner_->key(), 0));
  Node& member = member_->node();
  for (int i = 0; i < 2; ++i) {
    advance(seconds(4));
    member.adapt_stream_quality(false);
  }
  ASSERT_EQ(member.streams().watched()->level, 2);
  ASSERT_TRUE(member.set_adaptive_video(false));
  EXPECT_EQ(member.streams().watched()->level, 0);
  EXPECT_TRUE(served_at(0));
  // Without adaptation a gap only asks for key frames.
  advance(seconds(5));
  member.adapt_stream_quality(false);
  EXPECT_EQ(member.streams().watched()->level, 0);
}

TEST_F(StreamsBetweenDevicesTest, ADroppedLinkKeepsTheWatchPendingFor35Seconds) {
  const std::uint64_t stream = go_live(0);
  Node& member = member_->node();
  ASSERT_TRUE(member.watch_stream(server_, owner_->key(), 0));
  ASSERT_TRUE(served_at(0));

  // The link drops: the watch waits for the streamer, and resumes when it is back.
  for (std::uint64_t id : std::vector<std::uint64_t>{member.links().begin()->first}) {
    member.drop_link(id);
  }
  EXPECT_FALSE(member.watching());
  ASSERT_TRUE(member.streams().pending_watch());
  EXPECT_EQ(member.streams().pending_watch()->stream_id, stream);
  EXPECT_EQ(member.streams().pending_watch()->deadline, clock_.now() + seconds(35));
  member_->dial(*owner_, server_);
  ASSERT_TRUE(run([&] { return member.watching(); }));
  EXPECT_FALSE(member.streams().pending_watch());
  EXPECT_TRUE(served_at(0));

  // Dropped again and not back within 35 s, the watch is given up.
  for (std::uint64_t id : std::vector<std::uint64_t>{member.links().begin()->first}) {
    member.drop_link(id);
  }
  ASSERT_TRUE(member.streams().pending_watch());
  clock_.advance(seconds(34));
  member.check_pending_watch();
  EXPECT_TRUE(member.streams().pending_watch());
  clock_.advance(seconds(1));
  member.check_pending_watch();
  EXPECT_FALSE(member.streams().pending_watch());
}

TEST_F(StreamsBetweenDevicesTest, AViewerWhoseRightIsRevokedStopsReceivingFrames) {
  const std::uint64_t stream = go_live(0);
  ASSERT_TRUE(member_->node().watch_stream(server_, owner_->key(), 0));
  ASSERT_TRUE(served_at(0));
  frames_reach_member(stream, 0);

  set_lounge_denied(WATCH_STREAMS);
  // The owner stops serving at once, on its own policy change.
  EXPECT_EQ(served_level(), kNotWatching);
  EXPECT_TRUE(owner_->node().stream_viewers().empty());
  const std::uint64_t queued = owner_->node().streams().video_bytes_queued();
  owner_->node().send_video_frame(frame(stream, 0, 100, true));
  EXPECT_EQ(owner_->node().streams().video_bytes_queued(), queued);
  // And the member, once it has the policy, no longer watches.
  EXPECT_TRUE(run([&] { return !member_->node().watching(); }));
}

TEST_F(StreamsBetweenDevicesTest, EndingTheBroadcastEndsTheWatch) {
  go_live(0);
  ASSERT_TRUE(member_->node().watch_stream(server_, owner_->key(), 0));
  ASSERT_TRUE(served_at(0));
  owner_->node().end_broadcast();
  EXPECT_EQ(served_level(), kNotWatching);
  EXPECT_TRUE(run([&] { return !member_->node().watching(); }));
  EXPECT_FALSE(member_->node().watch_stream(server_, owner_->key(), 0));
}

TEST_F(StreamsBetweenDevicesTest, RefusalsOfGoingLiveAndWatching) {
  struct Case {
    std::string title;
    std::uint64_t channel;
    std::string expected;
  };
  const Case cases[] = {
      {"   ", lounge_, "Enter a stream title of 1–80 characters"},
      {std::string(81, 'x'), lounge_, "Enter a stream title of 1–80 characters"},
      {"Demo", lounge_ + 1, "You cannot stream here"},
  };
  for (const Case& c : cases) {
    auto started = owner_->node().start_broadcast(server_, c.channel, c.title, 0);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, c.expected);
  }
  EXPECT_EQ(member_->node().watch_stream(server_, owner_->key(), 0).error().message,
            "Stream offline");
  EXPECT_EQ(member_->node().watch_stream(server_ + 1, owner_->key(), 0).error().message,
            "Server not found");
}

}  // namespace
}  // namespace qv::test
