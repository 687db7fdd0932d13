// The server's owner and a member as two started programs: the owner renames the server in
// its "Server settings" through the window, and the member's header shows the new name; after
// both have ended, the member's profile holds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "store/servers.h"
#include "store/store.h"
#include "ui/e2e_two_windows.h"
#include "ui/style/theme.h"
#include "ui/widgets/buttons.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;

// The header's server name, between the divider after the program's name and the pane
// switcher.
constexpr PixelRegion kServerName{210, 20, 560, 50};

// The bounds of the bright pixels of `region`: text in a light colour, whatever its
// antialiasing.
std::optional<PixelRegion> bright_bounds(const ScreenImage& shot, const PixelRegion& region) {
  std::optional<PixelRegion> bounds;
  for (int y = std::max(region.y0, 0); y < std::min(region.y1, shot.height); ++y) {
    for (int x = std::max(region.x0, 0); x < std::min(region.x1, shot.width); ++x) {
      const std::uint8_t* p = shot.at(x, y);
      if (std::min({p[0], p[1], p[2]}) < 185) continue;
      if (!bounds) bounds = PixelRegion{x, y, x + 1, y + 1};
      bounds->x0 = std::min(bounds->x0, x), bounds->x1 = std::max(bounds->x1, x + 1);
      bounds->y0 = std::min(bounds->y0, y), bounds->y1 = std::max(bounds->y1, y + 1);
    }
  }
  return bounds;
}

// The first run of at least 30 rows of `colour` (within 1) in column `x`, as its first and
// one-past-last row.
std::optional<std::pair<int, int>> first_run(const ScreenImage& shot, int x, Rgba colour) {
  const auto runs = column_runs(shot, x, 0, shot.height, colour, 30);
  if (runs.empty()) return std::nullopt;
  return runs.front();
}

class ManageWindowsTest : public TwoWindowsTest {
 protected:
  ManageWindowsTest() { owner_as_program_ = true; }
};

TEST_F(ManageWindowsTest, TheOwnerRenamesTheServerAndTheMembersHeaderShowsIt) {
  auto owner = start("owner");
  ASSERT_TRUE(owner);
  auto b = start("b");
  ASSERT_TRUE(b);
  // B lists itself and the owner online: what the owner changes reaches it directly.
  ASSERT_TRUE(shows(*b, presence_is(2, 1))) << "the owner did not come online";
  // Both headers show the name the server was made with.
  const auto short_name = [](const ScreenImage& shot) {
    const auto name = bright_bounds(shot, kServerName);
    return name && name->x1 - name->x0 < 50;
  };
  ASSERT_TRUE(shows(*b, short_name));
  std::optional<PixelRegion> name;
  ASSERT_TRUE(shows(*owner, [&](const ScreenImage& shot) {
    name = bright_bounds(shot, kServerName);
    return short_name(shot);
  }));

  // The server name opens "Server settings": its name field, then the "Save changes" button,
  // are the first runs of their fills down a column through the dialog's left part, clear of
  // the button's icon and label.
  const int column = static_cast<int>(kWindowWidth / 2 - 160);
  std::optional<std::pair<int, int>> field, save;
  ASSERT_TRUE(click_until(*owner, (name->x0 + name->x1) / 2.0f, (name->y0 + name->y1) / 2.0f,
                          [&](const ScreenImage& shot) {
                            field = first_run(shot, column, widget_colour::kFieldBackground);
                            save = first_run(shot, column, widget_colour::kAccent);
                            return field && save && field->second < save->first;
                          }))
      << "Server settings did not open";
  const PixelRegion field_box{column - 40, field->first - 2, column + 300, field->second + 2};
  ASSERT_TRUE(click_until(*owner, column, (field->first + field->second) / 2.0f,
                          [&](const ScreenImage& shot) {
                            return count_colour(shot, field_box, widget_colour::kFocusedBorder, 8) > 100;
                          }))
      << "the name field did not take the focus";
  // Everything selected, then the new name typed over it, each key held as a finger holds it.
  x_a_.hold_key("Control_L", true);
  std::this_thread::sleep_for(150ms);
  x_a_.hold_key("a", true);
  std::this_thread::sleep_for(150ms);
  x_a_.hold_key("a", false);
  x_a_.hold_key("Control_L", false);
  const std::string renamed = "Weekend Raiders";
  x_a_.type_text(renamed);
  const PixelRegion field_text{field_box.x0, field_box.y0 + 4, field_box.x1, field_box.y1 - 4};
  ASSERT_TRUE(shows(*owner, [&](const ScreenImage& shot) {
    const auto text = bright_bounds(shot, field_text);
    return text && text->x1 - text->x0 > 80;
  })) << "the field does not show the new name";

  const auto long_name = [](const ScreenImage& shot) {
    const auto shown = bright_bounds(shot, kServerName);
    return shown && shown->x1 - shown->x0 > 80;
  };
  ASSERT_TRUE(click_until(*owner, column, (save->first + save->second) / 2.0f, long_name))
      << "Save changes did not rename the server in the owner's window";
  EXPECT_TRUE(shows(*b, long_name)) << "the member's header does not show the new name";

  // The member's profile holds the new name.
  close(owner);
  close(b);
  auto store = Store::open(profile_of("b"));
  ASSERT_TRUE(store) << store.error().message;
  auto stored = servers(*store);
  ASSERT_TRUE(stored) << stored.error().message;
  const auto server = std::find_if(stored->begin(), stored->end(), [&](const SignedPolicy& policy) {
    return policy.policy.server_id == server_;
  });
  ASSERT_NE(server, stored->end());
  EXPECT_EQ(server->policy.name, renamed);
}

}  // namespace
}  // namespace qv::test
