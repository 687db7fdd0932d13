// The calendar panel driven through the toolkit's input in the wide layout: the month buttons
// and their limits, "Back to today", selecting and clearing a day, and planning on a day.
#include <gtest/gtest.h>

#include "imgui.h"
#include "imgui_internal.h"
#include "ui/app_fixture.h"
#include "ui/events/calendar_model.h"

namespace qv::test {
namespace {

class EventsPanelTest : public AppFixture {
 protected:
  void SetUp() override {
    AppServices pinned = services();
    pinned.zone = LocalZone::named("UTC0");
    auto app = App::create(std::move(pinned), data(), false);
    ASSERT_TRUE(app) << app.error().message;
    app_ = std::move(*app);
    for (int i = 0; i < 3; ++i) frame();
  }

  // The calendar's scroll area in the Events pane.
  ImGuiWindow* calendar() {
    const std::string pane = "pane/" + std::to_string(app_->open_server) + "/4/";
    for (ImGuiWindow* window : GImGui->Windows) {
      if (std::string_view(window->Name).starts_with(pane) && window->WasActive) return window;
    }
    return nullptr;
  }
  void click(float x, float y) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(x, y);
    frame();
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
    io.MousePos = ImVec2(0, 0);
    frame();
  }
  void click_next() {
    ImGuiWindow* w = calendar();
    ASSERT_NE(w, nullptr);
    click(w->Pos.x + w->Size.x - 14, w->Pos.y + 17.5f);
  }
  void click_previous() {
    ImGuiWindow* w = calendar();
    ASSERT_NE(w, nullptr);
    click(w->Pos.x + w->Size.x - 46, w->Pos.y + 17.5f);
  }
};

TEST_F(EventsPanelTest, MonthButtonsStepWithinTheCenturyAndTheTitleReturnsToToday) {
  // The fixture's clock: 14 November 2023.
  ASSERT_EQ(app_->calendar_month, (CalendarMonth{2023, 11}));
  app_->calendar_day = LocalDate{2023, 11, 20};
  click_next();
  click_next();
  EXPECT_EQ(app_->calendar_month, (CalendarMonth{2024, 1}));
  EXPECT_FALSE(app_->calendar_day);
  click_previous();
  EXPECT_EQ(app_->calendar_month, (CalendarMonth{2023, 12}));

  app_->calendar_month = CalendarMonth{2100, 1};
  app_->calendar_day = LocalDate{2100, 1, 5};
  click_next();
  EXPECT_EQ(app_->calendar_month, (CalendarMonth{2100, 1}));
  EXPECT_FALSE(app_->calendar_day);  // cleared all the same
  app_->calendar_month = CalendarMonth{1999, 12};
  click_previous();
  EXPECT_EQ(app_->calendar_month, (CalendarMonth{1999, 12}));

  ImGuiWindow* w = calendar();
  ASSERT_NE(w, nullptr);
  click(w->Pos.x + 40, w->Pos.y + 17.5f);  // the title
  EXPECT_EQ(app_->calendar_month, (CalendarMonth{2023, 11}));
}

TEST_F(EventsPanelTest, AClickSelectsADayASecondClearsItAndADoubleClickPlans) {
  ImGuiWindow* w = calendar();
  ASSERT_NE(w, nullptr);
  // November 2023 starts on a Wednesday: the first cell is Monday 30 October.
  const MonthGrid grid = month_grid({2023, 11, 1});
  const bool short_mode = calendar_short_mode(w->Size.y, false);
  const float cell = calendar_cell_height(w->Size.y, grid.weeks, false, short_mode, false);
  const float x = w->Pos.x + w->Size.x / 14;
  const float y = w->Pos.y + (short_mode ? 29 + 20 : 35 + 28) + cell / 2;
  click(x, y);
  EXPECT_EQ(app_->calendar_day, (LocalDate{2023, 10, 30}));
  EXPECT_EQ(calendar_heading(app_->calendar_day), "MON, OCT 30");
  // Wait out the double-click time so that the second click is a click of its own.
  for (int i = 0; i < 30; ++i) frame();
  click(x, y);
  EXPECT_FALSE(app_->calendar_day);
  EXPECT_FALSE(app_->modal);

  // A double click on Monday 20 November: each click toggles, and the planner opens on that day
  // at 19:00 (it is not the date an hour from now).
  for (int i = 0; i < 30; ++i) frame();
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(x, y + 3 * cell);
  frame();
  for (int press = 0; press < 2; ++press) {
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
  }
  ASSERT_TRUE(app_->modal);
  ASSERT_EQ(app_->modal->kind, ModalKind::EventPlanner);
  const auto& form = std::get<EventForm>(app_->modal->value);
  EXPECT_EQ(form.date, "2023-11-20");
  EXPECT_EQ(form.time, "19:00");
  EXPECT_EQ(form.duration, "60");
  EXPECT_FALSE(app_->calendar_day);
}

}  // namespace
}  // namespace qv::test
