// Events between two devices over QUIC on loopback: a member of a harness owner's server plans
// an event from the calendar's defaults, both sides answer, and cancelling goes through "Please
// confirm" before the event leaves both devices.
#include <gtest/gtest.h>

#include <functional>

#include "imgui.h"
#include "imgui_internal.h"
#include "store/post_queries.h"
#include "ui/app_fixture.h"
#include "ui/events/event_planner.h"

namespace qv::test {
namespace {

const LocalZone kBerlin = LocalZone::named("CET-1CEST,M3.5.0,M10.5.0/3");

class EventsFlowTest : public AppFixture {
 protected:
  void SetUp() override {
    real_network_ = true;
    auto owner = TestDevice::open();
    ASSERT_TRUE(owner) << owner.error().message;
    owner_ = std::move(*owner);
    server_ = owner_->create_server("Crew");
    AppServices pinned = services();
    pinned.zone = kBerlin;
    ASSERT_NO_FATAL_FAILURE(join_server_of(*owner_, server_, std::move(pinned)));
  }

  // Frames of the App and steps of the owner until `done`, for at most 20 s.
  bool frames_until(const std::function<bool()>& done) { return frames_with(owner_.get(), done); }

  std::vector<Post> owner_events() { return upcoming_events(owner_->node().store(), server_).value(); }
  std::vector<Post> member_events() {
    return with_node([&](Node& node) { return upcoming_events(node.store(), server_).value(); });
  }


  std::unique_ptr<TestDevice> owner_;
  std::uint64_t server_ = 0;
};

TEST_F(EventsFlowTest, APlannedEventReachesTheOwnerWithAnswersAndIsCancelledOnlyWhenConfirmed) {
  // The planner on a day two days ahead opens at 19:00 for an hour.
  const LocalDate today = kBerlin.local_at(system_clock().now_ms())->date;
  const LocalDate day = add_days(today, 2);
  with_node([&](Node& node) { open_event_planner(*app_, node, day); });
  ASSERT_TRUE(app_->modal);
  ASSERT_EQ(app_->modal->kind, ModalKind::EventPlanner);
  EventForm form = std::get<EventForm>(app_->modal->value);
  EXPECT_EQ(form.date, format_date(day, "%Y-%m-%d"));
  EXPECT_EQ(form.time, "19:00");
  EXPECT_EQ(form.duration, "60");
  EXPECT_FALSE(form.editing);
  EXPECT_NE(form.channel, 0u);
  form.title = "Board games";

  // Saved once the owner counts as present in the channel.
  ASSERT_TRUE(frames_until([&] {
    return with_node([&](Node& node) { return save_event(*app_, node, form).has_value(); });
  }));
  EXPECT_EQ(app_->calendar_day, day);
  ASSERT_TRUE(app_->notice);
  EXPECT_EQ(app_->notice->text, "Event saved");
  ASSERT_TRUE(frames_until([&] { return owner_events().size() == 1; }));
  const Post planned = owner_events().front();
  EXPECT_EQ(planned.event->title, "Board games");
  EXPECT_EQ(kBerlin.format(planned.event->start, "%Y-%m-%d %H:%M"),
            format_date(day, "%Y-%m-%d") + " 19:00");

  // Each side's answer shows on the other.
  ASSERT_TRUE(owner_->node().submit_post(server_, planned.channel_id,
                                         EntryBody::Rsvp{planned.id, RsvpAnswer::Maybe}));
  with_node([&](Node& node) {
    ASSERT_TRUE(node.submit_post(server_, planned.channel_id,
                                 EntryBody::Rsvp{planned.id, RsvpAnswer::Going}));
  });
  ASSERT_TRUE(frames_until([&] {
    const auto theirs = owner_events();
    const auto ours = member_events();
    return theirs.size() == 1 && ours.size() == 1 && theirs[0].rsvps.size() == 2 &&
           ours[0].rsvps == theirs[0].rsvps;
  }));
  EXPECT_EQ(owner_events()[0].rsvps.at(owner_->key()), RsvpAnswer::Maybe);

  // "Cancel event" asks first; cancelling the question keeps the event.
  app_->modal = Modal{ModalKind::EventDetails, EventDetailsModal{planned.id, planned.channel_id}, false};
  click_last_row(41);
  ASSERT_TRUE(app_->modal);
  ASSERT_EQ(app_->modal->kind, ModalKind::PleaseConfirm);
  const auto& confirm = std::get<ConfirmModal>(app_->modal->value);
  EXPECT_EQ(confirm.message, "Cancel this event for everyone?");
  click_last_row(39);  // Cancel
  EXPECT_FALSE(app_->modal);
  EXPECT_EQ(member_events().size(), 1u);

  app_->modal = Modal{ModalKind::EventDetails, EventDetailsModal{planned.id, planned.channel_id}, false};
  click_last_row(41);
  ASSERT_TRUE(app_->modal && app_->modal->kind == ModalKind::PleaseConfirm);
  click_last_row(42, 39 + 6);  // Confirm, above Cancel
  EXPECT_FALSE(app_->modal);
  ASSERT_TRUE(frames_until([&] { return owner_events().empty() && member_events().empty(); }));
}

TEST_F(EventsFlowTest, PlanFromTheCalendarOpensTheEditorWhoseButtonCreatesTheEvent) {
  for (int i = 0; i < 3; ++i) frame();
  // The calendar's scroll area in the Events pane: "Plan" sits at the right of its last row.
  const std::string pane = "pane/" + std::to_string(server_) + "/4/";
  ImGuiWindow* calendar = nullptr;
  for (ImGuiWindow* window : GImGui->Windows) {
    if (std::string_view(window->Name).starts_with(pane) && window->WasActive) calendar = window;
  }
  ASSERT_NE(calendar, nullptr);
  const float right = calendar->Pos.x + calendar->Size.x;
  click(right - 86 + 42.5f, calendar->DC.CursorMaxPos.y - 37 + 18.5f);
  ASSERT_TRUE(app_->modal);
  ASSERT_EQ(app_->modal->kind, ModalKind::EventPlanner);
  const PlannerStart start = planner_start(system_clock().now_ms(), kBerlin, std::nullopt);
  EXPECT_EQ(std::get<EventForm>(app_->modal->value).date, start.date);
  EXPECT_EQ(std::get<EventForm>(app_->modal->value).time, start.time);

  std::get<EventForm>(app_->modal->value).title = "Quiz night";

  // "Create event" is the last row; until the owner counts as present the node refuses and
  // the dialog stays open with its fields.
  ASSERT_TRUE(frames_until([&] {
    if (app_->modal) click_last_row(41);
    return !app_->modal;
  }));
  ASSERT_TRUE(frames_until([&] { return owner_events().size() == 1; }));
  EXPECT_EQ(owner_events()[0].event->title, "Quiz night");
  EXPECT_EQ(owner_events()[0].event->duration, 60);
}

}  // namespace
}  // namespace qv::test
