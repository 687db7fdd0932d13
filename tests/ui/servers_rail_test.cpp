/*
 * Checks the texts and colours of the server list and its voice rooms through plain functions,
 * with no window or frame. The inputs are a hand-built server state, names, numbers and flags.
 */
#include "ui/shell/servers_rail.h"

#include <gtest/gtest.h>

#include "support/keys.h"

namespace qv {
namespace {

// The second argument is the key of the person looking, which decides between the two wordings.
TEST(ServersRailTest, TooltipsNameTheOwner) {
  ServerState server;
  server.policy.policy.name = "Book club";
  server.policy.policy.owner = test::key_from_hex(test::kBasePointHex);
  const PublicKey other = test::key_from_hex(test::kLowPointHex);
  EXPECT_EQ(server_owner_tooltip(server, server.owner()), "Book club\nYou own this server");
  // An owner no longer known is a former member, still with the first five bytes of its key.
  EXPECT_EQ(server_owner_tooltip(server, other),
            "Book club\nOwned by Former member \u00B7 5866666666");
  server.policy.policy.members[server.owner()].profile.display_name = "Ada";
  EXPECT_EQ(server_owner_tooltip(server, other), "Book club\nOwned by Ada \u00B7 5866666666");
}

// At most two words count and runs of spaces are skipped. A first letter is taken as a whole
// character, not a byte, and an accented one keeps its case.
TEST(ServersRailTest, IconsTakeInitialsAndPaletteColours) {
  const std::pair<std::string_view, std::string_view> names[] = {
      {"book club", "BC"}, {"  Rov   Aredoda  x", "RA"}, {"\u00E9t\u00E9", "\u00E9"}, {"", ""},
      {"solo", "S"}};
  for (const auto& [name, initials] : names) EXPECT_EQ(server_initials(name), initials) << name;
  ASSERT_TRUE(server_icon_fill(1));
  EXPECT_EQ(server_icon_fill(1)->r, server_icon_fill(8)->r);  // 8 mod 7 is 1
  // The channel is scaled and then cut, not rounded up: 224 × 0.88 is 197.12, stored as 197.
  EXPECT_EQ(server_icon_fill(1)->g, static_cast<std::uint8_t>(224 * 0.88f));
  EXPECT_FALSE(server_icon_fill(0));
}

// Muting shows only in the icon, so someone who is both muted and speaking gets a red value of 255
// there.
TEST(ServersRailTest, VoiceRoomRowsMarkTheUserSpeakersAndTheMuted) {
  EXPECT_EQ(voice_member_label("Robin", true), "Robin (you)");
  EXPECT_EQ(voice_member_label("Robin", false), "Robin");
  const VoiceMemberColours muted_speaker = voice_member_colours(true, true);
  EXPECT_EQ(muted_speaker.icon_number, 1485);
  EXPECT_EQ(muted_speaker.icon.r, 255);
  EXPECT_EQ(muted_speaker.name.g, 224);  // the name and dot stay in the speaking colour
  EXPECT_EQ(muted_speaker.dot.g, 224);
  const VoiceMemberColours quiet = voice_member_colours(false, false);
  EXPECT_EQ(quiet.icon_number, 157);
  EXPECT_EQ(quiet.dot.r, 119);
  EXPECT_EQ(quiet.name.r, 202);
}

}  // namespace
}  // namespace qv
