// TestMailboxService: what a mailbox service answers, without the network.
//
// It keeps what a service built for the program must keep and refuses what it must refuse:
//   - registrations under a management token; a lower revision than the token's last one, or a
//     verifier already registered by another token, is Rejected; an empty list removes them;
//   - boxes filed under the verifiers the owner registered, and found from a box access key by
//     deriving its verifier; a post to a box nobody registered is AccessChanged, an envelope
//     outside 44 to 20,480 bytes Rejected, a post to a box at its quota Full;
//   - fetches: the envelopes after each box's cursor, at most 48 in all, the boxes it does not
//     know listed as refused, the retention and the revision registered for the boxes' server;
//     a fetch that reaches no box at all is AccessChanged;
//   - signals per destination, kept 45 seconds by the clock it is given, at most 16 a reply.
//
// Thread-safety: none; TestMailbox calls it under its own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "model/mailbox_messages.h"
#include "platform/clock.h"

namespace qv::test {

class TestMailboxService {
 public:
  explicit TestMailboxService(Clock& clock) : clock_(clock) {}

  MailResponse answer(const MailRequest& request);

  // How many envelopes one box holds before posts to it are Full.
  void set_box_quota(std::size_t envelopes) { box_quota_ = envelopes; }

 private:
  struct StoredEnvelope {
    std::int64_t position = 0;
    Bytes envelope;
  };
  struct Box {
    Bytes32 token{};  // the registration it belongs to
    std::vector<StoredEnvelope> envelopes;
    std::int64_t next_position = 1;
  };
  struct Registration {
    std::uint64_t revision = 0;
    std::vector<Bytes32> verifiers;
  };
  struct StoredSignal {
    std::int64_t position = 0;
    std::int64_t stored_ms = 0;
    Bytes signal;
  };
  struct SignalBox {
    std::vector<StoredSignal> signals;
    std::int64_t next_position = 1;
  };

  MailResponse manage(const MailRequest::Manage& manage);
  MailResponse post(const MailRequest::PostCopy& post);
  MailResponse fetch(const MailRequest::FetchPage& fetch);
  MailResponse post_signal(const MailRequest::PostSignal& post);
  MailResponse fetch_signals(const MailRequest::FetchSignals& fetch);

  Clock& clock_;
  std::size_t box_quota_ = 1000;
  std::map<Bytes32, Registration> registrations_;  // by management token
  std::map<Bytes32, Box> boxes_;                   // by verifier
  std::map<Bytes32, SignalBox> signal_boxes_;      // by destination
};

}  // namespace qv::test
