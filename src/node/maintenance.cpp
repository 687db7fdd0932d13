// The maintenance pass of the tick, every kMaintenanceInterval: delayed presence, keep-alive,
// address changes, closed links, the mailbox's periodic work and calendar notices.
//
// Dialling members, following up membership requests, pending calls and the signal poll join
// this pass with the calls and joins that own their state.
#include <vector>

#include "node/node.h"
#include "store/post_queries.h"

namespace qv {

void Node::maintain(Instant now) {
  last_maintenance_ = now;
  if (presence_due_ && now - *presence_due_ > kPresenceDelay) {
    presence_due_.reset();
    announce_presence();
  }
  if (now - last_keep_alive_ >= kKeepAliveInterval) {
    send_keep_alive();
    last_keep_alive_ = now;
  }
  if (Status checked = check_addresses(now); !checked) {
    notices_.push_owned(std::move(checked.error().message));
    return;
  }
  std::vector<std::uint64_t> closed;
  for (const auto& [id, link] : links_) {
    if (!link.is_open()) closed.push_back(id);
  }
  for (const std::uint64_t id : closed) drop_link(id);
  sweep_dials(now);
  sweep_downloads();
  mailbox_->step(*this);
  if (Status announced = announce_calendar(now); !announced) {
    notices_.push_owned(std::move(announced.error().message));
  }
}

// Events starting within the next five minutes, each told once: "Crew · Film night starts in
// 3 min", or "starts now" once it has begun.
Status Node::announce_calendar(Instant now) {
  if (now < next_calendar_check_) return {};
  next_calendar_check_ = now + kCalendarCheckInterval;
  const std::int64_t wall = clock_.now_ms();
  std::erase_if(announced_events_, [&](const auto& event) { return event.second < wall; });
  QV_TRY(std::vector<CalendarEvent> events, calendar(store_, wall, wall + kCalendarLookAheadMs));
  for (const CalendarEvent& event : events) {
    if (!event.post.event || announced_events_.count(event.post.id) != 0) continue;
    const auto server = servers_.find(event.server);
    if (server == servers_.end()) continue;
    if (!server->second.policy.can_in_channel(device_public_key(), event.post.channel_id,
                                              VIEW_CHANNELS, clock_)) {
      continue;
    }
    const Event& details = *event.post.event;
    announced_events_[event.post.id] = details.start + std::int64_t{details.duration} * 60'000;
    std::string when = "now";
    if (details.start > wall) {
      when = "in " + std::to_string((details.start - wall + 59'999) / 60'000) + " min";
    }
    notices_.push_owned(server->second.policy.policy.name + " \u00B7 " + details.title +
                        " starts " + when);
  }
  return {};
}

// The keep-alive is our own choice of packet: the one kind that carries nothing and asks
// nothing of the receiver, so that an idle link still shows recent traffic at both ends and is
// not taken for stale.
void Node::send_keep_alive() {
  for (auto& [id, link] : links_) {
    if (link.member) link.link->send_control(ControlPacket::Noop{});
  }
}

Status Node::check_addresses(Instant now) {
  if (now - last_address_check_ <= kAddressCheckInterval) return {};
  last_address_check_ = now;
  std::vector<SocketAddress> current = transport_->local_addresses();
  if (current == local_addresses_) return {};
  local_addresses_ = std::move(current);
  std::vector<std::uint64_t> ids;
  for (const auto& [id, state] : servers_) ids.push_back(id);
  for (const std::uint64_t id : ids) QV_CHECK(publish_contact_card(id));
  return {};
}

}  // namespace qv
