// MailAgent: the HTTP client one mailbox lane talks to the service through.
//
// A lane makes its agent once, on its own thread, when it starts, and keeps it for its whole
// life so that connections to the service are reused between requests. The agent does the
// transport only: one POST, bounded in time and in the size of what comes back. What the reply
// means is decided above it (mail_exchange.h).
//
// The lane's agent comes from a MailAgentMaker handed to the client; production passes the
// HTTPS agents of https_mail_agent.h.
//
// Thread-safety: post() runs on the lane's thread only. interrupt() may be called from any
// thread while the agent exists, also during a post().
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/bytes.h"
#include "platform/result.h"

namespace qv {

// No connection, a TLS failure, a time-out, or an exchange ended by interrupt().
inline constexpr std::string_view kMailboxUnreachable = "Mailbox unreachable";
// A reply body over kMaxMailReplyBytes.
inline constexpr std::string_view kOversizedMailReply = "Oversized mailbox response";
inline constexpr std::size_t kMaxMailReplyBytes = 1'048'576;

struct MailHttpReply {
  long status = 0;
  Bytes body;  // empty unless the status is 200: nothing else is ever read
};

class MailAgent {
 public:
  virtual ~MailAgent() = default;

  // POSTs `body` as "application/octet-stream" to `url`. A reply with a status is a value
  // (redirects are not followed: a 3xx comes back as it is). Errors: kMailboxUnreachable,
  // kOversizedMailReply, or the HTTP client's own text when a 200 reply broke off.
  virtual Result<MailHttpReply> post(const std::string& url, ByteSpan body) = 0;

  // Ends the post in progress, and refuses every later one, as soon as the transport allows.
  virtual void interrupt() = 0;
};

// Makes the agent of one lane; called on that lane's thread. An agent that cannot be made
// leaves the lane dead (it refuses every job).
using MailAgentMaker = std::function<Result<std::unique_ptr<MailAgent>>()>;

}  // namespace qv
