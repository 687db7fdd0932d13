// Voice between two real devices over QUIC datagrams on loopback: the owner and a member, both
// in the server's first voice channel. What must not arrive is checked only after a later frame
// did, so a slow machine cannot pass a test by losing everything.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "model/permissions.h"
#include "support/test_device.h"

namespace qv::test {
namespace {

// Frames numbered from here on are the positive controls.
constexpr std::uint32_t kControl = 1000;

class VoiceBetweenDevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto* device : {&owner_, &member_}) {
      auto opened = TestDevice::open();
      ASSERT_TRUE(opened) << opened.error().message;
      *device = std::move(*opened);
    }
    server_ = owner_->create_server("Crew");
    owner_->admit(*member_, server_);
    member_->dial(*owner_, server_);
    ASSERT_TRUE(run([&] {
      return owner_->linked_to(*member_, server_) && member_->linked_to(*owner_, server_);
    }));
    for (const ChannelRecord& record : owner_->node().servers().at(server_).policy.channels) {
      if (record.channel.kind == ChannelKind::Voice) {
        lounge_ = record.channel.id;
        break;
      }
    }
    ASSERT_TRUE(owner_->node().join_voice(VoiceSeat{server_, lounge_}));
    ASSERT_TRUE(member_->node().join_voice(VoiceSeat{server_, lounge_}));
    ASSERT_TRUE(run([&] { return sees(*owner_, *member_, false) && sees(*member_, *owner_, false); }));
  }

  bool run(const std::function<bool()>& done) {
    return run_until({owner_.get(), member_.get()}, done);
  }

  // Whether `viewer` sees `other` in the lounge, deafened or not as `deafened` says.
  bool sees(TestDevice& viewer, const TestDevice& other, bool deafened) {
    const auto& presences = viewer.node().servers().at(server_).presences;
    const auto found = presences.find(other.key());
    return found != presences.end() && found->second.voice_channel == lounge_ &&
           found->second.deafened == deafened;
  }

  // Ticks both devices, taking what `listener` receives into `heard`, until `done` holds.
  bool listen(TestDevice& listener, std::vector<HeardVoice>& heard,
              const std::function<bool()>& done) {
    return run([&] {
      while (auto frame = listener.node().take_received_voice()) heard.push_back(*frame);
      return done();
    });
  }

  // Sends control frames from `speaker` until `listener` has one; returns every frame it heard.
  std::vector<HeardVoice> control_reaches(TestDevice& speaker, TestDevice& listener) {
    std::vector<HeardVoice> heard;
    std::uint32_t sequence = kControl;
    const bool arrived = listen(listener, heard, [&] {
      speaker.node().send_voice_packet(sequence++, Bytes(40, 0xC0));
      for (const HeardVoice& frame : heard) {
        if (frame.packet.sequence >= kControl) return true;
      }
      return false;
    });
    EXPECT_TRUE(arrived) << "no control frame arrived";
    return heard;
  }

  static std::size_t before_control(const std::vector<HeardVoice>& heard) {
    std::size_t count = 0;
    for (const HeardVoice& frame : heard) count += frame.packet.sequence < kControl ? 1 : 0;
    return count;
  }

  void set_lounge_denied(Permissions denied) {
    Channel lounge =
        owner_->node().servers().at(server_).policy.channel_record(lounge_)->channel;
    lounge.overrides[kEveryoneRole] = ChannelOverride{0, denied};
    ASSERT_TRUE(
        owner_->node().change_server(server_, PolicyAction{PolicyAction::PutChannel{lounge}}));
    revision_ = owner_->node().servers().at(server_).policy.policy.revision;
  }

  bool member_has_revision() {
    return member_->node().servers().at(server_).policy.policy.revision == revision_;
  }

  std::unique_ptr<TestDevice> owner_;
  std::unique_ptr<TestDevice> member_;
  std::uint64_t server_ = 0;
  std::uint64_t lounge_ = 0;
  std::uint64_t revision_ = 0;
};

TEST_F(VoiceBetweenDevicesTest, FramesCrossBothWays) {
  const Bytes payload{1, 2, 3, 4, 5};
  for (auto [speaker, listener] :
       {std::pair{owner_.get(), member_.get()}, std::pair{member_.get(), owner_.get()}}) {
    std::vector<HeardVoice> heard;
    std::uint32_t sequence = 1;
    // Datagrams may be lost, so the speaker keeps talking until one arrives.
    ASSERT_TRUE(listen(*listener, heard, [&] {
      speaker->node().send_voice_packet(sequence++, payload);
      return !heard.empty();
    }));
    EXPECT_EQ(heard[0].peer, speaker->key());
    EXPECT_EQ(heard[0].packet.channel_id, lounge_);
    EXPECT_EQ(heard[0].packet.payload, payload);
  }
}

TEST_F(VoiceBetweenDevicesTest, AMutedSpeakerAndAnOversizedFrameSendNothing) {
  owner_->node().set_mute_deafen(true, false);
  for (std::uint32_t sequence = 1; sequence <= 5; ++sequence) {
    owner_->node().send_voice_packet(sequence, Bytes(40, 0x11));
  }
  owner_->node().set_mute_deafen(false, false);
  owner_->node().send_voice_packet(6, Bytes(kMaxVoicePayload + 1, 0x22));
  EXPECT_EQ(before_control(control_reaches(*owner_, *member_)), 0u);
}

TEST_F(VoiceBetweenDevicesTest, ADeafenedListenerReceivesNothing) {
  member_->node().set_mute_deafen(false, true);
  ASSERT_TRUE(run([&] { return sees(*owner_, *member_, true); }));
  for (std::uint32_t sequence = 1; sequence <= 5; ++sequence) {
    owner_->node().send_voice_packet(sequence, Bytes(40, 0x11));
  }
  member_->node().set_mute_deafen(false, false);
  ASSERT_TRUE(run([&] { return sees(*owner_, *member_, false); }));
  EXPECT_EQ(before_control(control_reaches(*owner_, *member_)), 0u);
}

TEST_F(VoiceBetweenDevicesTest, AMemberWithoutSpeakSendsNothing) {
  set_lounge_denied(SPEAK);
  ASSERT_TRUE(run([&] { return member_has_revision(); }));
  ASSERT_TRUE(member_->node().voice());  // Join voice is still held
  for (std::uint32_t sequence = 1; sequence <= 5; ++sequence) {
    member_->node().send_voice_packet(sequence, Bytes(40, 0x11));
  }
  set_lounge_denied(0);
  ASSERT_TRUE(run([&] { return member_has_revision(); }));
  EXPECT_EQ(before_control(control_reaches(*member_, *owner_)), 0u);
}

TEST_F(VoiceBetweenDevicesTest, LosingJoinVoiceLeavesVoiceAtOnce) {
  set_lounge_denied(JOIN_VOICE);
  // Checked on the very tick that brings the policy: no later tick may be needed.
  ASSERT_TRUE(run([&] { return member_has_revision(); }));
  EXPECT_FALSE(member_->node().voice());
  EXPECT_EQ(member_->node().received_voice_count(), 0u);
  // The owner hears of it, so the member is no longer a listener.
  EXPECT_TRUE(run([&] {
    const auto& presences = owner_->node().servers().at(server_).presences;
    const auto found = presences.find(member_->key());
    return found != presences.end() && !found->second.voice_channel;
  }));
}

}  // namespace
}  // namespace qv::test
