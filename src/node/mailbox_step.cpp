/*
 * Runs one pass of the mailbox work: parked entries are taken in, finished jobs are settled, new
 * jobs are submitted, and owners are asked for fresher policies. Jobs go out through the lanes
 * with a head naming their server, and their results come back in a later pass to be matched
 * against that head. The per-server MailboxStatus ties the phases together: results set its
 * errors, timers and flags, and the request phase reads them to decide what may be sent. Entries
 * from pages and from the parked store end in the log, and a box's cursor moves only after its
 * entries have been handled.
 */
#include "node/mailbox_step.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "crypto/hash.h"
#include "mail/envelope.h"
#include "mail/management_token.h"
#include "model/entry_authorization.h"
#include "store/awaiting.h"
#include "store/channel_log.h"
#include "store/mail_copies.h"
#include "store/settings.h"

namespace qv {
namespace {

constexpr std::string_view kServerNotFound = "Server not found";

bool is_ok(const MailOutcome& outcome) {
  const auto* reply = std::get_if<MailResponse>(&outcome);
  return reply && reply->as<MailResponse::Ok>();
}

bool is_full(const MailOutcome& outcome) {
  const auto* reply = std::get_if<MailResponse>(&outcome);
  return reply && reply->as<MailResponse::Full>();
}

// The text a failed status shows for an outcome; a reply that is no error still failed here.
std::string failure_text(const MailOutcome& outcome) {
  const std::string_view text = mail_outcome_text(outcome);
  return text.empty() ? std::string(kMailboxUnreachable) : std::string(text);
}

// The cursor of a box is filed under the hash of its access key: the key itself opens the
// box at the service and stays out of the settings.
std::string cursor_key(const Bytes32& box_access_key) {
  return setting_key::cursor(blake3_hash(box_access_key));
}

Result<std::uint64_t> read_cursor(Store& store, const Bytes32& box_access_key) {
  QV_TRY(const std::optional<std::uint64_t> stored,
         store.get_setting<std::uint64_t>(cursor_key(box_access_key)));
  // A box never read starts at 0, and take_envelopes ignores positions of 0 or less, so the first
  // one it can accept is 1.
  return stored.value_or(0);
}

// The epoch an envelope was sealed for, in clear at its front (envelope.h).
std::uint32_t envelope_epoch(const Bytes& envelope) {
  // Big-endian: the bytes 0, 0, 1, 2 give 258. An envelope too short to hold an epoch gives 0,
  // which is never above a credential's epoch, so it is tried, fails to open and is passed over
  // instead of holding up its box.
  if (envelope.size() < 4) return 0;
  return (std::uint32_t{envelope[0]} << 24) | (std::uint32_t{envelope[1]} << 16) |
         (std::uint32_t{envelope[2]} << 8) | std::uint32_t{envelope[3]};
}

// The same box keys: what a fetch was made with still opens the channel. The sender set is
// left out: it changes with every revision without changing any key.
bool same_keys(const ChannelCredential& a, const ChannelCredential& b) {
  return a.mailbox_seed == b.mailbox_seed && a.epoch == b.epoch &&
         a.subtree_keys == b.subtree_keys;
}

std::vector<std::uint64_t> channels_with_keys(const SignedPolicy& policy) {
  std::vector<std::uint64_t> channels;
  for (const ChannelRecord& record : policy.channels) {
    if (record.credential) channels.push_back(record.channel.id);
  }
  return channels;
}

}  // namespace

std::chrono::seconds mailbox_back_off(std::uint8_t failures_before) {
  // The wait is 5 seconds after a first failure, then 10, 20, 40, 80 and 160; six doublings would
  // give 320, which the cap cuts to 300. Limiting the doublings also keeps the shift small when
  // the counter stands at 255.
  const unsigned doublings = std::min<unsigned>(failures_before, 6);
  return std::min(std::chrono::seconds(5 << doublings), std::chrono::seconds(300));
}

// Results come before requests, so that a finished exchange clears request_in_flight and moves the
// cursors before the next fetch is built from them. Owners come last because settling results may
// add servers to the list they are asked about.
void MailboxStep::step() {
  take_in_parked();
  take_results();
  start_requests();
  ask_owners();
}

// --- Phase 1: parked entries. ---

void MailboxStep::take_in_parked() {
  // A copy of the set, because the loop erases from the original while it runs.
  const std::vector<std::uint64_t> servers(mailboxes_.awaiting_servers().begin(),
                                           mailboxes_.awaiting_servers().end());
  for (const std::uint64_t server : servers) {
    const auto state = context_.servers.find(server);
    if (state == context_.servers.end()) {
      // Said once: the set forgets the server, or the notice would repeat every pass.
      context_.notices.push(kServerNotFound);
      mailboxes_.awaiting_servers().erase(server);
      continue;
    }
    const SignedPolicy& policy = state->second.policy;
    // A server whose policy gives no digest stays in the set and is looked at again in the next
    // pass.
    if (!grant_inventory_digest(policy, context_.device_public_key())) continue;
    auto parked = awaiting_up_to(context_.store, server, policy.policy.revision);
    if (!parked) {
      context_.notices.push_owned(std::move(parked.error().message));
      continue;
    }
    // A full batch may have more behind it, so the server stays in the set for another pass; a
    // shorter one was the last.
    if (parked->size() < kAwaitingBatch) mailboxes_.awaiting_servers().erase(server);
    for (const Entry& entry : *parked) {
      Status handled = accept_mailbox_entry(entry, std::nullopt);
      // Deleted only once it has been accepted: if the program stops in between, the entry is
      // still parked and is accepted again, which the log check makes harmless.
      if (handled) handled = delete_awaiting(context_.store, Entry::id(entry));
      if (!handled) {
        context_.notices.push_owned(std::move(handled.error().message));
        break;
      }
    }
  }
}

// --- Phase 2: results. ---

void MailboxStep::take_results() {
  while (std::optional<MailResult> result = lanes_.take_result()) {
    // An error from one result becomes a notice and the loop goes on, so the results behind it are
    // still settled.
    if (Status handled = handle_result(*result); !handled) {
      context_.notices.push_owned(std::move(handled.error().message));
    }
  }
}

Status MailboxStep::handle_result(MailResult& result) {
  switch (result.kind) {
    case MailJobKind::FetchSignals:
    case MailJobKind::PostSignal:
      if (on_signal_) on_signal_(std::move(result));
      return {};
    case MailJobKind::DeleteBox:
      if (!is_ok(result.outcome)) context_.notices.push(kMailboxDeletionNotConfirmed);
      return {};
    case MailJobKind::PostCopy: return handle_post_copy(result);
    case MailJobKind::ResendCopy: return handle_resend(result);
    case MailJobKind::Manage:
    case MailJobKind::FetchPage: return handle_exchange(result);
  }
  return {};  // a kind this version never submits
}

// The status a result may touch, or null when the server is gone or its policy now names another
// mailbox or none. Callers compare the generation themselves, since a changed policy can keep the
// same address.
MailboxStatus* MailboxStep::tracked(std::uint64_t server, const std::string& base_url) {
  const auto state = context_.servers.find(server);
  if (state == context_.servers.end()) return nullptr;
  const auto& url = state->second.policy.policy.mailbox_url;
  if (!url || *url != base_url) return nullptr;
  return mailboxes_.status(server);
}

// Every full reply pushes the deadline out again, but the notice is given only when the channel
// was not already marked. The mark stays until start_requests removes it after its time.
void MailboxStep::mark_full(MailboxStatus& status, std::uint64_t channel) {
  const bool known = status.full_channels.count(channel) != 0;
  status.full_channels[channel] = context_.clock.now() + kMailboxFullFor;
  if (!known) context_.notices.push(kChannelMailboxFull);
}

bool MailboxStep::fresh(const MailboxStatus& status) const {
  if (!status.last_success) return false;
  const auto now = context_.clock.now();
  // The difference is cut to whole seconds: 34.9 counts as 34 and is still fresh, 35.0 is not. A
  // success stamped at or after now is fresh as well.
  return now <= *status.last_success ||
         std::chrono::duration_cast<std::chrono::seconds>(now - *status.last_success) <
             kMailboxFreshFor;
}

// Settles a post this device sent through the mailbox. The composer hears the outcome even if the
// status is stale or gone; only the status itself is protected by the generation check.
Status MailboxStep::handle_post_copy(MailResult& result) {
  const auto* head = std::any_cast<PostCopyHead>(&result.head);
  if (!head) return {};
  const Id16 id = Entry::id(head->entry);
  const auto pending = mailboxes_.pending_sends().find(id);
  // Already settled: the entry came back through a page before its own result.
  if (pending == mailboxes_.pending_sends().end()) return {};
  const PendingMailSend sent = pending->second;
  // Erased before anything else happens, so that confirm_own_post, reached through a page, cannot
  // report the same message a second time.
  mailboxes_.pending_sends().erase(pending);

  MailboxStatus* status = tracked(head->server, result.base_url);
  bool delivered = false;
  // The mailbox's Ok is not enough: the entry must also pass through our own posting path, and the
  // post counts as delivered only when both succeed.
  if (is_ok(result.outcome) && status) {
    delivered = posting_.send_to_channel_members(head->server, head->entry, std::nullopt, U128{})
                    .has_value();
  }
  mailboxes_.push_activity(ChannelActivity{sent.server, sent.channel, id, delivered});
  if (!delivered) context_.notices.push(kDeliveryNotConfirmed);
  const bool current = status && status->generation == head->generation;
  // A full box says nothing against the mailbox as a whole, so it marks just the channel and
  // leaves last_error and last_success alone.
  if (is_full(result.outcome)) {
    if (current) mark_full(*status, sent.channel);
  } else if (!delivered && current) {
    status->last_error = failure_text(result.outcome);
    status->last_success.reset();
  }
  context_.note_change();
  return {};
}

Status MailboxStep::handle_resend(MailResult& result) {
  const auto* head = std::any_cast<ResendCopyHead>(&result.head);
  if (!head) return {};
  // The place is given back whatever the outcome was. Otherwise a failed copy would be skipped as
  // in flight for good and would use up one of the kCopiesInFlight places.
  mailboxes_.pending_copies().erase(head->copy);
  context_.note_change();
  // This comes before the generation check: an Ok means the box has the copy, even if the policy
  // has changed since it was sent.
  if (is_ok(result.outcome)) return delete_mail_copy(context_.store, head->copy);
  MailboxStatus* status = tracked(head->server, result.base_url);
  if (!status || status->generation != head->generation) return {};
  if (is_full(result.outcome)) {
    mark_full(*status, head->channel);
  } else if (!status->last_error) {
    // Setting last_error stops resend_copies for this server until an exchange succeeds and clears
    // it. An error already present is kept, so several copies failing together give one notice.
    status->last_error = failure_text(result.outcome);
    status->last_success.reset();
    status->next_attempt = context_.clock.now() + kStepErrorBackOff;
    context_.notices.push(kCopyWillRetry);
  }
  return {};
}

// Settles a registration or a page fetch, the two jobs that hold request_in_flight. The server and
// generation come from whichever head the job carried.
Status MailboxStep::handle_exchange(MailResult& result) {
  std::uint64_t server = 0;
  std::uint64_t generation = 0;
  const auto* fetch = std::any_cast<FetchPageHead>(&result.head);
  if (const auto* manage = std::any_cast<ManageHead>(&result.head)) {
    server = manage->server;
    generation = manage->generation;
  } else if (fetch) {
    server = fetch->server;
    generation = fetch->generation;
  } else {
    return {};
  }
  MailboxStatus* status = tracked(server, result.base_url);
  // A stale result leaves request_in_flight as it is, because the flag now belongs to a request
  // made under the newer status.
  if (!status || status->generation != generation) return {};
  status->request_in_flight = false;
  const auto now = context_.clock.now();

  const auto* reply = std::get_if<MailResponse>(&result.outcome);
  if (!reply) {
    std::string text = failure_text(result.outcome);
    // Repeats of the same error only lengthen the back-off. The owner refresh and the change are
    // noted when the text differs, as when an unreachable mailbox begins to answer with changed
    // access.
    if (status->last_error != text) {
      if (std::holds_alternative<MailAccessChanged>(result.outcome)) {
        mailboxes_.note_owner_refresh(server);
      }
      context_.note_change();
    }
    // The count before this failure picks the wait, so the first failure waits 5 seconds rather
    // than 10.
    const std::uint8_t before = status->failures;
    status->last_error = std::move(text);
    // The counter stops at 255; wrapping to 0 would bring the wait back from 300 seconds to 5.
    if (status->failures != 255) ++status->failures;
    status->last_success.reset();
    status->next_attempt = now + mailbox_back_off(before);
    return {};
  }

  // Read before the lines below overwrite these fields. A pending registration counts as not
  // reachable, so completing it is noted as a change.
  const bool was_reachable =
      !status->last_error && status->last_success && !status->registration_pending;
  status->last_error.reset();
  status->failures = 0;
  status->last_success = now;
  if (!was_reachable) context_.note_change();
  if (result.kind == MailJobKind::Manage && reply->as<MailResponse::Ok>()) {
    status->registration_pending = false;
    // With no time set, start_requests can send the first fetch in this same pass.
    status->next_attempt.reset();
    return {};
  }
  if (const auto* page = reply->as<MailResponse::Page>(); page && fetch) {
    return take_page(server, *status, *fetch, *page);
  }
  context_.notices.push(kUnexpectedMailboxResponse);
  return {};
}

// Takes in one page of envelopes: first what it says about the server and its boxes, then the
// envelopes, and last the cursors. The head's items are in the order the boxes were requested, so
// box indexes in the page point into them.
Status MailboxStep::take_page(std::uint64_t server, MailboxStatus& status,
                              const FetchPageHead& head, const MailResponse::Page& page) {
  const SignedPolicy& policy = context_.servers.at(server).policy;
  const auto now = context_.clock.now();
  // The owner is asked once for each status, not for every page that shows a newer revision.
  if (!status.revision_noted && page.stamp > policy.policy.revision) {
    status.revision_noted = true;
    mailboxes_.note_owner_refresh(server);
  }

  // Rebuilt from every page, so a channel the mailbox accepts again drops out and its copies may
  // be sent. The index is checked because it comes from the mailbox.
  std::set<std::uint64_t> refused;
  for (const std::uint16_t index : page.indexes) {
    if (index < head.items.size()) refused.insert(head.items[index].channel);
  }
  if (refused != status.refused_channels) {
    if (!refused.empty()) mailboxes_.note_owner_refresh(server);
    status.refused_channels = std::move(refused);
    status.copies_dirty = true;
    context_.note_change();
  }
  status.retention_days = page.period;
  if (!page.envelopes.empty() && !head.items.empty()) {
    // The next fetch starts at the box after the last one that gave an envelope, so a busy box
    // cannot keep the others waiting. With 5 boxes, an offset of 4 and a last index of 2, the
    // request order was 4, 0, 1, 2, 3; the new offset is (4 + 2 + 1) % 5 = 2, the box after box 1.
    status.fetch_offset = static_cast<std::uint32_t>(
        (status.fetch_offset + page.envelopes.back().box_index + 1) % head.items.size());
  }
  // A full page suggests that more is waiting, so the next fetch is due at once; otherwise it
  // waits for kPageInterval.
  status.next_attempt = page.envelopes.size() < kFullPage ? now + kPageInterval : now;

  // Boxes holding envelopes of an epoch our keys do not reach yet: they wait, cursor kept,
  // for the owner's fresher policy.
  std::set<std::uint16_t> waiting;
  // Each box's new cursor is written once, after its envelopes (or before an error ends the
  // page): an entry taken in twice after a crash in between is stored once all the same.
  std::map<std::uint16_t, std::uint64_t> reached;
  // Entries our own policy judges are stored together, in one transaction: a catch-up of many
  // pages would otherwise pay for a commit per envelope. A box's cursor moves only once they
  // are stored.
  std::vector<Entry> judged_here;
  // An error here is held back until the entries and cursors gathered before it are stored, so the
  // next fetch resumes at the envelope that failed.
  Status taken = take_envelopes(server, policy, head, page, waiting, reached, judged_here);
  // If storing fails, we return before any cursor is written and the same envelopes are fetched
  // again.
  QV_CHECK(store_judged_here(server, judged_here));
  for (const auto& [index, position] : reached) {
    QV_CHECK(context_.store.set_setting(cursor_key(head.items[index].box_access_key), position));
  }
  return taken;
}

// Sorts a page's envelopes into those left for later and those dealt with, and only the latter
// enter reached. An early error leaves reached at the last envelope handled.
Status MailboxStep::take_envelopes(std::uint64_t server, const SignedPolicy& policy,
                                   const FetchPageHead& head, const MailResponse::Page& page,
                                   std::set<std::uint16_t>& waiting,
                                   std::map<std::uint16_t, std::uint64_t>& reached,
                                   std::vector<Entry>& judged_here) {
  for (const MailResponse::PageEnvelope& envelope : page.envelopes) {
    // Once a box waits, its later envelopes are skipped too; taking one would carry the cursor
    // past the envelope that is waiting.
    if (envelope.box_index >= head.items.size() || waiting.count(envelope.box_index) != 0) {
      continue;
    }
    const FetchItem& item = head.items[envelope.box_index];
    const ChannelRecord* record = policy.channel_record(item.channel);
    // The channel may have lost its keys or changed them since the fetch was sent. The cursor is
    // left alone, as these envelopes were not examined.
    if (!record || !record->credential || !same_keys(*record->credential, item.credential)) {
      continue;
    }
    std::uint64_t cursor = 0;
    // Cursors are stored only after the page, so reached is asked first. With a stored cursor of
    // 10 and positions 11, 12 and 11, the last is skipped because reached already holds 12.
    if (const auto known = reached.find(envelope.box_index); known != reached.end()) {
      cursor = known->second;
    } else {
      QV_TRY(cursor, read_cursor(context_.store, item.box_access_key));
    }
    // The sign is tested before the cast: a negative position would turn into a huge unsigned
    // cursor, and every later envelope would seem old.
    if (envelope.position <= 0 || cursor >= static_cast<std::uint64_t>(envelope.position)) {
      continue;
    }
    if (envelope_epoch(envelope.envelope) > item.credential.epoch) {
      waiting.insert(envelope.box_index);
      mailboxes_.note_owner_refresh(server);
      continue;
    }
    // Any other envelope that does not open never will: it is passed over for good, or every
    // later fetch would stop at it again.
    if (auto opened = open_envelope(item.credential, envelope.envelope);
        opened && opened->entry.server_id == server && opened->entry.channel_id == item.channel) {
      // Entries our policy can judge are gathered for one transaction. A newer revision needs the
      // sender's proof and is stored on its own.
      if (opened->entry.revision <= policy.policy.revision) {
        judged_here.push_back(std::move(opened->entry));
      } else {
        QV_CHECK(accept_mailbox_entry(opened->entry, opened->proof));
      }
    }
    reached[envelope.box_index] = static_cast<std::uint64_t>(envelope.position);
  }
  return {};
}

// What accept_mailbox_entry does with an entry of our revision or an older one, for a page's
// worth at once: the same checks and store (apply_entries authorizes each entry as
// append_entry does), then the same relay to the members online.
Status MailboxStep::store_judged_here(std::uint64_t server, const std::vector<Entry>& entries) {
  if (entries.empty()) return {};
  const SignedPolicy& policy = context_.servers.at(server).policy;
  std::vector<Entry> fresh;
  std::set<Id16> seen;
  for (const Entry& entry : entries) {
    const Id16 id = Entry::id(entry);
    // The same entry may appear twice in a page, and the log cannot show it yet, since nothing is
    // stored until the loop ends.
    if (!seen.insert(id).second) continue;
    if (!policy.channel_record(entry.channel_id) ||
        !policy.can_in_channel(context_.device_public_key(), entry.channel_id, VIEW_CHANNELS,
                               context_.clock)) {
      continue;  // "Unexpected channel", dropped as any refused entry is
    }
    QV_TRY(const bool known, has_log_entry(context_.store, id));
    if (known) {
      // Already logged, so it is not relayed again, but it may still be our own post waiting for
      // confirmation.
      QV_CHECK(confirm_own_post(id));
    } else {
      fresh.push_back(entry);
    }
  }
  QV_TRY(const bool appended, apply_entries(context_.store, fresh, policy, context_.clock));
  if (!appended) return {};
  context_.note_change();
  for (const Entry& entry : fresh) {
    // The batch can succeed while single entries are refused, so each one is looked up in the log
    // before it is relayed or confirmed.
    QV_TRY(const bool stored, has_log_entry(context_.store, Entry::id(entry)));
    if (!stored) continue;
    posting_.relay(server, entry, std::nullopt, U128{});
    QV_CHECK(confirm_own_post(Entry::id(entry)));
  }
  return {};
}

// --- Phase 3: new requests and queued copies. ---

void MailboxStep::start_requests() {
  std::vector<std::uint64_t> servers;
  for (const auto& [id, status] : mailboxes_.statuses()) servers.push_back(id);
  // The loop begins at a moving place: servers 1, 2, 3 with a rotation of 1 are served as 2, 3, 1.
  // This matters when the lanes or the shared places for copies run short.
  const std::size_t rotation = mailboxes_.next_rotation(servers.size());
  std::rotate(servers.begin(), servers.begin() + static_cast<std::ptrdiff_t>(rotation),
              servers.end());
  const auto now = context_.clock.now();
  for (const std::uint64_t server : servers) {
    MailboxStatus* status = mailboxes_.status(server);
    if (!status) continue;
    const auto expired = [&](const auto& full) { return full.second <= now; };
    // When a full mark ends, copies_dirty is set so that resend_copies looks through the queue
    // again.
    if (std::erase_if(status->full_channels, expired) != 0) {
      status->copies_dirty = true;
      context_.note_change();
    }
    Status started = submit_request(server, *status);
    // Copies get their turn even when no request was due, because submit_request also returns
    // success when it sends nothing.
    if (started) started = resend_copies(server, *status);
    if (!started) {
      status->last_error = std::move(started.error().message);
      status->next_attempt = now + kStepErrorBackOff;
      context_.note_change();
    }
  }
}

Status MailboxStep::submit_request(std::uint64_t server, MailboxStatus& status) {
  const auto now = context_.clock.now();
  // One exchange at a time for each server: two fetches built from the same cursors would bring
  // the same envelopes.
  if (status.request_in_flight || (status.next_attempt && now < *status.next_attempt)) return {};
  const auto state = context_.servers.find(server);
  if (state == context_.servers.end()) return {};
  const SignedPolicy& policy = state->second.policy;

  MailJob job;
  job.base_url = context_.mailbox_base_url;
  // Registration goes before fetching, and its Ok clears the flag in handle_exchange.
  if (status.registration_pending) {
    QV_TRY(MailRequest::Manage manage,
           management_token(context_.device_key, policy, job.base_url));
    job.kind = MailJobKind::Manage;
    job.head = ManageHead{status.generation, server};
    job.request = MailRequest(std::move(manage));
  } else {
    std::vector<FetchItem> items;
    for (const ChannelRecord& record : policy.channels) {
      if (!record.credential) continue;
      FetchItem item;
      item.channel = record.channel.id;
      // The credential travels with the job, so that take_envelopes can open the page with the
      // keys it was fetched under and compare them with the current ones.
      item.credential = *record.credential;
      item.epoch = record.credential->epoch;
      QV_TRY(item.box_access_key, box_access_key(*record.credential));
      QV_TRY(item.cursor, read_cursor(context_.store, item.box_access_key));
      items.push_back(std::move(item));
    }
    if (items.empty()) return {};
    // The modulo covers a list that shrank since the offset was set: an offset of 7 with 3 boxes
    // starts at box 1.
    std::rotate(items.begin(),
                items.begin() + static_cast<std::ptrdiff_t>(status.fetch_offset % items.size()),
                items.end());
    MailRequest::FetchPage fetch;
    for (const FetchItem& item : items) {
      fetch.boxes.push_back(
          MailRequest::BoxCursor{item.box_access_key, static_cast<std::int64_t>(item.cursor)});
    }
    job.kind = MailJobKind::FetchPage;
    job.head = FetchPageHead{status.generation, server, std::move(items)};
    job.request = MailRequest(std::move(fetch));
  }
  QV_CHECK(lanes_.submit(std::move(job)));
  // Set only after the lane took the job; a refused job brings no result that could clear it.
  status.request_in_flight = true;
  return {};
}

Status MailboxStep::resend_copies(std::uint64_t server, MailboxStatus& status) {
  std::set<Id16>& in_flight = mailboxes_.pending_copies();
  // Copies go only to a mailbox that is registered, free of errors and recently reached. The set
  // in in_flight is shared by all servers, so the limit covers them together.
  if (!status.copies_dirty || status.registration_pending || status.last_error ||
      !fresh(status) || in_flight.size() >= kCopiesInFlight) {
    return {};
  }
  const auto state = context_.servers.find(server);
  if (state == context_.servers.end()) return {};
  const SignedPolicy& policy = state->second.policy;
  QV_TRY(std::vector<MailCopy> copies,
         mail_copies_for(context_.store, server, channels_with_keys(policy)));
  if (copies.empty()) {
    // An empty queue is what clears the flag; while copies remain, later passes come back to them.
    status.copies_dirty = false;
    return {};
  }
  for (MailCopy& copy : copies) {
    if (in_flight.size() >= kCopiesInFlight) break;
    if (in_flight.count(copy.id) != 0 || status.refused_channels.count(copy.channel) != 0) {
      continue;
    }
    const ChannelRecord* record = policy.channel_record(copy.channel);
    if (!record || !record->credential) {
      // Only a device that sees all of the server's channels can tell a channel that is gone
      // from one it was not shown.
      if (grant_inventory_digest(policy, context_.device_public_key())) {
        QV_CHECK(delete_mail_copy(context_.store, copy.id));
      }
      continue;
    }
    QV_TRY(const Bytes32 access, box_access_key(*record->credential));
    QV_TRY(const std::optional<Entry> logged, log_entry(context_.store, server, copy.id));
    // The log decides whether a copy is still worth sending. It must hold our own entry, in the
    // same channel and still authorized; otherwise the copy is deleted.
    if (!logged || logged->author != context_.device_public_key() ||
        logged->channel_id != copy.channel ||
        !authorize_entry(*logged, policy.policy, &record->channel, context_.clock)) {
      QV_CHECK(delete_mail_copy(context_.store, copy.id));
      continue;
    }
    const Bytes32 verifier = derive_mailbox_verifier(access);
    if (copy.credential != verifier) {
      // Sealed under keys the channel has since moved on from.
      QV_TRY(const EnvelopeBody opened, open_envelope(*record->credential, copy.payload));
      // Before sealing anew, the opened entry is compared with the logged one by signature, so a
      // different message cannot go out under this copy's identifier.
      if (blake3_hash(opened.entry.signature) != blake3_hash(logged->signature)) {
        return fail(std::string(kMismatchedQueuedMessage));
      }
      QV_TRY(MailRequest::PostCopy resealed,
             seal_envelope(*record->credential, opened.entry, opened.proof, context_.random));
      copy.payload = std::move(resealed.envelope);
      copy.credential = verifier;
      // Stored before it is submitted, so that a retry finds the verifier matching and need not
      // seal it again.
      QV_CHECK(update_mail_copy(context_.store, copy));
    }
    MailJob job;
    job.kind = MailJobKind::ResendCopy;
    job.head = ResendCopyHead{status.generation, copy.id, server, copy.channel};
    job.base_url = context_.mailbox_base_url;
    job.request = MailRequest(MailRequest::PostCopy{access, std::move(copy.payload)});
    QV_CHECK(lanes_.submit(std::move(job)));
    // Entered after the submit succeeded, so a refused job takes no place; handle_resend removes
    // it when the result arrives.
    in_flight.insert(copy.id);
  }
  return {};
}

// --- Phase 4: asking owners. ---

void MailboxStep::ask_owners() {
  auto& due = mailboxes_.owner_refresh_due();
  const auto now = context_.clock.now();
  for (auto it = due.begin(); it != due.end();) {
    const auto state = context_.servers.find(it->first);
    if (state == context_.servers.end() || context_.is_owner(state->second)) {
      // An owner has nobody to ask, and a server that is gone has nothing to refresh, so both
      // requests are dropped.
      it = due.erase(it);
      continue;
    }
    // The owner's fresher policy (a newer revision, the channel keys of a new epoch) is what
    // a refused box, an unreachable epoch or a newer registration asks for. We ask for it by
    // showing the owner our copy once a link to it is up; the owner answers an older copy
    // with its current one. Until then the request waits here.
    const ControlPacket ask(ControlPacket::Policy{state->second.policy});
    if (context_.links.send_to_owner(state->second, ask, now)) {
      it = due.erase(it);
    } else {
      ++it;
    }
  }
}

// --- Taking entries in. ---

Status MailboxStep::accept_mailbox_entry(const Entry& entry,
                                         const std::optional<SenderProof>& proof) {
  const Id16 id = Entry::id(entry);
  const auto state = context_.servers.find(entry.server_id);
  if (state == context_.servers.end()) return fail(std::string(kServerNotFound));
  const SignedPolicy& policy = state->second.policy;

  if (entry.revision <= policy.policy.revision) {
    // Our policy judges it: stored and passed on like an entry from a member.
    Status sent = posting_.send_to_channel_members(entry.server_id, entry, std::nullopt, U128{});
    // Only a local failure is returned, as trying again may help there. With other errors the
    // entry is given up.
    if (!sent && sent.error().code == ErrorCode::Local) return sent;
  } else if (proof) {
    const ChannelRecord* record = policy.channel_record(entry.channel_id);
    if (!record || !policy.can_in_channel(context_.device_public_key(), entry.channel_id,
                                          VIEW_CHANNELS, context_.clock)) {
      return {};
    }
    auto appended = append_mailbox_entry(context_.store, entry, policy, *proof, context_.clock);
    if (!appended) {
      if (appended.error().code == ErrorCode::Local) return tl::unexpected(appended.error());
    } else if (*appended) {
      context_.note_change();
    }
  } else {
    QV_TRY(const bool known, has_log_entry(context_.store, id));
    if (!known) {
      // Neither our policy nor a proof can judge this entry yet; take_in_parked offers it again
      // later.
      QV_CHECK(add_awaiting(context_.store, entry));
      context_.note_change();
    }
  }

  return confirm_own_post(id);
}

// Our own post, back through a page before the send lane's answer: it is delivered.
Status MailboxStep::confirm_own_post(const Id16& id) {
  const auto pending = mailboxes_.pending_sends().find(id);
  if (pending == mailboxes_.pending_sends().end()) return {};
  QV_TRY(const bool logged, has_log_entry(context_.store, id));
  // The log is checked because refused entries get here too, and those must not be reported as
  // delivered. Once the pending send is erased, handle_post_copy finds nothing and returns without
  // a second report.
  if (logged) {
    mailboxes_.push_activity(
        ChannelActivity{pending->second.server, pending->second.channel, id, true});
    mailboxes_.pending_sends().erase(pending);
    context_.note_change();
  }
  return {};
}

}  // namespace qv
