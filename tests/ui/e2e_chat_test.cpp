// Chat between two started programs, the server's owner and a member: a message typed on the
// owner's keyboard and sent with Enter shows in the member's message list, and the reply typed
// there shows in the owner's; after both have ended, each profile holds both texts as typed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "store/post_queries.h"
#include "store/store.h"
#include "ui/e2e_two_windows.h"
#include "ui/style/theme.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;

constexpr Rgba kFocusBorder{147, 122, 247, 255};

struct ChatGeometry {
  Box composer;
  PixelRegion field;     // where the draft's text is drawn
  PixelRegion messages;  // the message list, above the delivery line
};

// Where the chat pane of `layout` puts the composer of an empty draft and the message list
// above it.
ChatGeometry chat_geometry(const PaneLayout& layout) {
  const Box chat = pane_content(layout, kChatPane, kWindowWidth, kWindowHeight, 0);
  const float m = chat.width() > 450 ? 19 : 11;
  const Box composer{chat.x0 + m, chat.y1 - 18 - 51, chat.x1 - m, chat.y1 - 18};
  return {composer, pixels_of({composer.x0 + 45, composer.y0 + 6, composer.x1 - 80, composer.y1 - 6}),
          pixels_of({chat.x0, chat.y0, chat.x1, composer.y0 - 34})};
}

// How wide the draft's text is in the composer's field: 0 for an empty draft, whose hint is
// drawn faint and whose text cursor is a bar of two pixels.
int draft_width(const ScreenImage& shot, const ChatGeometry& chat) {
  const auto bounds = colour_bounds(shot, chat.field, colour::kText, 40);
  return bounds && bounds->x1 - bounds->x0 > 4 ? bounds->x1 - bounds->x0 : 0;
}

// The lines of bright text in `region` wider than `min_width`, top to bottom: a message's
// text (drawn in the soft text colour, which its antialiased glyphs never quite reach) but
// not an author's short name beside the muted time.
std::vector<int> text_lines(const ScreenImage& shot, const PixelRegion& region, int min_width = 150) {
  std::vector<int> lines;
  int top = -1, last = -10, left = 0, right = 0;
  const auto close = [&] {
    if (top >= 0 && last - top >= 4 && right - left >= min_width) lines.push_back((top + last) / 2);
    top = -1;
  };
  for (int y = std::max(region.y0, 0); y < std::min(region.y1, shot.height); ++y) {
    int x0 = -1, x1 = -1;
    for (int x = std::max(region.x0, 0); x < std::min(region.x1, shot.width); ++x) {
      const std::uint8_t* p = shot.at(x, y);
      if (std::min({p[0], p[1], p[2]}) < 185) continue;
      if (x0 < 0) x0 = x;
      x1 = x;
    }
    if (x0 < 0) continue;
    if (y - last > 2) close();
    if (top < 0) top = y, left = x0, right = x1;
    left = std::min(left, x0), right = std::max(right, x1), last = y;
  }
  close();
  return lines;
}

// The owner's profile and B's, started: the owner's start names the program's mailbox in the
// policy, which both then keep a status for, so a message can go out directly.
class ChatWindowsTest : public TwoWindowsTest {
 protected:
  ChatWindowsTest() { owner_as_program_ = true; }

  // The channel's greeting, while it has no message: its big title in the bright text colour
  // (a name in a message row is small beside it).
  static bool greets(const ScreenImage& shot, const ChatGeometry& chat) {
    return count_colour(shot, chat.messages, colour::kText, 8) > 100;
  }
  // The message list holds `count` messages, each of one line of text.
  static std::function<bool(const ScreenImage&)> lists(const ChatGeometry& chat, std::size_t count) {
    return [&chat, count](const ScreenImage& shot) {
      return !greets(shot, chat) && text_lines(shot, chat.messages).size() == count;
    };
  }

  // Clicks the composer of `window` until it has the focus, types `text` on `x`'s keyboard,
  // and sends it with Enter, held as a finger holds it. Enter keeps the draft and says why
  // while no member with the channel is linked yet, so it is pressed again until it goes.
  void send(ProgramWindow& window, XDriver& x, const ChatGeometry& chat, const std::string& text) {
    const PixelRegion composer = pixels_of(chat.composer);
    ASSERT_TRUE(click_until(window, chat.composer.x0 + 120, (chat.composer.y0 + chat.composer.y1) / 2,
                            [&](const ScreenImage& shot) {
                              return count_colour(shot, composer, kFocusBorder, 8) > 300;
                            }))
        << "the composer did not take the focus";
    x.type_text(text);
    ASSERT_TRUE(shows(window, [&](const ScreenImage& shot) {
      return draft_width(shot, chat) > 100;
    })) << "the typed draft does not show";
    for (int attempt = 0; attempt < 6; ++attempt) {
      x.hold_key("Return", true);
      std::this_thread::sleep_for(150ms);
      x.hold_key("Return", false);
      if (shows(window, [&](const ScreenImage& shot) {
            return draft_width(shot, chat) == 0;
          }, 6s)) {
        return;
      }
    }
    FAIL() << "Enter never sent the draft";
  }
};

TEST_F(ChatWindowsTest, AMessageTypedInOneWindowShowsInTheOtherAndTheReplyComesBack) {
  auto owner = start("owner");
  ASSERT_TRUE(owner);
  auto b = start("b");
  ASSERT_TRUE(b);
  const ChatGeometry chat_owner = chat_geometry(PaneLayout{});
  const ChatGeometry chat_b = chat_geometry(layout_b_);
  // B lists itself and the owner online, A offline.
  ASSERT_TRUE(shows(*b, presence_is(2, 1))) << "the owner did not come online";
  // Both show the channel's greeting.
  ASSERT_TRUE(shows(*owner, [&](const ScreenImage& shot) { return greets(shot, chat_owner); }));
  ASSERT_TRUE(shows(*b, [&](const ScreenImage& shot) { return greets(shot, chat_b); }));

  const std::string message = "Anyone around for a late game tonight?";
  send(*owner, x_a_, chat_owner, message);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(shows(*b, lists(chat_b, 1))) << "the message does not show in the other window";

  const std::string reply = "Count me in, I can be there from nine";
  send(*b, x_b_, chat_b, reply);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(shows(*owner, lists(chat_owner, 2))) << "the reply does not show in the first window";

  // Both profiles hold the two texts as typed, in order.
  close(owner);
  close(b);
  for (const char* name : {"owner", "b"}) {
    SCOPED_TRACE(name);
    auto store = Store::open(profile_of(name));
    ASSERT_TRUE(store) << store.error().message;
    auto posts = channel_posts(*store, server_, general_, "", false, 10);
    ASSERT_TRUE(posts) << posts.error().message;
    std::vector<std::string> texts;
    for (const Post& post : *posts) texts.push_back(post.text);
    EXPECT_EQ(texts, (std::vector<std::string>{message, reply}));
  }
}

}  // namespace
}  // namespace qv::test
