/*
 * Draws the bodies of two event dialogs, once per frame, from state kept in the App. The editor
 * writes straight into the EventForm it is given and hands it to save_event when the button is
 * pressed. The details look their event up again in the App's store reads on each frame and check
 * permissions against the open server's policy. An answer is submitted to the node directly, while
 * editing replaces the App's modal with a filled form and cancelling goes through a confirmation.
 */
#include "ui/events/event_dialogs.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "imgui.h"
#include "model/permissions.h"
#include "ui/events/event_planner.h"
#include "ui/mod/app.h"
#include "ui/style/fonts.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/clipped_text.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/row_builders.h"

namespace qv {

namespace {

namespace wc = widget_colour;

// Offers `rows` as the choices and writes the picked channel into the form. The closed box reads
// "Choose…" while form.channel matches no row, as with 0 or a channel that is no longer offered.
void channel_picker(EventForm& form, const std::vector<ChannelRow>& rows) {
  field_caption("Visible in");
  std::string shown = "Choose\u2026";
  for (const ChannelRow& row : rows) {
    if (row.channel == form.channel) shown = row.label;
  }
  ImGui::SetNextItemWidth(-1);
  if (ImGui::BeginCombo("##visible-in", shown.c_str())) {
    for (const ChannelRow& row : rows) {
      if (ImGui::Selectable(row.label.c_str(), row.channel == form.channel)) form.channel = row.channel;
    }
    // ImGui wants EndCombo only when BeginCombo returned true, so it stays inside the branch.
    ImGui::EndCombo();
  }
}

// "%a, %b %-d · %-I:%M %p – %-I:%M %p", or "Invalid event time".
std::string event_time_span(const Event& event, const LocalZone& zone) {
  // The start is in milliseconds and the duration in minutes, hence the factor 60'000. The cast
  // comes before the multiplication because a long duration leaves the 32-bit range: 65535 minutes
  // are 3,932,100,000 ms. A start at 18:30 with 60 minutes ends in "6:30 PM – 7:30 PM".
  const auto start = zone.format(event.start, "%a, %b %-d \u00B7 %-I:%M %p");
  const auto end = zone.format(event.start + static_cast<std::int64_t>(event.duration) * 60'000,
                               "%-I:%M %p");
  if (!start || !end) return "Invalid event time";
  return *start + " \u2013 " + *end;
}

}  // namespace

DialogOutcome event_editor_body(App& app, EventForm& form, ClientState& state) {
  Node& node = *state.node;
  labeled_text_field("Event title", form.title, "Friday game night", 80);
  // Only a new event gets a channel choice; an edited one keeps the channel event_time_fields took
  // from its post.
  if (!form.editing) {
    const auto server = node.servers().find(app.open_server);
    if (server != node.servers().end()) {
      channel_picker(form, collect_event_channels(server->second.policy, node.device_public_key(),
                                                  node.clock()));
    }
  }
  labeled_text_field("Date", form.date, "YYYY-MM-DD", 10);
  labeled_text_field("Start time on this device", form.time, "HH:MM", 5);
  labeled_text_field("Duration in minutes", form.duration, "60", 4);
  field_caption("Details");
  text_field_in_rect(full_width_row(96), "Details", form.details, "What\u2019s the plan?", 1200,
                     true);
  muted_paragraph(
      "Everyone sees this in their local time. Calendars sync when members connect directly.");
  if (main_button(370, form.editing ? "Save changes" : "Create event")) {
    // A refused save returns its error here, before the finished result, and the form is left as
    // typed.
    QV_CHECK(save_event(app, node, form));
    return DialogResult{true, true};
  }
  return DialogResult{};
}

DialogOutcome event_details_body(App& app, const EventDetailsModal& details, ClientState& state) {
  Node& node = *state.node;
  // The open server's events as the frame last read them from the store (every event, past
  // ones too, re-read whenever the store changed): no query per frame.
  const auto& events = app.store_reads.upcoming_events;
  const auto found = std::find_if(events.begin(), events.end(),
                                  [&](const Post& p) { return p.id == details.post; });
  const auto server = node.servers().find(app.open_server);
  // The event can disappear while its details are open, so a missing or deleted post, or a server
  // that is gone, draws nothing. The tests also guard the dereferences below.
  if (found == events.end() || !found->event || found->deleted || server == node.servers().end()) {
    return DialogResult{};
  }
  const Post& event_post = *found;
  const Event& event = *event_post.event;
  const ServerState& space = server->second;
  const PublicKey& self = node.device_public_key();
  // Null when the policy has no record of the channel; the name is then left empty and `may`
  // refuses every permission.
  const ChannelRecord* record = space.policy.channel_record(event_post.channel_id);

  paint_clipped_text(*ImGui::GetWindowDrawList(), full_width_row(30), event.title, font_bold(22), 22,
                     wc::kBrightText);
  muted_paragraph(event_time_span(event, app.zone()));
  muted_paragraph("Hosted by " + space.member_name(event_post.author) + "   \u00B7   #" +
                  (record ? record->channel.name : std::string()));
  if (!event.details.empty()) {
    ImGui::PushTextWrapPos(0);
    // TextUnformatted prints the member's text as it is, so a "%" in it is not read as a format.
    ImGui::TextUnformatted(event.details.c_str());
    ImGui::PopTextWrapPos();
  }

  const auto may = [&](Permissions permission) {
    return record != nullptr && space.policy.policy.can(self, record->channel, permission, node.clock());
  };
  if (may(RSVP)) {
    field_caption("Your response");
    static constexpr std::array<std::string_view, 3> kLabels = {"Going", "Maybe", "Can\u2019t go"};
    const auto mine = event_post.rsvps.find(self);
    // Without an answer of one's own, `chosen` is 3, one past the last label. The label order has
    // to follow the RsvpAnswer values, because the index is cast to one: picking "Maybe" submits
    // value 1.
    const std::size_t chosen =
        mine == event_post.rsvps.end() ? kLabels.size() : static_cast<std::size_t>(mine->second);
    const std::size_t picked = segmented_tabs(kLabels, chosen);
    // Submits only a changed answer; the range test keeps the "none" index 3 from being cast to an
    // answer.
    if (picked != chosen && picked < kLabels.size()) {
      QV_CHECK(node.submit_post(app.open_server, event_post.channel_id,
                                EntryBody::Rsvp{event_post.id, static_cast<RsvpAnswer>(picked)}));
      return DialogResult{true, true};
    }
  }

  // Copies the answers as plain numbers, the form collect_member_names is given, then lists the
  // names under one caption per answer and skips answers nobody gave.
  std::map<PublicKey, std::uint8_t> answers;
  for (const auto& [key, answer] : event_post.rsvps) answers[key] = static_cast<std::uint8_t>(answer);
  for (std::uint8_t answer = 0; answer < kRsvpAnswerCount; ++answer) {
    const auto names = collect_member_names(answers, answer, space);
    if (names.empty()) continue;
    field_caption(std::string(rsvp_label(static_cast<RsvpAnswer>(answer))) + "   \u00B7   " +
                  std::to_string(names.size()));
    std::string joined;
    for (const auto& name : names) {
      if (!joined.empty()) joined += ", ";
      joined += name;
    }
    muted_paragraph(joined);
  }

  separator_line();
  // The permission stands before the button in the condition, so a member without it never gets
  // the button drawn.
  if (may(PLAN_EVENTS) && nav_row_button("Edit event", 1664, wc::kLightViolet)) {
    // The form carries the post's id in `editing`, which turns the editor into "Save changes".
    // Returning at once means `details` is not read after the modal slot has been overwritten.
    app.modal = Modal{ModalKind::EventPlanner, event_time_fields(event_post, app.zone()), true};
    return DialogResult{};
  }
  // The author may cancel even without a channel record, since that test does not go through
  // `may`; others need MODERATE.
  if ((event_post.author == self || may(MODERATE)) &&
      nav_row_button("Cancel event", 2320, wc::kDanger)) {
    app.open_confirm("Cancel this event for everyone?",
                     ConfirmAction{ConfirmAction::DeletePost{event_post.id, event_post.channel_id}});
    return DialogResult{};
  }
  return DialogResult{};
}

}  // namespace qv
