/*
 * Checks what a node tells its peers about itself, what it believes of what they tell it, and from
 * whom the transport may take voice. Local changes such as set_away, set_mute_deafen and
 * join_voice are followed to the Presence packets on a link or to the network's list of datagram
 * peers. In the other direction, packets given to receive and processed by step() must end up
 * reduced, refused or stored in the server's state. Reading a link's packets empties them, so each
 * count covers what happened since the last read.
 */
#include "node/presence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "node_fixture.h"
#include "store/settings.h"

namespace qv::test {
namespace {

class PresenceTest : public NodeFixture {
 protected:
  // Finds the first channel of the given kind in the server's policy. A missing one is recorded as
  // a failure and gives 0, since the fatal ASSERT macros cannot be used in a function that returns
  // a value.
  std::uint64_t channel_of(std::uint64_t server, ChannelKind kind) {
    for (const ChannelRecord& record : node_->servers().at(server).policy.channels) {
      if (record.channel.kind == kind) return record.channel.id;
    }
    ADD_FAILURE() << "no such channel";
    return 0;
  }
};

TEST_F(PresenceTest, SentOnlyWhenWhatThePeerSeesChanged) {
  start_owner();
  const PeerDevice member(0x61);
  admit(member);
  auto link = accept_link(1, member);
  // Confirming the link told the peer where we are.
  ASSERT_EQ(link->sent_of<ControlPacket::Presence>().size(), 1u);

  // Nothing has changed since the link was confirmed, so even an explicit announcement stays
  // silent.
  node_->announce_presence();
  EXPECT_TRUE(link->sent_of<ControlPacket::Presence>().empty());

  ASSERT_TRUE(node_->set_away(true));
  const auto away = link->sent_of<ControlPacket::Presence>();
  ASSERT_EQ(away.size(), 1u);
  EXPECT_TRUE(away[0].presence.away);
  EXPECT_EQ(node_->store().get_setting<bool>(setting_key::kAway).value(), true);
  // Setting the same value again succeeds but sends nothing: what counts is whether the peer would
  // see a difference, not whether the setter was called.
  ASSERT_TRUE(node_->set_away(true));
  EXPECT_TRUE(link->sent_of<ControlPacket::Presence>().empty());

  node_->set_mute_deafen(false, true);
  const auto deaf = link->sent_of<ControlPacket::Presence>();
  ASSERT_EQ(deaf.size(), 1u);
  EXPECT_TRUE(deaf[0].presence.muted);  // deafened implies muted
  EXPECT_TRUE(deaf[0].presence.deafened);
}

TEST_F(PresenceTest, VoiceSeatShowsOnlyOnTheLinkOfItsServer) {
  start_owner();
  const std::uint64_t first = server_;
  const PeerDevice member(0x62);
  admit(member);
  auto first_link = accept_link(1, member);
  auto second = node_->create_server_with_new_key("Second crew", 2);
  ASSERT_TRUE(second);
  // The fixture's helpers work on server_, so it is pointed at the second server before the same
  // device is admitted and linked there. The first id is kept in a local for the voice seat.
  server_ = *second;
  admit(member);
  auto second_link = accept_link(2, member);
  first_link->sent();
  second_link->sent();

  const std::uint64_t voice = channel_of(first, ChannelKind::Voice);
  ASSERT_TRUE(node_->join_voice(VoiceSeat{first, voice}));
  const auto seen = first_link->sent_of<ControlPacket::Presence>();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].presence.voice_channel, voice);
  // The peer is the same device on both links, so this shows that the choice is made by the link's
  // server and not by who is at the other end.
  EXPECT_TRUE(second_link->sent_of<ControlPacket::Presence>().empty());
}

// The transport lets voice datagrams through only from the other members of the server we sit
// in voice on, and only while we hear; the list follows the seat, the flags and the members.
TEST_F(PresenceTest, TransportWantsVoiceOnlyFromTheSeatsMembersWhileWeHear) {
  start_owner();
  const PeerDevice first(0x65);
  const PeerDevice later(0x66);
  admit(first);
  // The lists are compared element by element, and the order of the two generated public keys is
  // not known here, so the expected keys are put in sorted order first.
  auto sorted = [](std::vector<PublicKey> keys) {
    std::sort(keys.begin(), keys.end());
    return keys;
  };
  const std::vector<PublicKey> none;
  EXPECT_EQ(network_->datagram_peers, none);

  ASSERT_TRUE(node_->join_voice(VoiceSeat{server_, channel_of(server_, ChannelKind::Voice)}));
  // This device is a member too, but its own key is not in the list.
  EXPECT_EQ(network_->datagram_peers, sorted({first.public_key()}));
  // Admitting a member while seated extends the list at once; no new join_voice is needed.
  admit(later);
  EXPECT_EQ(network_->datagram_peers, sorted({first.public_key(), later.public_key()}));
  node_->set_mute_deafen(false, true);
  EXPECT_EQ(network_->datagram_peers, none);
  // Muted but not deafened: we still hear, so both members come back. Only the second flag empties
  // the list.
  node_->set_mute_deafen(true, false);
  EXPECT_EQ(network_->datagram_peers, sorted({first.public_key(), later.public_key()}));
  // An empty seat means leaving voice.
  ASSERT_TRUE(node_->join_voice(std::nullopt));
  EXPECT_EQ(network_->datagram_peers, none);
}

