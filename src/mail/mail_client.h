// MailClient: the node's four mailbox lanes, each a thread that runs one HTTPS exchange at a
// time, so that a slow post never holds up a page fetch or a connection signal.
//
//   lane      thread name            jobs   kinds
//   mail      "quorveline-mail"       32    Manage, DeleteBox, FetchPage, any unknown kind
//   outbox    "quorveline-outbox"     32    ResendCopy
//   send      "quorveline-send"       32    PostCopy
//   connect   "quorveline-connect"    64    FetchSignals, PostSignal
//
// (The system keeps 15 bytes of a thread's name, so two of them show shortened.) A lane starts
// on its first job and lives as long as the client; each holds up to 32 unread results.
// Dropping the client stops every lane and joins its thread (mail_lane.h): when the user
// switches profiles, nothing is left working for the old one.
//
// Thread-safety: submit() and take_result() may be called from any thread and never wait for
// the network; the node calls them with its lock held. The destructor returns once every
// lane's thread has ended, which interrupting the exchanges in progress makes prompt.
#pragma once

#include <array>
#include <memory>
#include <optional>

#include "mail/mail_agent.h"
#include "mail/mail_job.h"
#include "mail/mail_lane.h"
#include "platform/result.h"

namespace qv {

class MailClient {
 public:
  // Each lane makes its agent with `make_agent` on its own thread when it starts.
  explicit MailClient(MailAgentMaker make_agent);
  ~MailClient();
  MailClient(const MailClient&) = delete;
  MailClient& operator=(const MailClient&) = delete;

  // Hands the job to the lane of its kind without waiting; errors as MailLane::submit.
  Status submit(MailJob job);

  // One unread result, taken from the first lane that has one in the order send, connect,
  // mail, outbox (own posts first, then signals); nothing when every lane is empty.
  std::optional<MailResult> take_result();

 private:
  enum Lane { kMail, kOutbox, kSend, kConnect, kLaneCount };

  static Lane lane_for(MailJobKind kind);

  std::array<std::unique_ptr<MailLane>, kLaneCount> lanes_;
};

}  // namespace qv
