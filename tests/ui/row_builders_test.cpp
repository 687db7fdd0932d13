/*
 * Checks the functions that turn server state into the rows the widgets draw: stream qualities,
 * channels, roles, members, names and calendar days. The fixture builds one small server with four
 * members, three roles and three channels, and a test calls a builder on it and compares the
 * returned rows. Tests that need another case edit that state in place, so within a test the order
 * of the edits matters. Time comes from a manual clock, so nothing depends on the real date.
 */
#include "ui/widgets/row_builders.h"

#include <gtest/gtest.h>

#include "model/permissions.h"
#include "support/keys.h"
#include "support/manual_clock.h"

namespace qv {
namespace {

using test::key_from_hex;

const PublicKey kOwner = key_from_hex(test::kBasePointHex);
const PublicKey kSelf = key_from_hex(test::kLowPointHex);

// Fills the whole key with one byte, so the order of such keys is the order of their numbers:
// key_n(0x10) sorts before key_n(0x20).
PublicKey key_n(std::uint8_t n) {
  PublicKey key;
  key.bytes.fill(n);
  return key;
}

ChannelRecord record(std::uint64_t id, ChannelKind kind, std::string name) {
  ChannelRecord r;
  r.channel.id = id;
  r.channel.kind = kind;
  r.channel.name = std::move(name);
  return r;
}

class RowBuildersTest : public ::testing::Test {
 protected:
  RowBuildersTest() {
    Policy& p = server_.policy.policy;
    p.server_id = 9;
    p.owner = kOwner;
    p.roles[kEveryoneRole] = Role{kEveryoneRole, "Everyone", 0, VIEW_CHANNELS | GO_LIVE | PLAN_EVENTS};
    p.roles[7] = Role{7, "Moderator", 0, MODERATE};
    p.roles[3] = Role{3, "Admin", 0, ADMINISTRATOR};
    p.members[kOwner].profile.display_name = "Owner";
    // No roles are given to this member, so its rights in the tests are just those of Everyone: it
    // may view channels, go live and plan events until an override or a time-out takes that away.
    p.members[kSelf].profile.display_name = "Me";
    p.members[key_n(0x10)].profile.display_name = "Ten";
    p.members[key_n(0x20)].profile.display_name = "Twenty";
    server_.policy.channels = {record(5, ChannelKind::Text, "general"),
                               record(6, ChannelKind::Voice, "Lounge"),
                               record(8, ChannelKind::Text, "plans")};
    // Plan events is taken away in "plans" for everyone.
    server_.policy.channels[2].channel.overrides[kEveryoneRole] = ChannelOverride{0, PLAN_EVENTS};
  }

  ServerState server_;
  ManualClock clock_{1'700'000'000'000};
};

TEST_F(RowBuildersTest, QualityLabelsNameThePresetsAndTheirRates) {
  const auto rows = collect_quality_labels();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].label, "HD \u00B7 720p   \u00B7   1800 kbps target");
  EXPECT_EQ(rows[1].label, "Mobile \u00B7 360p   \u00B7   360 kbps target");
  EXPECT_EQ(rows[2].label, "Saver \u00B7 240p   \u00B7   175 kbps target");
  EXPECT_EQ(rows[2].preset, 2);
}

TEST_F(RowBuildersTest, ChannelRowsFollowThePermissionsTheKindAndTheTimeOut) {
  const auto audience = collect_stream_audience(server_.policy, kSelf, clock_);
  ASSERT_EQ(audience.size(), 3u);
  EXPECT_EQ(audience[0].label, "#general");
  EXPECT_EQ(audience[1].label, "Voice \u00B7 Lounge");
  const auto events = collect_event_channels(server_.policy, kSelf, clock_);
  ASSERT_EQ(events.size(), 1u);  // not the voice channel, not where the right is denied
  EXPECT_EQ(events[0].channel, 5u);

  // A second record of an identifier does not count: the first one decides.
  server_.policy.channels.push_back(record(5, ChannelKind::Text, "again"));
  // Still one row: the new record repeats identifier 5, which already has a row, and counting it
  // would give two.
  EXPECT_EQ(collect_event_channels(server_.policy, kSelf, clock_).size(), 1u);

  // A member under a running time-out may not go live anywhere.
  server_.policy.policy.members[kSelf].timeout_until = clock_.now_ms() + 60'000;
  // The end is set 60 seconds after the manual clock's present, so the time-out is still running
  // when the rows are collected.
  EXPECT_TRUE(collect_stream_audience(server_.policy, kSelf, clock_).empty());

  // Only voice channels: nothing to plan events in.
  server_.policy.policy.members[kSelf].timeout_until = 0;
  // The time-out is cleared first, so that the empty list below can only come from the kind of the
  // channel.
  server_.policy.channels = {record(6, ChannelKind::Voice, "Lounge")};
  EXPECT_TRUE(collect_event_channels(server_.policy, kSelf, clock_).empty());
}