TEST_F(PresenceTest, JoiningVoiceNeedsAVoiceChannelOfAKnownServer) {
  start_owner();
  const std::uint64_t text = channel_of(server_, ChannelKind::Text);
  const std::uint64_t voice = channel_of(server_, ChannelKind::Voice);
  // Each row breaks one thing: a server id the node doesn't have, a channel of the wrong kind, and
  // a channel id the server doesn't have.
  const struct {
    VoiceSeat seat;
    std::string_view error;
  } cases[] = {
      {{server_ + 1, voice}, "Server not found"},
      {{server_, text}, "You cannot join this voice channel"},
      {{server_, voice + 1}, "You cannot join this voice channel"},
  };
  for (const auto& c : cases) {
    auto joined = node_->join_voice(c.seat);
    ASSERT_FALSE(joined);
    EXPECT_EQ(joined.error().message, c.error);
  }
  // Checked after all three attempts, so none of them may leave a seat behind.
  EXPECT_FALSE(node_->voice());
}

TEST_F(PresenceTest, FilterKeepsOnlyWhatBothSidesMayShow) {
  start_owner();
  const PeerDevice member(0x63);
  const PeerDevice timed_out(0x64);
  admit(member);
  admit(timed_out);
  // The time-out ends 60,000 ms after the fixture's clock, and the same clock is passed to the
  // filter below, so it is still running when the last row is judged.
  ASSERT_TRUE(node_->change_server(
      server_,
      PolicyAction{PolicyAction::TimeOut{timed_out.public_key(), clock_.now_ms() + 60'000}}));
  const std::uint64_t voice = channel_of(server_, ChannelKind::Voice);
  const std::uint64_t text = channel_of(server_, ChannelKind::Text);
  // Fills both the voice seat and the stream, so one call shows which of the two the filter keeps.
  // They are judged apart: for a text channel the seat is dropped and the stream stays.
  auto showing = [&](std::uint64_t channel, std::uint64_t stream_channel) {
    Presence presence;
    presence.voice_channel = channel;
    presence.stream = StreamInfo{stream_channel, 9, "Live", VideoQuality::Hd};
    return presence;
  };
  const PublicKey& viewer = node_->device_public_key();
  const struct {
    const char* what;
    PublicKey member;
    Presence sent;
    bool voice_kept;
    bool stream_kept;
  } cases[] = {
      {"both allowed", member.public_key(), showing(voice, voice), true, true},
      {"a text channel is no voice seat", member.public_key(), showing(text, text), false, true},
      {"an unknown channel", member.public_key(), showing(voice + 1, voice + 1), false, false},
      {"a timed-out member may not be in voice or live", timed_out.public_key(),
       showing(voice, voice), false, false},
  };
  for (const auto& c : cases) {
    // Called directly with the policy, the viewer and the sender, so no link or packet takes part
    // in the result.
    const Presence seen = visible_media_presence(policy(), viewer, c.member, c.sent, clock_);
    EXPECT_EQ(seen.voice_channel.has_value(), c.voice_kept) << c.what;
    EXPECT_EQ(seen.stream.has_value(), c.stream_kept) << c.what;
  }
}

TEST_F(PresenceTest, ReceivedPresenceIsReducedAndChecked) {
  start_owner();
  const PeerDevice member(0x65);
  admit(member);
  auto link = accept_link(1, member);
  link->sent();
  Presence in_text;
  in_text.voice_channel = channel_of(server_, ChannelKind::Text);
  // Set to show that an impossible voice channel costs the sender that one field; the rest of the
  // presence is still stored.
  in_text.away = true;
  receive(1, ControlPacket::Presence{in_text});
  node_->step();
  const Presence& stored = node_->servers().at(server_).presences.at(member.public_key());
  EXPECT_FALSE(stored.voice_channel);
  EXPECT_TRUE(stored.away);

  Presence untitled;
  // The channel is a valid one, so the blank title alone is at fault. This is answered with an
  // error, and the count of one below also shows that the earlier text channel was dropped without
  // any.
  untitled.stream = StreamInfo{channel_of(server_, ChannelKind::Voice), 3, " ", VideoQuality::Hd};
  receive(1, ControlPacket::Presence{untitled});
  node_->step();
  const auto errors = link->sent_of<ControlPacket::Error>();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, "Invalid stream");
}

TEST_F(PresenceTest, LosingTheVoiceChannelTakesTheDeviceOutOfVoice) {
  const PeerDevice owner(0x66);
  start_member_of(owner);
  auto link = dial_link(1, owner, owner_policy_);
  const std::uint64_t voice = channel_of(server_, ChannelKind::Voice);
  ASSERT_TRUE(node_->join_voice(VoiceSeat{server_, voice}));
  const SignedPolicy next = owner_applies(owner, PolicyAction{PolicyAction::RemoveChannel{voice}});
  receive(1, ControlPacket::Policy{channel_grants_for(next, node_->device_public_key())});
  // The node gives up its seat while taking the new policy; nobody calls join_voice to leave.
  node_->step();
  EXPECT_FALSE(node_->voice());
}

TEST_F(PresenceTest, MemberCardsOnlyGetNewer) {
  start_owner();
  const PeerDevice member(0x67);
  const PeerDevice stranger(0x68);
  admit(member);
  const std::int64_t t = clock_.now_ms();
  // The baseline for the table: the stored card has time t, and true means that it was taken as a
  // change.
  ASSERT_EQ(node_->store_member_card(server_, member.card(server_, t)).value(), true);

  // Altered after signing, and dated t + 5 so that the broken signature, not its age, is what gets
  // it rejected.
  SignedContactCard forged = member.card(server_, t + 5);
  forged.card.profile.display_name = "Someone else";
  SignedContactCard own = node_->own_contact_card(server_);
  own.card.time += 10;
  const struct {
    const char* what;
    std::uint64_t server;
    SignedContactCard card;
    std::optional<bool> changed;  // none: an error
  } cases[] = {
      {"same time", server_, member.card(server_, t), false},
      {"older", server_, member.card(server_, t - 1), false},
      {"not a member", server_, stranger.card(server_, t), false},
      {"our own", server_, own, false},
      {"unknown server", server_ + 1, member.card(server_ + 1, t + 1), std::nullopt},
      {"signature broken", server_, forged, std::nullopt},
      {"newer", server_, member.card(server_, t + 1), true},
  };
  // Rows share the stored card, so their order matters: "newer" comes last because it moves the
  // stored time from t to t + 1.
  for (const auto& c : cases) {
    auto changed = node_->store_member_card(c.server, c.card);
    if (c.changed) {
      ASSERT_TRUE(changed) << c.what << ": " << changed.error().message;
      EXPECT_EQ(*changed, *c.changed) << c.what;
    } else {
      EXPECT_FALSE(changed) << c.what;
    }
  }
  EXPECT_EQ(node_->servers().at(server_).cards.at(member.public_key()).card.time, t + 1);
}

TEST_F(PresenceTest, PublicAddressComesFirstUnlessAlreadyListed) {
  const SocketAddress local = SocketAddress::v4({192, 168, 1, 5}, 4000);
  const SocketAddress public_one = SocketAddress::v4({203, 0, 113, 8}, 4000);
  // The local address stands second on purpose. If it is also the configured one, the expected
  // list is unchanged, so a listed address is neither repeated nor moved to the front.
  network_->addresses = {SocketAddress::v4({10, 0, 0, 1}, 4000), local};
  for (const auto& [configured, expected] :
       {std::pair{local, network_->addresses},
        std::pair{public_one,
                  std::vector<SocketAddress>{public_one, network_->addresses[0], local}}}) {
    {
      // Opened in a block of its own so that this store is closed again before start_node runs.
      // Each pass overwrites the address set by the one before.
      auto store = Store::open(dir_.path() / "profile");
      ASSERT_TRUE(store);
      ASSERT_TRUE(store->set_setting(setting_key::kPublicAddress, configured));
    }
    auto node = start_node();
    ASSERT_TRUE(node) << node.error().message;
    EXPECT_EQ((*node)->own_addresses(), expected);
  }
}

}  // namespace
}  // namespace qv::test
