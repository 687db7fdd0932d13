// MailLanes: how the node reaches the mailbox service: it hands a job to a lane without
// waiting, and takes the lanes' results later, in its mailbox step.
//
// The node decides what to send and what each outcome means (mailbox_step.h); the lanes only
// carry requests. Production uses the HTTPS lanes of the mail client (mail_client.h); tests on
// a fake network put a scripted stand-in here that never touches a socket.
//
// Thread-safety: called with the node's lock held; neither call may wait for the network.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "mail/https_mail_agent.h"
#include "mail/mail_job.h"
#include "platform/result.h"

namespace qv {

// A forgotten server's boxes could not be asked to go.
inline constexpr std::string_view kMailboxNotCleared =
    "The mailbox could not be cleared. Encrypted copies may remain until expiry.";

class MailLanes {
 public:
  virtual ~MailLanes() = default;

  // Queues the job on the lane of its kind; "Mailbox busy. Try again shortly" when it is full.
  virtual Status submit(MailJob job) = 0;
  // One finished job, if any lane has one.
  virtual std::optional<MailResult> take_result() = 0;
};

// The mail client's four lanes, each making its HTTPS agent with `options`.
std::unique_ptr<MailLanes> https_mail_lanes(MailClientOptions options);

}  // namespace qv
