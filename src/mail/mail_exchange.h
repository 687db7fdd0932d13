// One exchange with the mailbox service: the request posted, the reply read and checked.
//
// The base address is checked on every exchange, and the address requested is the one the
// URL parser made of it, never the text as typed: "https://127.1" and "https://127.0.0.1" are
// one address, and what the check judged is exactly what libcurl is asked to reach.
//
// The outcome is, in this order of checks: the base address's error, "Mailbox unreachable"
// (or another transport error of the agent), "Unexpected mailbox response" for a status other
// than 200, the body's size, then the reply as mail_reply_check.h reads and checks it.
//
// Thread-safety: runs on the thread that owns the agent.
#pragma once

#include <string>
#include <string_view>

#include "mail/mail_agent.h"
#include "mail/mail_job.h"
#include "model/mailbox_messages.h"
#include "platform/result.h"

namespace qv {

// The address requests go to: the checked, parsed base address followed by "/v1/mail".
Result<std::string> mail_request_url(std::string_view base_url);

MailOutcome perform_mail_request(MailAgent& agent, std::string_view base_url,
                                 const MailRequest& request);

}  // namespace qv
