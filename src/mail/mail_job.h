// MailJob and MailResult: one request for the mailbox service on its way to a lane, and what
// the lane hands back for it.
//
// The node's mailbox paths (periodic fetches and registration, posts, queued copies, connection
// signals) each submit jobs of one kind; the kind picks the lane (mail_client.h). The lane reads
// only the base address and the request. The head is the submitter's own context (which server,
// which status generation, which pending entry) as a value of whatever copyable type the
// submitter chose, read back with std::any_cast; it comes back in the result untouched, and a
// job that a lane refuses or drops takes its head with it, so nothing the submitter put there
// can outlive the job unowned.
//
// An outcome is a reply that passed every check for its request (mail_reply_check.h), the
// service's word that the box keys no longer open the box, or an error with its sentence. The
// second has a type of its own because the node acts on it (it asks the owner for fresh channel
// keys), and the node must never tell outcomes apart by their sentences.
//
// Thread-safety: value types; a job moves from the submitting thread to one lane thread, and
// its result back.
#pragma once

#include <any>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "model/mailbox_messages.h"
#include "platform/result.h"

namespace qv {

// Which path of the node submitted a job; chooses the lane. Any other value is a kind this
// version does not know, which the mail lane serves.
enum class MailJobKind : std::uint64_t {
  Manage = 0,        // registers or replaces a server's boxes
  DeleteBox = 1,     // removes a forgotten server's boxes
  PostCopy = 2,      // a new post sent through the mailbox
  ResendCopy = 3,    // a stored copy of a post that went directly
  FetchPage = 4,     // envelopes of a server's boxes
  FetchSignals = 5,  // connection signals left for this device
  PostSignal = 6,    // a connection signal for another device
};

// The service no longer knows the box that the keys name: the owner has moved the channel to
// new keys, or removed the box.
struct MailAccessChanged {
  friend bool operator==(const MailAccessChanged&, const MailAccessChanged&) = default;
};

inline constexpr std::string_view kMailAccessChangedText =
    "Mailbox access changed. Reconnect to the owner to refresh your channel keys";

using MailOutcome = std::variant<MailResponse, MailAccessChanged, Error>;

// The sentence for an outcome that is not a reply; empty for a reply.
std::string_view mail_outcome_text(const MailOutcome& outcome);

struct MailJob {
  MailJobKind kind = MailJobKind::Manage;
  std::any head;         // the submitter's context; returned untouched
  std::string base_url;  // the server's mailbox base address; returned unchanged
  MailRequest request;
  std::uint64_t tail = 0;  // returned unchanged
};

// The request itself is dropped once it has been sent.
struct MailResult {
  MailJobKind kind = MailJobKind::Manage;
  std::any head;
  std::string base_url;
  MailOutcome outcome;
  std::uint64_t tail = 0;
};

}  // namespace qv
