/*
 * Picks an outcome's sentence; for an Error the view borrows the outcome's own text.
 */
#include "mail/mail_job.h"

namespace qv {

std::string_view mail_outcome_text(const MailOutcome& outcome) {
  if (std::holds_alternative<MailAccessChanged>(outcome)) return kMailAccessChangedText;
  if (const auto* error = std::get_if<Error>(&outcome)) return error->message;
  return {};
}

}  // namespace qv
