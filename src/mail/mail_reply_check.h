// The checks every mailbox reply passes before the node sees it.
//
// The service is outside this program's control, so a reply is trusted for nothing: it must
// be the kind of answer the request allows, and a page or a signal list must stay within the
// limits the node relies on (no more envelopes or signals than a page may hold, sizes an
// envelope or a sealed signal can have, channel indexes inside the request's list, sequence
// numbers that only move forward). The first failed check is the outcome.
//
// Two refusals are not errors of the service: `Full` answers a post as a success (the node
// marks the channel's box full and keeps the copy), and `AccessChanged` is an outcome of its
// own kind for every request.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <string_view>

#include "mail/envelope.h"
#include "mail/mail_job.h"
#include "model/mailbox_messages.h"
#include "platform/bytes.h"

namespace qv {

inline constexpr std::size_t kMaxPageEnvelopes = 48;
inline constexpr std::size_t kMaxReplySignals = 16;
inline constexpr std::size_t kMinSignalBytes = 128;
inline constexpr std::size_t kMaxSignalBytes = 20'480;

// Also the outcome of a reply whose HTTP status is not 200.
inline constexpr std::string_view kUnexpectedMailboxResponse = "Unexpected mailbox response";

// The reply checked against the request it answers.
MailOutcome check_mail_reply(const MailRequest& request, MailResponse reply);

// A whole reply body: decoded ("Invalid mailbox response" when it does not decode, "Extra data
// in mailbox response" when bytes follow it), then checked.
MailOutcome read_mail_outcome(const MailRequest& request, ByteSpan body);

}  // namespace qv
