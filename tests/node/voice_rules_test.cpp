// Who our voice frames go to and whose frames we keep, on a fake network: the owner's node sits
// in its server's first voice channel with one member linked.
#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "model/media_packets.h"
#include "model/permissions.h"
#include "node_fixture.h"

namespace qv::test {
namespace {

// A nullopt channel stands for a member who is out of voice altogether.
Presence in_voice(std::optional<std::uint64_t> channel, bool muted = false, bool deafened = false) {
  Presence presence;
  presence.voice_channel = channel;
  presence.muted = muted;
  presence.deafened = deafened;
  return presence;
}

class VoiceRulesTest : public NodeFixture {
 protected:
  // The link has to exist before the first presence is told, because tell_presence speaks for the
  // member over connection 1. Each test therefore starts with the owner and the member seated in
  // the lounge, neither muted nor deafened.
  void SetUp() override {
    start_owner();
    admit(member_);
    link_ = accept_link(1, member_);
    for (const ChannelRecord& record : policy().channels) {
      // Zero means no lounge has been found yet, so the first voice channel becomes the lounge and
      // a later one the game room. With three voice channels the game room would end up as the
      // third.
      if (record.channel.kind != ChannelKind::Voice) continue;
      (lounge_ == 0 ? lounge_ : game_room_) = record.channel.id;
    }
    // The cases about another channel need a second voice channel that differs from the lounge.
    ASSERT_NE(game_room_, 0u);
    ASSERT_TRUE(node_->join_voice(VoiceSeat{server_, lounge_}));
    tell_presence(in_voice(lounge_));
  }

  // Stepping straight after the packet means the node has handled the new presence before the
  // caller goes on.
  void tell_presence(Presence presence) {
    receive(1, ControlPacket::Presence{presence});
    node_->step();
  }

  // The packet enters as an already decoded event, so empty and oversized payloads meet the node's
  // own checks instead of failing in read_voice_frame.
  void hear(VoicePacket packet) {
    push(NetEvent::Voice{1, std::move(packet)});
    node_->step();
  }

  VoicePacket frame(std::uint32_t sequence, std::size_t size = 60) const {
    return VoicePacket{lounge_, sequence, Bytes(size, 0x5A)};
  }

  // The voice frames the member was sent since the last call.
  std::vector<VoicePacket> sent_to_member() {
    std::vector<VoicePacket> frames;
    for (const Bytes& datagram : link_->connection->take_datagrams()) {
      // A datagram that does not decode fails the test, yet the loop goes on so that the remaining
      // frames are still collected.
      auto packet = read_voice_frame(datagram);
      EXPECT_TRUE(packet);
      if (packet) frames.push_back(std::move(*packet));
    }
    return frames;
  }

  // Replaces the lounge with a copy in which Everyone is denied `denied`.
  void deny_in_lounge(Permissions denied) {
    // Starting from the current record keeps the channel's other settings. The override for
    // Everyone is overwritten whole, so a second call replaces the earlier denial instead of
    // adding to it.
    Channel lounge = policy().channel_record(lounge_)->channel;
    lounge.overrides[kEveryoneRole] = ChannelOverride{0, denied};
    const Status put = node_->change_server(server_, PolicyAction{PolicyAction::PutChannel{lounge}});
    ASSERT_TRUE(put) << put.error().message;
  }

  // Counting by taking leaves the ring empty, so a frame kept by mistake in one case cannot be
  // counted in the next.
  std::size_t drain() {
    std::size_t taken = 0;
    while (node_->take_received_voice()) ++taken;
    return taken;
  }

