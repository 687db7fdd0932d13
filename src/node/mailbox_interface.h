// MailboxWork: the node's network work with the mailbox service, behind one interface.
//
// The node keeps the mailbox state it decides with (mailbox_status.h); talking to the service
// (its lanes, requests and their results) is this interface's. NullMailboxWork stands in until
// that work is built: it sends nothing, and a clearing job it cannot send is reported as not
// sent, so the user hears that copies may remain.
//
// Thread-safety: called with the node's lock held.
#pragma once

#include <cstdint>
#include <string>

#include "platform/result.h"

namespace qv {

class Node;

inline constexpr std::string_view kMailboxNotCleared =
    "The mailbox could not be cleared. Encrypted copies may remain until expiry.";

class MailboxWork {
 public:
  virtual ~MailboxWork() = default;

  // One pass of the periodic mailbox work, every 250 ms from the node's maintenance.
  virtual void step(Node& node) = 0;

  // Asks the service to drop everything it holds for `server`, bound to the policy revision
  // `next_revision` that the owner's device would sign next. Fails when the job cannot be
  // queued.
  virtual Status submit_clearing(std::uint64_t server, std::uint64_t next_revision) = 0;
};

class NullMailboxWork final : public MailboxWork {
 public:
  void step(Node&) override {}
  Status submit_clearing(std::uint64_t, std::uint64_t) override {
    return fail("The mailbox is not connected");
  }
};

}  // namespace qv
