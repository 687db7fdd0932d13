// The panes' bodies: the rules they lay out and decide by, as tables, and the channel list,
// voice controls and profile card driven through the toolkit's input without a window.
#include <gtest/gtest.h>

#include <chrono>

#include "crypto/random.h"
#include "model/permissions.h"
#include "support/keys.h"
#include "support/manual_clock.h"
#include "support/test_device.h"
#include "ui/widgets/row_builders.h"
#include "ui/app_fixture.h"
#include "ui/panels/channel_list.h"
#include "ui/panels/member_list.h"
#include "ui/panels/rooms_pane.h"
#include "ui/panels/voice_room.h"
#include "ui/shell/pane_geometry.h"

namespace qv::test {
namespace {

// Distinct keys for table lookups only; the same n gives the same key again.
PublicKey key_n(std::uint8_t n) {
  PublicKey key;
  key.bytes.fill(n);
  return key;
}

// All records share one name, so tests tell them apart by id, kind and position.
ChannelRecord record(std::uint64_t id, ChannelKind kind, std::uint16_t position) {
  ChannelRecord r;
  r.channel.id = id;
  r.channel.kind = kind;
  r.channel.position = position;
  r.channel.name = "room";
  return r;
}

// The thresholds are on height, and strict: 250 has no card and 251 has one. The list ends 6 above
// the bottom without a card (350 - 6 = 344) and 68 above it with one (351 - 68 = 283). The voice
// pane turns tall above 228, or at any height when the flag is true.
TEST(RoomsPaneRulesTest, CardAndVoiceLayoutsChangeAtTheirThresholds) {
  EXPECT_FALSE(has_profile_card({0, 0, 300, 250}));
  EXPECT_TRUE(has_profile_card({0, 0, 300, 251}));
  EXPECT_FLOAT_EQ(channel_list_area({0, 100, 300, 350}).y1, 344);  // 250 high: no card
  EXPECT_FLOAT_EQ(channel_list_area({0, 100, 300, 351}).y1, 283);
  EXPECT_FALSE(voice_pane_tall({0, 0, 300, 228}, false));
  EXPECT_TRUE(voice_pane_tall({0, 0, 300, 229}, false));
  EXPECT_TRUE(voice_pane_tall({0, 0, 300, 100}, true));
}

// The two buttons are not symmetrical. Mute clears both flags if either is set and otherwise
// mutes. Deafen flips only its own flag and leaves muted as it was, so listening again returns a
// muted user to muted.
TEST(RoomsPaneRulesTest, MuteAndDeafenPresses) {
  struct Case {
    const char* what;
    // By position: muted, deafened, and a third flag that is false after every press in the table.
    VoiceFlags before;
    bool deafen;  // else mute
    VoiceFlags after;
  };
  const Case cases[] = {
      {"mute while live", {false, false, true}, false, {true, false, false}},
      {"mute while muted", {true, false, false}, false, {false, false, false}},
      {"mute while deafened clears both", {false, true, false}, false, {false, false, false}},
      {"mute while muted and deafened", {true, true, false}, false, {false, false, false}},
      {"deafen while live", {false, false, true}, true, {false, true, false}},
      {"deafen while muted", {true, false, true}, true, {true, true, false}},
      {"listen while deafened", {false, true, false}, true, {false, false, false}},
      {"deafen while muted and deafened keeps muted", {true, true, false}, true,
       {true, false, false}},
  };
  for (const Case& c : cases) {
    const VoiceFlags after = c.deafen ? press_deafen(c.before) : press_mute(c.before);
    EXPECT_EQ(after, c.after) << c.what;
  }
}

TEST(RoomsPaneRulesTest, TheMeterFollowsTheLevelAndNeverSinksBelowItsFloor) {
  // The level is multiplied by 8 and held between 0.06 and 1: 0.05 gives 0.4, 0.005 would give
  // 0.04 and is raised, and 0.9 would give 7.2 and is cut. NaN must land on the floor as well,
  // since it would otherwise spread into the bar heights.
  EXPECT_FLOAT_EQ(meter_scale(true, 0), 0.06f);
  EXPECT_FLOAT_EQ(meter_scale(true, 0.005f), 0.06f);
  EXPECT_FLOAT_EQ(meter_scale(true, 0.05f), 0.4f);
  EXPECT_FLOAT_EQ(meter_scale(true, 0.9f), 1);
  EXPECT_FLOAT_EQ(meter_scale(true, std::nanf("")), 0.06f);
  EXPECT_FLOAT_EQ(meter_scale(false, 0.9f), 0.6f);
  // Each bar is its own full height times the scale, plus 3. The outer bars 0 and 11 have 6, so
  // half scale gives 6, and bar 5 has 34, so full scale gives 37.
  EXPECT_FLOAT_EQ(meter_bar_height(0, 0.06f), 6 * 0.06f + 3);
  EXPECT_FLOAT_EQ(meter_bar_height(5, 1), 37);
  EXPECT_FLOAT_EQ(meter_bar_height(11, 0.5f), 6);
}

TEST(RoomsPaneRulesTest, TheSummaryShowsFourAvatarsAndCountsTheUser) {
  struct Case {
    std::size_t presences;
    bool in_room;
    int avatars, in_voice;
  };
  // Presences are the other members. The user adds one to in_voice but no avatar, so five others
  // with the user in the room give 4 avatars and 6 in voice.
  const Case cases[] = {{1, false, 1, 1}, {1, true, 1, 2}, {4, false, 4, 4}, {5, true, 4, 6}};
  for (const Case& c : cases) {
    const RoomSummary s = room_summary(c.presences, c.in_room);
    EXPECT_EQ(s.avatars, c.avatars) << c.presences;
    EXPECT_EQ(s.in_voice, c.in_voice) << c.presences;
  }
}

TEST(RoomsPaneRulesTest, GoLiveIsOfferedAsSoonAsOneChannelOfEitherKindGrantsIt) {
  ManualClock clock{1'700'000'000'000};
  const PublicKey owner = key_from_hex(kBasePointHex);
  const PublicKey self = key_from_hex(kLowPointHex);
  SignedPolicy policy;
  policy.policy.owner = owner;
  // Everyone may only view, so the override below is the one thing that can turn the answer to
  // true.
  policy.policy.roles[kEveryoneRole] = Role{kEveryoneRole, "Everyone", 0, VIEW_CHANNELS};
  policy.policy.members[self].profile.display_name = "Me";
  policy.channels = {record(1, ChannelKind::Voice, 1), record(2, ChannelKind::Text, 2)};
  EXPECT_FALSE(may_go_live(policy, self, clock));
  for (std::size_t granting : {0u, 1u}) {
    // A copy for each round; otherwise the grant on the voice channel would still be there when
    // the text channel is tried.
    SignedPolicy one = policy;
    one.channels[granting].channel.overrides[kEveryoneRole] = ChannelOverride{GO_LIVE, 0};
    EXPECT_TRUE(may_go_live(one, self, clock)) << granting;
  }
}

TEST(VoiceRoomRulesTest, SpeakingEndsAt250MillisecondsAndTheFooterFollowsTheRoom) {
  // A made-up instant, not the real clock, so that 249 and 250 milliseconds are exact.
  const auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  EXPECT_TRUE(is_speaking(now - std::chrono::milliseconds(249), now));
  EXPECT_FALSE(is_speaking(now - std::chrono::milliseconds(250), now));
  EXPECT_EQ(room_head_count(0, true), 1u);
  EXPECT_EQ(room_head_count(2, false), 2u);
  struct Case {
    bool in_room;
    std::size_t presences;
    bool push_to_talk;
    RoomFooter footer;
  };
  // With the user in the room, the push-to-talk setting alone decides the footer. With the user
  // outside, the setting is ignored and NobodyHere needs a room without presences.
  const Case cases[] = {
      {false, 0, false, RoomFooter::NobodyHere}, {false, 0, true, RoomFooter::NobodyHere},
      {false, 2, true, RoomFooter::None},        {true, 0, false, RoomFooter::None},
      {true, 0, true, RoomFooter::PushToTalk},   {true, 3, true, RoomFooter::PushToTalk},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(room_footer(c.in_room, c.presences, c.push_to_talk), c.footer)
        << c.in_room << " " << c.presences << " " << c.push_to_talk;
  }
}

// The next position is one past the largest over all channels, whatever their kind, so 3 and 9
// give 10. At 65535 it stays put, and positions can then repeat.
TEST(ChannelListRulesTest, NewChannelsGoAfterTheLargestPositionAndStopAt65535) {
  SignedPolicy policy;
  EXPECT_EQ(new_channel_position(policy), 1);
  policy.channels = {record(1, ChannelKind::Text, 3), record(2, ChannelKind::Voice, 9)};
  EXPECT_EQ(new_channel_position(policy), 10);  // the largest of both kinds
  policy.channels.push_back(record(3, ChannelKind::Text, 65535));
  EXPECT_EQ(new_channel_position(policy), 65535);
  ManualClock clock{1};
  const Channel fresh = new_channel_value(policy, ChannelKind::Voice, system_random());
  EXPECT_EQ(fresh.kind, ChannelKind::Voice);
  EXPECT_EQ(fresh.position, 65535);
  // Zero must not be given out as an id; channel_id in this file returns it to mean that there is
  // no such channel.
  EXPECT_NE(fresh.id, 0u);
  EXPECT_TRUE(fresh.name.empty() && fresh.topic.empty() && !fresh.hidden);
  EXPECT_TRUE(fresh.roles.empty() && fresh.members.empty() && fresh.overrides.empty());
}

// The edit button needs the manage right and also a hovered row or the compact layout. Unread
// posts give a dot only while the channel is not selected, and the dot wins over the live glyph.
// Unread makes the name bold either way.
TEST(ChannelListRulesTest, RowsShowEditButtonDotOrLiveGlyphByState) {
  struct Case {
    const char* what;
    ChannelRowInput input;
    bool bold;
    RowMark mark;
    // The name gets the row's width less 61, so 200 leaves 139. A visible edit button takes
    // another 32, which leaves 107.
    float height, name_width;  // for a 200-point row
  };
  // The flags are passed by position, so each row below has to keep this order.
  auto in = [](bool selected, std::uint64_t unread, bool live, bool manage, bool hovered,
               bool compact) {
    ChannelRowInput i;
    i.selected = selected, i.unread = unread, i.live = live;
    i.may_manage = manage, i.hovered = hovered, i.compact = compact;
    return i;
  };
  const Case cases[] = {
      {"plain", in(false, 0, false, false, false, false), false, RowMark::None, 36, 139},
      {"no manage right: full width less 61, even hovered",
       in(false, 0, false, false, true, false), false, RowMark::None, 36, 139},
      {"wide, manager, not hovered", in(false, 0, false, true, false, false), false,
       RowMark::None, 36, 139},
      {"wide, manager, hovered", in(false, 0, false, true, true, false), false,
       RowMark::EditButton, 36, 107},
      {"compact, manager", in(false, 0, false, true, false, true), false, RowMark::EditButton,
       45, 107},
      {"compact, no right", in(false, 0, false, false, false, true), false, RowMark::None, 45,
       139},
      {"selected with unread: bold, no dot", in(true, 3, false, false, false, false), true,
       RowMark::None, 36, 139},
      {"selected, unread and live: the live glyph", in(true, 3, true, false, false, false), true,
       RowMark::LiveGlyph, 36, 139},
      {"unselected unread: the dot, not the live glyph", in(false, 2, true, false, false, false),
       true, RowMark::UnreadDot, 36, 139},
      {"live, read", in(false, 0, true, false, false, false), false, RowMark::LiveGlyph, 36, 139},
  };
  for (const Case& c : cases) {
    const ChannelRowLook look = channel_row_look(c.input, 200);
    EXPECT_EQ(look.bold, c.bold) << c.what;
    EXPECT_EQ(look.mark, c.mark) << c.what;
    EXPECT_FLOAT_EQ(look.height, c.height) << c.what;
    EXPECT_FLOAT_EQ(look.name_width, c.name_width) << c.what;
  }
  // 40 - 61 is negative, and a width must not be, so it is held at 0.
  EXPECT_FLOAT_EQ(channel_row_look({}, 40).name_width, 0);
}

TEST(ChannelListRulesTest, GlyphsAndShortcuts) {
  Channel text, voice;
  voice.kind = ChannelKind::Voice;
  EXPECT_EQ(channel_glyph(text), 1144);
  EXPECT_EQ(channel_glyph(voice), 2443);
  // Hidden takes precedence over the kind: both channels now give the same glyph.
  text.hidden = voice.hidden = true;
  EXPECT_EQ(channel_glyph(text), 1376);
  EXPECT_EQ(channel_glyph(voice), 1376);
  // Both limits are inclusive, and both must be met: a large height does not make up for a width
  // of 224.9.
  EXPECT_TRUE(shows_shortcuts(225, 86));
  EXPECT_FALSE(shows_shortcuts(224.9f, 500));
  EXPECT_FALSE(shows_shortcuts(400, 85.9f));
}

// The profile's about text comes first, then ownership, then the role with the lowest id that
// still exists, and last the name of the section the row is in.
TEST(MemberListRulesTest, TheSecondLineFallsBackFromStatusToOwnerToRoleToSection) {
  ServerState server;
  const PublicKey owner = key_n(1), alice = key_n(2), bob = key_n(3), carol = key_n(4);
  // A reference into server, so the edit to the owner's profile near the end is seen by the later
  // lookups.
  Policy& p = server.policy.policy;
  p.owner = owner;
  p.roles[kEveryoneRole] = Role{kEveryoneRole, "Everyone", 0, VIEW_CHANNELS};
  p.roles[5] = Role{5, "Moderator", 0, 0};
  p.roles[9] = Role{9, "Admin", 0, 0};
  p.members[owner].profile.display_name = "Owner";
  // Apart from id and name the two roles are equal, so only the lower id, 5, can decide for
  // "Moderator".
  p.members[alice].roles = {9, 5};
  p.members[bob].roles = {77};  // a role since removed
  p.members[carol].profile.about = "in the policy";
  SignedContactCard card;
  card.card.profile.display_name = "Carol";
  // The empty status counts as well. The lookup does not go back to the policy for a single blank
  // field, so carol's line is "Offline" and not "in the policy".
  card.card.profile.about = "";
  server.cards[carol] = card;  // the card's profile wins over the policy's
  struct Case {
    const char* what;
    PublicKey key;
    MemberSection section;
    std::string_view line;
  };
  const Case cases[] = {
      {"owner", owner, MemberSection::Online, "Server owner"},
      {"lowest role id", alice, MemberSection::Online, "Moderator"},
      {"roles gone, online", bob, MemberSection::Online, "Online"},
      {"roles gone, offline", bob, MemberSection::Offline, "Offline"},
      {"card without status", carol, MemberSection::Offline, "Offline"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(member_second_line(server, c.key, c.section), c.line) << c.what;
  }
  // Once the owner has a status it replaces "Server owner", which shows the order of the first two
  // steps.
  p.members[owner].profile.about = "Back at nine";
  EXPECT_EQ(member_second_line(server, owner, MemberSection::Online), "Back at nine");
  EXPECT_EQ(member_profile(server, carol)->display_name, "Carol");
  // A key with neither a card nor a membership gives a null pointer, which callers have to check
  // before reading the name.
  EXPECT_EQ(member_profile(server, key_n(9)), nullptr);
}

// --- Driven through the App ------------------------------------------------------------------

class PanelsFixture : public AppFixture {
 protected:
  // The frame is part of the move: ImGui takes in the pointer only when a frame is run.
  void move_to(float x, float y) {
    ImGui::GetIO().MousePos = ImVec2(x, y);
    frame();
  }
  // Each press and each release gets a frame of its own, because ImGui compares the button with
  // its state in the frame before. Two changes within one frame would go unnoticed.
  void double_click(float x, float y) {
    move_to(x, y);
    for (int i = 0; i < 2; ++i) {
      ImGui::GetIO().MouseDown[0] = true;
      frame();
      ImGui::GetIO().MouseDown[0] = false;
      frame();
    }
  }
  // The size has to match the window that frame() draws without arguments, or the computed click
  // points miss their targets.
  Box area() const { return work_area(Box{0, 0, 1360, 848}); }
  // The pane's box without its top bar, which is the area that the panels lay out in.
  Box body(std::uint8_t pane) const {
    const Box rect = pane_rect(app_->layout, pane, area());
    return {rect.x0, rect.y0 + kTopBarHeight, rect.x1, rect.y1};
  }
  // The centre of the channel list's row for the `index`-th channel of `kind` (the starter
  // server's voice rooms are empty, so no member rows sit between them).
  ImVec2 channel_row(ChannelKind kind, int index) {
    // Repeats the list's own layout numbers, so a changed row height or gap there must be changed
    // here too. Text row 1 is centred at 31 + 3 + 39 + 18 = 91 below the top of the list. With two
    // text channels, voice row 0 is centred at 34 + 78 + 47 + 18 = 177.
    const Box list = channel_list_area(body(kChannelsPane));
    const float spacing = 3, header = 31, row = 36;
    int texts = 0;
    with_node([&](Node& node) {
      for (const ChannelRecord& r : node.servers().at(app_->open_server).policy.channels) {
        if (r.channel.kind == ChannelKind::Text) ++texts;
      }
    });
    float y = list.y0 + header + spacing;
    if (kind == ChannelKind::Voice) {
      y += texts * (row + spacing) + 10 + spacing + header + spacing;
    }
    y += index * (row + spacing) + row / 2;
    return ImVec2((list.x0 + list.x1) / 2 - 40, y);
  }
  // Counts only channels of the given kind, in policy order. An index past the end gives 0, which
  // the test without voice rooms uses to show that none is left.
  std::uint64_t channel_id(ChannelKind kind, int index) {
    return with_node([&](Node& node) {
      int seen = 0;
      for (const ChannelRecord& r : node.servers().at(app_->open_server).policy.channels) {
        if (r.channel.kind != kind) continue;
        if (seen++ == index) return r.channel.id;
      }
      return std::uint64_t{0};
    });
  }
};

class PanelsTest : public PanelsFixture {
 protected:
  // A fatal failure here keeps the test body from running with a null App. Frames are run before
  // any click because ImGui finds the window under the pointer from what earlier frames drew.
  void SetUp() override {
    app_ = open();
    ASSERT_TRUE(app_);
    frame();
    frame();
  }
};

TEST_F(PanelsTest, ClickingAChannelOpensItAndDoubleClickingARoomJoinsItOnce) {
  const std::uint64_t second_text = channel_id(ChannelKind::Text, 1);
  const ImVec2 text_row = channel_row(ChannelKind::Text, 1);
  click(text_row.x, text_row.y);
  EXPECT_EQ(app_->layout.text_channel, second_text);
  frame();
  // The click sets the layout's channel, and the view is checked only after one more frame.
  EXPECT_EQ(app_->view.open_channel, (ChannelKey{app_->open_server, second_text}));

  const std::uint64_t room = channel_id(ChannelKind::Voice, 1);
  const ImVec2 room_row = channel_row(ChannelKind::Voice, 1);
  click(room_row.x, room_row.y);
  EXPECT_EQ(app_->layout.voice_channel, room);
  // A single click only selects the room. Taking the seat needs the double click below.
  EXPECT_FALSE(with_node([](Node& node) { return node.voice().has_value(); }));

  double_click(room_row.x, room_row.y);
  // Asks the node again at each call, so both checks below see the current seat.
  const auto seat = [&] { return with_node([](Node& node) { return node.voice(); }); };
  EXPECT_EQ(seat(), (VoiceSeat{app_->open_server, room}));
  // Again on the joined room: it stays joined, and the voice pane is brought forward.
  app_->focus_request_pane = kNoPane;
  double_click(room_row.x, room_row.y);
  EXPECT_EQ(seat(), (VoiceSeat{app_->open_server, room}));
  EXPECT_EQ(app_->layout.compact_pane, kVoicePane);
}

TEST_F(PanelsTest, TheVoiceControlsMuteDeafenJoinAndLeave) {
  const Box voice = body(kVoicePane);
  ASSERT_FALSE(voice_pane_tall(voice, false));  // the default layout's short header
  // The padding depends on the pane's width, and the row of controls starts 50 above the bottom.
  // Adding 19, half of a 38 high button, gives its centre.
  const float pad = voice.width() > 285 ? 18 : 14;
  const float x0 = voice.x0 + pad, cy = voice.y1 - 50 + 19;
  // From the padding, Mute is centred at 19 and Deafen at 64, while the wide button starts at 90.
  // The steps build on one another: each expected tuple starts from the state the last click left,
  // so they cannot be reordered.
  click(x0 + 90 + 30, cy);  // "Join voice"
  const auto flags = [&] {
    return with_node([](Node& node) {
      return std::tuple(node.voice().has_value(), node.muted(), node.deafened());
    });
  };
  EXPECT_EQ(flags(), std::tuple(true, false, false));
  click(x0 + 19, cy);  // Mute
  EXPECT_EQ(flags(), std::tuple(true, true, false));
  click(x0 + 64, cy);  // Deafen while muted
  // Deafening keeps the earlier mute, so both flags are set; the next press on Mute then has two
  // flags to clear.
  EXPECT_EQ(flags(), std::tuple(true, true, true));
  click(x0 + 19, cy);  // Mute while deafened clears both
  EXPECT_EQ(flags(), std::tuple(true, false, false));
  // Join and Leave share the same spot, so this is the point that was clicked first.
  click(x0 + 90 + 30, cy);  // "Leave"
  EXPECT_EQ(flags(), std::tuple(false, false, false));
}

TEST_F(PanelsTest, TheOwnMemberRowOpensYourProfileAndInvitingOpensInviteFriends) {
  app_->layout.shown[kMembersPane] = true;
  // Maximized, the pane fills the whole work area, so the click points follow from area() and not
  // from the pane's own place.
  app_->maximized_pane = kMembersPane;
  frame();
  const Box a = area();
  const float x = (a.x0 + a.x1) / 2, top = a.y0 + kTopBarHeight + 12;
  // The owner may invite: the button, then "ONLINE   1" and the user's row, 6 apart. The
  // dialog opens without the invitation made when it was last open.
  with_node([&](Node& node) { ASSERT_TRUE(node.create_invite(app_->open_server, 5, 24)); });
  // The invite button is 38 high, so its centre is 19 below the top.
  click(x, top + 19);
  ASSERT_TRUE(app_->modal);
  EXPECT_EQ(app_->modal->kind, ModalKind::InviteFriends);
  EXPECT_FALSE(with_node([](Node& node) { return node.last_created_invite().has_value(); }));
  // Cleared so that the modal found next was opened by the click on the row.
  app_->modal.reset();
  // Button 38, gap 6, heading 27, gap 6, then 26 to reach the middle of the row.
  click(x, top + 38 + 6 + 27 + 6 + 26);
  ASSERT_TRUE(app_->modal);
  EXPECT_EQ(app_->modal->kind, ModalKind::YourProfile);
}

TEST_F(PanelsTest, AServerWithoutVoiceRoomsShowsNoVoiceControls) {
  // Index 0 is looked up anew in each round, because removing the first room moves the second into
  // its place.
  for (int room = 0; room < 2; ++room) {
    const std::uint64_t id = channel_id(ChannelKind::Voice, 0);
    with_node([&](Node& node) {
      ASSERT_TRUE(node.change_server(app_->open_server,
                                     PolicyAction{PolicyAction::RemoveChannel{id}}));
    });
  }
  // The App drops its selection of the removed room while running a frame, so the check has to
  // come after one.
  frame();
  EXPECT_FALSE(app_->layout.voice_channel);
  // Where "Join voice" would be, nothing joins.
  const Box voice = body(kVoicePane);
  click(voice.x0 + 18 + 90 + 30, voice.y1 - 31);
  EXPECT_FALSE(with_node([](Node& node) { return node.voice().has_value(); }));
  EXPECT_EQ(channel_id(ChannelKind::Voice, 0), 0u);
}

TEST_F(PanelsTest, TheProfileCardOpensYourProfile) {
  const Box channels = body(kChannelsPane);
  ASSERT_TRUE(has_profile_card(channels));
  // With a card the list ends 68 above the bottom of the body, so a point 31 above the bottom is
  // below the list and on the card.
  click(channels.x0 + 80, channels.y1 - 31);
  ASSERT_TRUE(app_->modal);
  EXPECT_EQ(app_->modal->kind, ModalKind::YourProfile);
}

// Uses the plain fixture because PanelsTest would already have opened the App in its wide form.
TEST_F(PanelsFixture, CompactPushToTalkFollowsTheHeldPointerAndEndsOnAReleaseOutside) {
  app_ = open(/*mobile=*/true);
  ASSERT_TRUE(app_);
  frame(390, 844);
  app_->client().with_state([](ClientState& state) { state.audio.push_to_talk = true; });
  app_->focus_pane(kVoicePane);
  clock_.advance(std::chrono::seconds(1));
  // The size is passed with every frame in this test; a call without it would use the default
  // window and leave the compact layout.
  frame(390, 844);
  ASSERT_TRUE(app_->compact);
  ASSERT_EQ(app_->compact_pane, kVoicePane);
  // The page's body runs from 110 (58 header + 52 bar) to 780; its controls row is 50 above.
  const auto at = [&](float x, float y, bool down) {
    ImGui::GetIO().MousePos = ImVec2(x, y);
    ImGui::GetIO().MouseDown[0] = down;
    frame(390, 844);
  };
  // The body ends at 780 and the controls start 50 above that, so 780 - 50 + 19 = 749 is the
  // middle of the row.
  at(200, 749, false);
  at(200, 749, true);
  at(200, 749, false);  // "Join voice"
  ASSERT_TRUE(with_node([](Node& node) { return node.voice().has_value(); }));
  // The block sits below the rooms, the header and the own row: the first point under them
  // that a press turns into talking.
  float talk_y = 0;
  // Probes downwards in steps of 5 and stops at the first press that starts talking. Each probe
  // hovers first, to show that the pointer alone does not talk, and releases afterwards so that
  // the next one starts silent.
  for (float y = 300; y < 700 && talk_y == 0; y += 5) {
    at(195, y, false);
    EXPECT_FALSE(app_->push_to_talk) << y;
    at(195, y, true);
    if (app_->push_to_talk) talk_y = y;
    at(195, y, false);
  }
  ASSERT_GT(talk_y, 0);
  // Five further down, to press inside the block and not on its upper edge.
  at(195, talk_y + 5, true);
  EXPECT_TRUE(app_->push_to_talk);
  at(195, 600, true);  // dragged off the row, still held
  EXPECT_TRUE(app_->push_to_talk);
  // The release happens away from the block, so it has to be noticed wherever the pointer is;
  // otherwise the microphone would stay open after the finger is lifted.
  at(195, 600, false);  // released outside
  at(195, 600, false);
  EXPECT_FALSE(app_->push_to_talk);
}

// The App against another device over QUIC on loopback: what the other member does shows in
// the panes the user sees.
class PanelsBetweenDevicesTest : public PanelsFixture {
 protected:
  // Frames (and the other device's steps) until `done` holds or 20 s have passed.
  template <class F>
  bool wait_for(F&& done) {
    return frames_with(other_.get(), done);
  }
  // The reference points into the node, so it is used only inside with_node and not kept
  // afterwards.
  const ServerState& open_state(Node& node) { return node.servers().at(app_->open_server); }

  std::unique_ptr<TestDevice> other_;
};

TEST_F(PanelsBetweenDevicesTest, AnotherMembersVoiceUnreadPostsAndPresenceReachThePanes) {
  // Set before joining, so that the connection to the other device uses the real network.
  real_network_ = true;
  auto owner = TestDevice::open();
  ASSERT_TRUE(owner) << owner.error().message;
  other_ = std::move(*owner);
  const std::uint64_t server = other_->create_server("Crew");
  // A fatal failure inside the helper returns only from the helper; this wrapper ends the test as
  // well.
  ASSERT_NO_FATAL_FAILURE(join_server_of(*other_, server));

  // The owner shows under ONLINE once its device is heard from.
  const PublicKey owner_key = other_->key();
  // Looks through the Online rows alone and takes a missing row as Offline, so it also answers
  // before the owner's device has been heard from.
  const auto section_of_owner = [&] {
    return with_node([&](Node& node) {
      for (const MemberRow& row :
           collect_member_rows(open_state(node), node.device_public_key(), MemberSection::Online)) {
        if (row.key == owner_key) return MemberSection::Online;
      }
      return MemberSection::Offline;
    });
  };
  ASSERT_TRUE(wait_for([&] { return section_of_owner() == MemberSection::Online; }));

  // The owner joins the first voice room and mutes: the user's list shows it muted in that
  // room, and the voice pane's short header counts one in voice.
  const std::uint64_t room = channel_id(ChannelKind::Voice, 0);
  // Starts from known flags. The mute comes after the join, so it has to reach the user as a
  // change to a presence that already has a room.
  other_->node().set_mute_deafen(false, false);
  ASSERT_TRUE(other_->node().join_voice(VoiceSeat{server, room}));
  other_->node().set_mute_deafen(true, false);
  ASSERT_TRUE(wait_for([&] {
    return with_node([&](Node& node) {
      const auto& presences = open_state(node).presences;
      // Uses find because the owner may have no presence yet in the first rounds of waiting.
      const auto found = presences.find(owner_key);
      return found != presences.end() && found->second.voice_channel == room &&
             found->second.muted;
    });
  }));
  EXPECT_EQ(app_->layout.voice_channel, room);
  EXPECT_FALSE(voice_pane_tall(body(kVoicePane), app_->compact));
  EXPECT_EQ(room_summary(1, false).in_voice, 1);

  // A post in a channel that is not open marks it unread until the user opens it.
  const std::uint64_t quiet = channel_id(ChannelKind::Text, 2);
  // A post in the channel that is already open would not stay unread, so the test needs one that
  // is not open.
  ASSERT_NE(app_->layout.text_channel, quiet);
  // A refused post is tried again on each round, and the first accepted one ends the wait, so
  // exactly one message is posted.
  ASSERT_TRUE(wait_for([&] {
    return other_->node()
        .submit_post(server, quiet, EntryBody{EntryBody::Message{"over here", {}, {}}})
        .has_value();
  }));
  // A channel without an entry counts as 0, so the final wait holds whether the entry is removed
  // or set to zero.
  const auto unread = [&] {
    const auto found = app_->store_reads.unread.find(quiet);
    return found != app_->store_reads.unread.end() ? found->second : 0;
  };
  ASSERT_TRUE(wait_for([&] { return unread() > 0; }));
  const ImVec2 row = channel_row(ChannelKind::Text, 2);
  click(row.x, row.y);
  // Reading is not immediate: the count drops in a later frame, so the test waits for it.
  EXPECT_TRUE(wait_for([&] { return unread() == 0; }));
}

TEST_F(PanelsBetweenDevicesTest, AWatchWhoseLinkDropsShowsReconnectingUntilCancelled) {
  real_network_ = true;
  auto owner = TestDevice::open();
  ASSERT_TRUE(owner) << owner.error().message;
  other_ = std::move(*owner);
  const std::uint64_t server = other_->create_server("Crew");
  ASSERT_NO_FATAL_FAILURE(join_server_of(*other_, server));

  // The owner goes live; the user watches, then loses the link to the owner.
  const PublicKey owner_key = other_->key();
  auto stream = other_->node().start_broadcast(server, channel_id(ChannelKind::Voice, 0), "Demo", 0);
  ASSERT_TRUE(stream) << stream.error().message;
  // The user has to see the stream in the owner's presence before asking to watch it.
  ASSERT_TRUE(wait_for([&] {
    return with_node([&](Node& node) {
      const auto& presences = open_state(node).presences;
      const auto found = presences.find(owner_key);
      return found != presences.end() && found->second.stream.has_value();
    });
  }));
  // Computed anew from the node at each call, so it can be compared before and after the cancel.
  const auto state = [&] {
    return with_node([&](Node& node) { return streams_pane_state(node, open_state(node)); });
  };
  // A fatal assertion in this lambda leaves only the lambda, and the test goes on to the checks
  // below it.
  with_node([&](Node& node) {
    ASSERT_TRUE(node.watch_stream(server, owner_key, 0));
    // The ids are gathered first and dropped afterwards, because dropping a link while walking
    // node.links() could invalidate the iteration.
    std::vector<std::uint64_t> links;
    for (const auto& [id, link] : node.links()) {
      if (link.peer == owner_key) links.push_back(id);
    }
    for (const std::uint64_t id : links) node.drop_link(id);
    // Losing the link must leave the watch pending and not end it, since the pane shows
    // Reconnecting for a pending watch.
    ASSERT_TRUE(node.streams().pending_watch());
  });
  // Only frames from here: the owner's node stays still, so the watch cannot resume.
  frame();
  EXPECT_EQ(state(), StreamsPaneState::Reconnecting);

  const Box streams = body(kStreamsPane);
  // The button is centred across the pane, 25 below the middle of its body.
  click((streams.x0 + streams.x1) / 2, (streams.y0 + streams.y1) / 2 + 25);  // "Cancel"
  // Cancelling must clear the pending watch as well as the running one; if it stayed, the pane
  // would go on showing Reconnecting.
  EXPECT_FALSE(with_node([](Node& node) { return node.streams().pending_watch().has_value(); }));
  EXPECT_FALSE(with_node([](Node& node) { return node.watching(); }));
  EXPECT_NE(state(), StreamsPaneState::Reconnecting);
}

}  // namespace
}  // namespace qv::test
