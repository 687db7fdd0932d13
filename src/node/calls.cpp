/*
 * Keeps the table of pending calls and carries their signals both ways through the mailbox lanes.
 * Outgoing, place records a call and send_sealed_signal queues its sealed introduction. Incoming,
 * poll queues one fetch at a time, poll_done takes the sealed signals from its result and advances
 * the cursor in memory, and open unseals them. keep_cursor comes last, after the signals were
 * acted on, because a position stored earlier would skip them after a restart.
 */
#include "node/calls.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "crypto/constant_time.h"
#include "crypto/hash.h"
#include "crypto/random.h"
#include "mail/rendezvous_destination.h"
#include "model/now.h"
#include "store/settings.h"

namespace qv {

// Success means that the lane accepted the job, not that the mailbox has the signal; the post
// itself can still fail later. A sealing error returns before any job is built.
Status Calls::send_sealed_signal(std::uint64_t attempt, std::uint64_t server,
                                 const PublicKey& recipient, const Bytes32& rendezvous,
                                 IntroductionBody body) {
  Introduction introduction;
  introduction.server = server;
  introduction.attempt = attempt;
  introduction.sender = context_.device_public_key();
  introduction.recipient = recipient;
  // The field is unsigned, so a clock before the epoch is held at 0; a plain cast would turn -1
  // into 18446744073709551615.
  introduction.time = static_cast<std::uint64_t>(std::max<std::int64_t>(0, now_ms(context_.clock)));
  introduction.ticket = context_.signaling.public_key().bytes;
  introduction.body = std::move(body);
  QV_TRY(Bytes sealed, seal_introduction(std::move(introduction), context_.device_key, rendezvous));
  MailJob job;
  job.kind = MailJobKind::PostSignal;
  job.head = attempt;
  job.base_url = context_.mailbox_base_url;
  job.request = MailRequest{MailRequest::PostSignal{rendezvous_destination_hasher(rendezvous),
                                                    std::move(sealed)}};
  job.tail = server;
  return lanes_.submit(std::move(job));
}

// The limit is checked before anything is recorded or sent, so a refused call leaves the table as
// it was.
Result<std::uint64_t> Calls::place(PendingCall call, IntroductionBody body) {
  if (calls_.size() >= kMaxPendingCalls) return fail(std::string(kTooManyCalls));
  // The identifier must be unused: emplace below does nothing for a key already present, and the
  // signal would then go out under another call's entry.
  std::uint64_t id = random_id(context_.random);
  while (calls_.count(id) != 0) id = random_id(context_.random);
  // Copied out first, because the move into the table below leaves `call` without values that can
  // be relied on.
  const std::uint64_t server = call.server;
  const PublicKey peer = call.peer;
  const Bytes32 rendezvous = call.peer_rendezvous;
  call.started = context_.clock.now();
  calls_.emplace(id, std::move(call));
  if (Status sent = send_sealed_signal(id, server, peer, rendezvous, std::move(body)); !sent) {
    calls_.erase(id);
    return tl::unexpected(sent.error());
  }
  poll_soon();
  return id;
}

// A replaced call also starts its time anew, so the entry gets a full kCallTimeout from here.
Status Calls::keep(std::uint64_t id, PendingCall call) {
  if (!has_room(id)) return fail(std::string(kTooManyCalls));
  call.started = context_.clock.now();
  calls_.insert_or_assign(id, std::move(call));
  poll_soon();
  return {};
}

bool Calls::has_room(std::uint64_t id) const {
  // Replacing does not grow the table: with 24 pending, a known identifier still fits and a new
  // one does not.
  return calls_.size() < kMaxPendingCalls || calls_.count(id) != 0;
}

// The pointer stays good while other calls come and go, since a std::map does not move its nodes;
// it dangles once this call is taken.
PendingCall* Calls::find(std::uint64_t id) {
  const auto found = calls_.find(id);
  return found == calls_.end() ? nullptr : &found->second;
}

// Hands ownership to the caller and ends the pending state at once, so a second take of the same
// identifier gives nothing.
std::optional<PendingCall> Calls::take(std::uint64_t id) {
  const auto found = calls_.find(id);
  if (found == calls_.end()) return std::nullopt;
  PendingCall call = std::move(found->second);
  calls_.erase(found);
  return call;
}

// Only lists the identifiers; the calls stay pending until someone takes them. The limit is
// inclusive: a call started at second 100 is listed from second 120 on.
std::vector<std::uint64_t> Calls::expired(Instant now) const {
  std::vector<std::uint64_t> out;
  for (const auto& [id, call] : calls_) {
    if (now - call.started >= kCallTimeout) out.push_back(id);
  }
  return out;
}

std::optional<std::uint64_t> Calls::find_call(CallPurpose purpose, std::uint64_t server,
                                              const PublicKey& peer) const {
  for (const auto& [id, call] : calls_) {
    if (call.purpose == purpose && call.server == server &&
        constant_time_equal(call.peer.bytes, peer.bytes)) {
      // If several calls match, the one with the smallest identifier is returned, as the map is
      // walked in key order.
      return id;
    }
  }
  return std::nullopt;
}

namespace {

// Filed as the mailbox's box cursors are, under the hash of what names the box.
std::string cursor_key(const Bytes32& destination) {
  return setting_key::cursor(blake3_hash(destination));
}

}  // namespace

Status Calls::poll(Instant now) {
  // An unset next_poll_ means due at once, which lets the first poll go without waiting. While a
  // fetch is in flight even poll_soon cannot start a second one, which would ask from the same
  // cursor and bring the same signals twice.
  if (poll_in_flight_ || (next_poll_ && now < *next_poll_)) return {};
  const Bytes32 destination = rendezvous_destination_hasher(context_.signaling.public_key().bytes);
  if (!cursor_) {
    // A read error returns before next_poll_ is moved and with cursor_ still unset, so the next
    // call reads again.
    QV_TRY(const std::optional<std::uint64_t> stored,
           context_.store.get_setting<std::uint64_t>(cursor_key(destination)));
    // Stored unsigned but used signed: a value above the signed maximum is capped before the cast
    // instead of turning negative.
    stored_cursor_ = static_cast<std::int64_t>(
        std::min<std::uint64_t>(stored.value_or(0), std::numeric_limits<std::int64_t>::max()));
    cursor_ = stored_cursor_;
  }
  next_poll_ = now + (calls_.empty() ? std::chrono::duration_cast<std::chrono::milliseconds>(
                                           kIdlePollInterval)
                                     : kBusyPollInterval);
  MailJob job;
  job.kind = MailJobKind::FetchSignals;
  job.base_url = context_.mailbox_base_url;
  job.request = MailRequest{MailRequest::FetchSignals{destination, *cursor_}};
  // A full lane is tried again on the next due poll.
  poll_in_flight_ = static_cast<bool>(lanes_.submit(std::move(job)));
  return {};
}

std::vector<Bytes> Calls::poll_done(const MailResult& result) {
  // Cleared before the early returns below; a failed fetch that left it set would stop polling for
  // good.
  poll_in_flight_ = false;
  std::vector<Bytes> sealed;
  const auto* reply = std::get_if<MailResponse>(&result.outcome);
  if (!reply) return sealed;
  const auto* signals = reply->as<MailResponse::Signals>();
  if (!signals) return sealed;
  for (const MailResponse::Signal& signal : signals->signals) {
    // The cursor never goes back, whatever order the positions have: from 4, positions 7, 5, 9
    // give 7, 7, 9.
    cursor_ = std::max(cursor_.value_or(0), signal.position);
    sealed.push_back(signal.signal);
  }
  // A full reply means more are waiting.
  if (signals->signals.size() >= 16) poll_soon();
  return sealed;
}

Status Calls::keep_cursor() {
  if (!cursor_ || *cursor_ == stored_cursor_) return {};
  const Bytes32 destination = rendezvous_destination_hasher(context_.signaling.public_key().bytes);
  const auto position = static_cast<std::uint64_t>(std::max<std::int64_t>(0, *cursor_));
  QV_CHECK(context_.store.set_setting(cursor_key(destination), position));
  // Updated only after the write succeeded, so a failed write is tried again at the next call.
  stored_cursor_ = *cursor_;
  return {};
}

Result<Introduction> Calls::open(ByteSpan sealed) {
  return open_introduction(replays_, context_.device_public_key(), context_.signaling, sealed,
                           now_ms(context_.clock));
}

}  // namespace qv
