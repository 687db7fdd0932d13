// The sentences of the settings dialogs that depend on a value: the mailbox's retention, the
// copies waiting to sync, the push-to-talk help, an invitation's expiry and the port line.
//
// Thread-safety: pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The expiry choices of the invitation form, in hours.
struct ExpiryChoice {
  std::string_view label;
  std::uint16_t hours;
};
inline constexpr std::array<ExpiryChoice, 5> kInviteExpiryChoices = {{
    {"1 hour", 1}, {"6 hours", 6}, {"1 day", 24}, {"3 days", 72}, {"7 days", 168}}};

// "The service keeps each encrypted copy for N day(s) from delivery. Device history stays
// local.", the singular for exactly one day.
std::string retention_line(std::uint16_t days);

// "Encrypted copies waiting to sync · N", or none when nothing waits.
std::optional<std::string> waiting_copies_line(std::uint64_t copies);

// The help line under "Push to talk": none while it is off; the talk button in the compact
// layout, the Space key otherwise.
std::optional<std::string_view> push_to_talk_help(bool push_to_talk, bool compact);

// The hours of expiry choice `index`, or none for an index outside the choices.
std::optional<std::uint16_t> invite_expiry_hours(std::size_t index);

// The connection settings' first line: the bound port, else the stored one.
std::string port_line(bool bound, std::uint16_t port);

}  // namespace qv