// The roles were added as Everyone, 7, 3, yet the rows come out as Everyone, 3, 7. The same holds
// for a list of identifiers: 7, 3 and 99 give Admin (3) and then Moderator (7).
TEST_F(RowBuildersTest, RoleRowsAreByIdentifierWithEveryoneFirst) {
  const auto manage = collect_manage_rows(server_.policy.policy.roles);
  ASSERT_EQ(manage.size(), 3u);
  EXPECT_EQ(manage[0].name, "Everyone");
  EXPECT_EQ(manage[1].role, 3u);
  EXPECT_EQ(manage[2].role, 7u);
  // An identifier that names no role is left out.
  EXPECT_EQ(collect_role_rows({7, 3, 99}, server_.policy.policy.roles),
            (std::vector<NameRow>{"Admin", "Moderator"}));
}

TEST_F(RowBuildersTest, EveryMemberLandsInOneSectionAndThisDeviceIsOnline) {
  server_.presences[key_n(0x20)] = Presence{};
  const auto online = collect_member_rows(server_, kSelf, MemberSection::Online);
  const auto offline = collect_member_rows(server_, kSelf, MemberSection::Offline);
  ASSERT_EQ(online.size(), 2u);  // no presence of our own needed
  EXPECT_EQ(online[0].key, kSelf);
  EXPECT_EQ(online[1].key, key_n(0x20));
  ASSERT_EQ(offline.size(), 2u);
  // Not sorted by display name, or Owner would precede Ten. The key filled with 0x10 comes before
  // the owner's, which begins with 0x58.
  EXPECT_EQ(offline[0].key, key_n(0x10));
  EXPECT_EQ(offline[1].key, kOwner);
}

TEST_F(RowBuildersTest, NamesOfAnswersAndOfVoiceRooms) {
  const std::map<PublicKey, std::uint8_t> answers = {
      {key_n(0x20), 0}, {key_n(0x10), 0}, {key_n(0x30), 0}, {kSelf, 1}};
  // Picks the keys whose answer is 0, in key order: 0x10, 0x20, 0x30. The last is no member of the
  // server, so it gets the fallback name instead of being dropped, and the user, who answered 1,
  // is left out.
  EXPECT_EQ(collect_member_names(answers, 0, server_),
            (std::vector<NameRow>{"Ten", "Twenty", "Former member"}));

  std::map<PublicKey, Presence> presences;
  presences[key_n(0x10)].voice_channel = 6;
  presences[key_n(0x20)].voice_channel = 6;
  presences[kSelf].voice_channel = 12;
  presences[kOwner] = Presence{};
  // People are chosen by their voice channel, and the third argument caps the count: two are in
  // channel 6, so a cap of 1 gives Ten alone and a cap of 5 gives both.
  EXPECT_EQ(collect_typing_names(presences, 6, 1, server_), (std::vector<NameRow>{"Ten"}));
  EXPECT_EQ(collect_typing_names(presences, 6, 5, server_).size(), 2u);
  const auto room = collect_room_rows2(presences, 6);
  ASSERT_EQ(room.size(), 2u);
  EXPECT_EQ(*room[1].first, key_n(0x20));
  // The row points at the presence inside the map rather than at a copy, so the map must outlive
  // the rows and keep those entries.
  EXPECT_EQ(room[1].second, &presences.at(key_n(0x20)));
}

TEST_F(RowBuildersTest, CalendarDaysAreLocalDatesWithDuplicatesKept) {
  using namespace std::chrono;
  const auto at = [](std::int64_t ms) {
    Post post;
    post.event = Event{};
    post.event->start = ms;
    return post;
  };
  // 2024-03-10 23:30 UTC, 2024-03-10 01:00 UTC, a plain post, 2024-03-10 12:00 UTC.
  const std::vector<Post> posts = {at(1710113400000), at(1710032400000), Post{}, at(1710072000000)};
  // The callback gives the offset from UTC in seconds. With 3600, 23:30 on the 10th becomes 00:30
  // on the 11th; the plain post has no event and adds no day, so four posts give three dates in
  // the order of the posts.
  const auto east = collect_calendar_days(posts, [](std::int64_t) { return 3600; });
  ASSERT_EQ(east.size(), 3u);
  EXPECT_EQ(east[0], year{2024} / 3 / 11);  // an hour east moves it a day forward
  EXPECT_EQ(east[1], year{2024} / 3 / 10);
  EXPECT_EQ(east[2], year{2024} / 3 / 10);  // the same day twice
  const auto west = collect_calendar_days(posts, [](std::int64_t) { return -7200; });
  // 01:00 on the 10th less 7200 seconds is 23:00 on the 9th.
  EXPECT_EQ(west[1], year{2024} / 3 / 9);   // two hours west, a day back
}

}  // namespace
}  // namespace qv