  PeerDevice member_{0x71};
  std::unique_ptr<TestLink> link_;
  std::uint64_t lounge_ = 0;
  std::uint64_t game_room_ = 0;
};

// Each rejected case departs from the accepted first one in one respect, such as 1101 payload
// bytes where 1100 still pass. The frame's own channel and the sender's announced channel are
// tested separately, since both must match ours.
TEST_F(VoiceRulesTest, FramesAreKeptOnlyFromAnUnmutedMemberOfOurChannel) {
  const struct {
    std::string_view name;
    Presence sender;
    bool deafened;
    VoicePacket packet;
    bool kept;
  } cases[] = {
      {"member in our channel", in_voice(lounge_), false, frame(1), true},
      {"largest payload", in_voice(lounge_), false, frame(2, 1100), true},
      {"payload of 1101 bytes", in_voice(lounge_), false, frame(3, 1101), false},
      {"empty payload", in_voice(lounge_), false, frame(4, 0), false},
      {"frame for another channel",
       in_voice(lounge_),
       false,
       VoicePacket{game_room_, 5, Bytes(60, 1)},
       false},
      {"sender muted", in_voice(lounge_, true), false, frame(6), false},
      {"sender in another channel", in_voice(game_room_), false, frame(7), false},
      {"sender out of voice", in_voice(std::nullopt), false, frame(8), false},
      {"we are deafened", in_voice(lounge_), true, frame(9), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set afresh in each case, before the frame arrives, so a deafened case cannot affect a later
    // one.
    node_->set_mute_deafen(false, c.deafened);
    tell_presence(c.sender);
    hear(c.packet);
    if (c.kept) {
      const std::optional<HeardVoice> heard = node_->take_received_voice();
      ASSERT_TRUE(heard);
      EXPECT_EQ(heard->peer, member_.public_key());
      EXPECT_EQ(heard->packet, c.packet);
    }
    // For a kept frame this shows it was stored once, and for a rejected one that nothing was
    // stored.
    EXPECT_EQ(drain(), 0u);
  }
}

TEST_F(VoiceRulesTest, FramesOfAMemberWhoMayNotSpeakAreDropped) {
  // The first frame proves that the member is heard before the denial, so the later silence comes
  // from the lost right.
  hear(frame(1));
  ASSERT_EQ(drain(), 1u);
  deny_in_lounge(SPEAK);
  hear(frame(2));
  EXPECT_EQ(drain(), 0u);
}

TEST_F(VoiceRulesTest, TheRingKeepsTheNewestFramesAndEmptiesOnJoinDeafenAndLeave) {
  // One frame more than the ring holds is pushed, so sequence 1 must give way and the oldest one
  // left is 2.
  for (std::uint32_t sequence = 1; sequence <= kReceivedVoiceCapacity + 1; ++sequence) {
    push(NetEvent::Voice{1, frame(sequence)});
  }
  node_->step();
  node_->step();
  ASSERT_EQ(node_->received_voice_count(), kReceivedVoiceCapacity);
  EXPECT_EQ(node_->take_received_voice()->packet.sequence, 2u);

  // Joining the seat we already hold still empties the ring, so frames from before the join are
  // not played after it.
  ASSERT_TRUE(node_->join_voice(VoiceSeat{server_, lounge_}));
  EXPECT_EQ(node_->received_voice_count(), 0u);

  hear(frame(200));
  node_->set_mute_deafen(false, true);
  EXPECT_EQ(node_->received_voice_count(), 0u);

  node_->set_mute_deafen(false, false);
  hear(frame(201));
  // Shows that frame 201 really was held, so the zero below is the result of leaving.
  ASSERT_EQ(node_->received_voice_count(), 1u);
  ASSERT_TRUE(node_->join_voice(std::nullopt));
  EXPECT_EQ(node_->received_voice_count(), 0u);
}

TEST_F(VoiceRulesTest, FramesGoOnlyToListenersOfOurChannelWhileWeMaySpeak) {
  const Bytes opus(80, 0x33);
  // The muted and deafened fields and the size describe our side, while the listener field is what
  // the member announces about itself.
  const struct {
    std::string_view name;
    Presence listener;
    bool muted;
    bool deafened;
    std::size_t size;
    bool sent;
  } cases[] = {
      {"listener in our channel", in_voice(lounge_), false, false, 80, true},
      {"largest payload", in_voice(lounge_), false, false, 1100, true},
      {"payload of 1101 bytes", in_voice(lounge_), false, false, 1101, false},
      {"empty payload", in_voice(lounge_), false, false, 0, false},
      {"we are muted", in_voice(lounge_), true, false, 80, false},
      {"we are deafened", in_voice(lounge_), false, true, 80, false},
      {"listener deafened",
       in_voice(lounge_, true, true),
       false,
       false,
       80,
       false},
      {"listener in another channel", in_voice(game_room_), false, false, 80, false},
      {"listener out of voice", in_voice(std::nullopt), false, false, 80, false},
  };
  std::uint32_t sequence = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    node_->set_mute_deafen(c.muted, c.deafened);
    tell_presence(c.listener);
    // Discards whatever went out earlier, so the count below covers this case's frame alone.
    sent_to_member();
    const Bytes payload(c.size, 0x33);
    // The number rises even when nothing is sent, so the second row expects sequence 2 whatever
    // the first one did.
    node_->send_voice_packet(++sequence, payload);
    const std::vector<VoicePacket> sent = sent_to_member();
    if (!c.sent) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (VoicePacket{lounge_, sequence, payload}));
  }

  // Out of voice nothing goes anywhere.
  node_->set_mute_deafen(false, false);
  // The member is put back in the lounge, so that our own leaving is the sole reason for nothing
  // being sent.
  tell_presence(in_voice(lounge_));
  ASSERT_TRUE(node_->join_voice(std::nullopt));
  sent_to_member();
  node_->send_voice_packet(++sequence, opus);
  EXPECT_TRUE(sent_to_member().empty());
}

TEST_F(VoiceRulesTest, AListenerWhoLostJoinVoiceIsSentNothing) {
  node_->send_voice_packet(1, Bytes(80, 1));
  ASSERT_EQ(sent_to_member().size(), 1u);
  deny_in_lounge(JOIN_VOICE);
  // Our own seat stays: the owner holds every right.
  ASSERT_TRUE(node_->voice());
  // The member still claims to sit in the lounge, so the node has to go by the channel's
  // permissions and not by the announced presence alone.
  tell_presence(in_voice(lounge_));
  node_->send_voice_packet(2, Bytes(80, 1));
  EXPECT_TRUE(sent_to_member().empty());
}

}  // namespace
}  // namespace qv::test
