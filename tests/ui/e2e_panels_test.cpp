// Two starts of the real program, each on a member profile of one server whose owner runs in
// the test, side by side on a private X server and talking real QUIC over 127.0.0.1. One user
// joins a voice room and mutes through the window; the other window shows it, gets the unread
// mark of a post in a channel it has not open, and sees the first member come online.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "ui/e2e_two_windows.h"
#include "ui/style/theme.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;

constexpr float kWidth = kWindowWidth, kHeight = kWindowHeight;
constexpr Rgba kIdleMeter{92, 104, 134, 255};

TEST_F(TwoWindowsTest, AStartedMemberComesOnlineAndAPostElsewhereMarksItsChannelUntilOpened) {
  auto b = start("b");
  ASSERT_TRUE(b);

  // Own row and the owner online, the other member offline.
  ASSERT_TRUE(shows(*b, presence_is(2, 1))) << "the other member is not listed offline";

  auto a = start("a");
  ASSERT_TRUE(a);
  EXPECT_TRUE(shows(*b, presence_is(3, 0))) << "the started member did not come online";


  const Box channels = pane_content(layout_b_, kChannelsPane, kWidth, kHeight, 0);
  const Box list{channels.x0 + 10, channels.y0 + 9, channels.x1 - 10, channels.y1 - 68};
  const PixelRegion row_marks = pixels_of({list.x1 - 30, list.y0, list.x1, list.y1});

  // A post in a channel B has not open: its row gets the unread dot, and opening it clears it.
  auto posted = owner().node().submit_post(
      server_, gaming_, EntryBody::Message{"anyone up for a game?", std::nullopt, std::nullopt});
  ASSERT_TRUE(posted) << posted.error().message;
  std::vector<int> dots;
  ASSERT_TRUE(shows(*b, [&](const ScreenImage& shot) {
    dots = marks_of(shot, row_marks, colour::kAccent, 4, 2);
    return dots.size() == 1;
  })) << "no unread dot";
  EXPECT_TRUE(click_until(*b, list.x0 + 60, static_cast<float>(dots.front()), [&](const ScreenImage& shot) {
    return marks_of(shot, row_marks, colour::kAccent, 4, 2).empty();
  })) << "opening the channel left its unread dot";
}

TEST_F(TwoWindowsTest, AMutedMemberInVoiceShowsInTheOtherWindowsListAndSummary) {
  auto b = start("b");
  ASSERT_TRUE(b);
  auto a = start("a");
  ASSERT_TRUE(a);
  // B's voice pane is short: one header line, the room's summary and the controls.
  const Box voice_b = pane_content(layout_b_, kVoicePane, kWidth, kHeight, 0);
  ASSERT_LE(voice_b.height(), 228);
  const float pad = voice_b.width() > 285 ? 18 : 14;
  const float vx0 = voice_b.x0 + pad, vx1 = voice_b.x1 - pad;
  const float summary = (voice_b.y0 + 12 + 34 + voice_b.y1 - 50) / 2;
  const PixelRegion meter = pixels_of({vx0, summary - 20, vx0 + 56, summary + 20});
  const int avatar_dot_x = static_cast<int>(vx0 + 16 + 0.355f * 28);
  const auto in_room_dot = [&](const ScreenImage& shot, Rgba status) {
    return status_dots(shot, avatar_dot_x, static_cast<int>(summary),
                       static_cast<int>(summary + 16), status, 4).size() == 1;
  };
  const PixelRegion count_text = pixels_of({vx0 + 60, summary - 9, vx1 + 3, summary + 9});
  ASSERT_TRUE(shows(*b, [&](const ScreenImage& shot) { return count_colour(shot, meter, kIdleMeter) > 20; }))
      << "the empty room's meter is missing";

  // A joins the room its voice pane shows, then mutes once the activity strip has moved the
  // panes down.
  const PaneLayout layout_a;
  const Box voice_a = pane_content(layout_a, kVoicePane, kWidth, kHeight, 0);
  const float a_pad = voice_a.width() > 285 ? 18 : 14;
  // A's window is drawn and settled: its "Join voice" button shows where the layout puts it.
  const PixelRegion join_a = pixels_of({voice_a.x0 + a_pad + 90, voice_a.y1 - 50, voice_a.x1 - a_pad, voice_a.y1 - 12});
  ASSERT_TRUE(shows(*a, [&](const ScreenImage& shot) { return count_colour(shot, join_a, colour::kSuccess) > 500; }))
      << "no Join voice button in the other window";
  // Joined, A shows the activity strip above its panes (the button's own colour changes
  // under the pointer too, so it tells nothing).
  constexpr Rgba kStripFill{26, 37, 43, 255};
  const PixelRegion strip = pixels_of({kWidth / 2 - 200, 4, kWidth / 2 + 200, 30});
  ASSERT_TRUE(click_until(*a, (voice_a.x0 + a_pad + 90 + voice_a.x1 - a_pad) / 2, voice_a.y1 - 50 + 19,
                          [&](const ScreenImage& shot) { return count_colour(shot, strip, kStripFill, 3) > 2000; }))
      << "the user's window did not join the room\n" << a->run().error_output();
  ASSERT_TRUE(shows(*b, [&](const ScreenImage& shot) {
    return in_room_dot(shot, colour::kSuccess);
  })) << "the other window never showed the user in the room"
       << " (summary at " << summary << ", dot column " << avatar_dot_x << ")"
       << (save_picture(a->capture(), "e2e_voice_joining_window"), "");
  const Box voice_in = pane_content(layout_a, kVoicePane, kWidth, kHeight, kStripHeightWide);
  // Muted, A's microphone button shows the crossed-out glyph in red.
  const PixelRegion mute_a = pixels_of({voice_in.x0 + a_pad, voice_in.y1 - 50, voice_in.x0 + a_pad + 38, voice_in.y1 - 12});
  ASSERT_TRUE(click_until(*a, voice_in.x0 + a_pad + 19, voice_in.y1 - 50 + 19,
                          [&](const ScreenImage& shot) { return count_colour(shot, mute_a, colour::kDanger, 8) > 10; }))
      << "the user's window did not mute";

  // B: a red status dot and "1 in voice" in the summary, and the mic-off glyph on the user's
  // row under the room in the channel list.
  const Box channels = pane_content(layout_b_, kChannelsPane, kWidth, kHeight, 0);
  const Box list{channels.x0 + 10, channels.y0 + 9, channels.x1 - 10, channels.y1 - 68};
  const PixelRegion row_marks = pixels_of({list.x1 - 30, list.y0, list.x1, list.y1});
  EXPECT_TRUE(shows(*b, [&](const ScreenImage& shot) { return in_room_dot(shot, colour::kDanger); }))
      << "no red status dot on the muted user in the room's summary";
  EXPECT_TRUE(shows(*b, [&](const ScreenImage& shot) {
    // The small text is antialiased all through: none of it reaches the full colour.
    const auto text = colour_bounds(shot, count_text, colour::kMutedText, 60);
    return count_colour(shot, meter, kIdleMeter) == 0 && text && text->x1 >= vx1 - 5;
  })) << "the summary does not count the user in voice";
  EXPECT_TRUE(shows(*b, [&](const ScreenImage& shot) {
    return count_colour(shot, row_marks, colour::kDanger, 8) > 5;
  })) << "no mic-off glyph on the user's row in the channel list";

}

}  // namespace
}  // namespace qv::test
