// MailboxStep: the node's periodic work with the mailbox service, and taking in the entries it
// brings.
//
// One pass, every maintenance tick, runs four phases in order:
//   1. parked entries whose policy revision this device has reached are taken in;
//   2. every finished job is taken from the lanes and its outcome recorded: registrations,
//      pages (whose envelopes are opened and their entries taken in), posts handed to the
//      mailbox, queued copies, and the deletion of a forgotten server's boxes;
//   3. per server, in a rotating order, the next registration or page fetch is submitted, and
//      queued copies of posts that went directly are posted (re-sealed when the channel's keys
//      moved on since);
//   4. the owners of servers whose policy we need afresh are asked for it, once a link to
//      them is up.
// Nothing waits for the network: jobs go to the lanes, and their results come back in a later
// pass. Failed exchanges back off for min(5 * 2^min(f, 6), 300) seconds after f earlier
// consecutive failures.
//
// Owns nothing: the state it works on is the server mailboxes', cursors and parked entries and
// copies are the store's.
//
// Thread-safety: none of its own; runs behind the client's lock, as the node does.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "mail/mail_job.h"
#include "model/entry.h"
#include "model/envelope_body.h"
#include "node/mailbox_interface.h"
#include "node/mailbox_jobs.h"
#include "node/node_context.h"
#include "node/posting.h"
#include "node/server_mailboxes.h"
#include "platform/result.h"

namespace qv {

inline constexpr std::string_view kMailboxDeletionNotConfirmed =
    "Mailbox deletion was not confirmed. Encrypted copies may remain until expiry.";
inline constexpr std::string_view kDeliveryNotConfirmed =
    "Delivery not confirmed. Your draft is still here.";
inline constexpr std::string_view kChannelMailboxFull =
    "This channel\u2019s mailbox is full. Direct chat still works and saved copies will retry.";
inline constexpr std::string_view kCopyWillRetry =
    "Delivered directly. The encrypted copy will retry when the mailbox is available.";
inline constexpr std::string_view kUnexpectedMailboxResponse = "Unexpected mailbox response";
inline constexpr std::string_view kMismatchedQueuedMessage = "Mismatched queued message";

// At most this many queued copies are out with the mailbox at once.
inline constexpr std::size_t kCopiesInFlight = 8;
// A page this full means more are waiting: the next one is fetched on the next pass.
inline constexpr std::size_t kFullPage = 48;
inline constexpr std::chrono::seconds kPageInterval{3};
inline constexpr std::chrono::seconds kStepErrorBackOff{5};

// The wait after a failed exchange, given the consecutive failures before it.
std::chrono::seconds mailbox_back_off(std::uint8_t failures_before);

class MailboxStep {
 public:
  // `on_signal` takes the results of the connection signals' jobs.
  using SignalHandler = std::function<void(MailResult)>;

  MailboxStep(NodeContext& context, ServerMailboxes& mailboxes, Posting& posting,
              MailLanes& lanes, SignalHandler on_signal)
      : context_(context),
        mailboxes_(mailboxes),
        posting_(posting),
        lanes_(lanes),
        on_signal_(std::move(on_signal)) {}
  MailboxStep(const MailboxStep&) = delete;
  MailboxStep& operator=(const MailboxStep&) = delete;

  // One pass. Errors become notices or the status's error; nothing leaves this call.
  void step();

  // Takes in an entry that came through the mailbox (with the sender's proof from its
  // envelope) or was parked (without). An entry of the current policy revision or an older
  // one is stored and relayed as a member's would be; a newer one is stored on its proof when
  // we may view its channel, or parked until our policy catches up. Only database errors are
  // returned; an entry that fails its checks is dropped.
  Status accept_mailbox_entry(const Entry& entry, const std::optional<SenderProof>& proof);

 private:
  using Instant = std::chrono::steady_clock::time_point;

  void take_in_parked();
  void take_results();
  Status handle_result(MailResult& result);
  Status handle_post_copy(MailResult& result);
  Status handle_resend(MailResult& result);
  Status handle_exchange(MailResult& result);
  Status take_page(std::uint64_t server, MailboxStatus& status, const FetchPageHead& head,
                   const MailResponse::Page& page);
  Status take_envelopes(std::uint64_t server, const SignedPolicy& policy,
                        const FetchPageHead& head, const MailResponse::Page& page,
                        std::set<std::uint16_t>& waiting,
                        std::map<std::uint16_t, std::uint64_t>& reached,
                        std::vector<Entry>& judged_here);
  Status store_judged_here(std::uint64_t server, const std::vector<Entry>& entries);
  Status confirm_own_post(const Id16& id);
  void start_requests();
  Status submit_request(std::uint64_t server, MailboxStatus& status);
  Status resend_copies(std::uint64_t server, MailboxStatus& status);
  void ask_owners();

  // The status of `server` when the result's base address is still its mailbox.
  MailboxStatus* tracked(std::uint64_t server, const std::string& base_url);
  void mark_full(MailboxStatus& status, std::uint64_t channel);
  bool fresh(const MailboxStatus& status) const;

  NodeContext& context_;
  ServerMailboxes& mailboxes_;
  Posting& posting_;
  MailLanes& lanes_;
  SignalHandler on_signal_;
};

}  // namespace qv
