/*
 * Turns values into the finished lines the settings dialogs draw, returning none where there is
 * nothing to say, so callers test the result and not the value.
 */
#include "ui/dialogs/profile/settings_text.h"

namespace qv {

std::string retention_line(std::uint16_t days) {
  std::string line = "The service keeps each encrypted copy for " + std::to_string(days) + " day";
  // Zero takes the plural too: "0 days".
  if (days != 1) line += 's';
  line += " from delivery. Device history stays local.";
  return line;
}

std::optional<std::string> waiting_copies_line(std::uint64_t copies) {
  if (copies == 0) return std::nullopt;
  return "Encrypted copies waiting to sync \u00B7 " + std::to_string(copies);
}

std::optional<std::string_view> push_to_talk_help(bool push_to_talk, bool compact) {
  if (!push_to_talk) return std::nullopt;
  if (compact) return "Hold the talk button in Voice to transmit.";
  return "Hold Space with the app focused, outside a text field.";
}

std::optional<std::uint16_t> invite_expiry_hours(std::size_t index) {
  // Five choices exist, so index 4 gives 168 hours and index 5 gives none instead of reading past
  // the array.
  if (index >= kInviteExpiryChoices.size()) return std::nullopt;
  return kInviteExpiryChoices[index].hours;
}

std::string port_line(bool bound, std::uint16_t port) {
  return (bound ? " This device listens on UDP port " : " Direct connections use UDP port ") +
         std::to_string(port);
}

}  // namespace qv
