/*
 * Answers decoded mailbox requests from three in-memory maps. answer() picks the handler by the
 * request's kind, and manage() has to register a box before post() can fill it or fetch() can read
 * it. Boxes and registrations point at each other by token and verifier, and manage() alone
 * changes that link, keeping both sides in step. Signals live apart from this: posting one needs
 * no registration. Positions grow within a box, and readers pass back the last one they saw as a
 * cursor.
 */
#include "support/test_mailbox_service.h"

#include <algorithm>

#include "model/channel_credential.h"

namespace qv::test {

namespace {

constexpr std::size_t kMinEnvelopeBytes = 44;
constexpr std::size_t kMaxEnvelopeBytes = 20'480;
constexpr std::size_t kMinSignalBytes = 128;
constexpr std::size_t kMaxSignalBytes = 20'480;
constexpr std::size_t kPageEnvelopes = 48;
constexpr std::size_t kReplySignals = 16;
constexpr std::int64_t kSignalLifetimeMs = 45'000;
constexpr std::uint16_t kRetentionDays = 7;

// Both bounds are inclusive: an envelope of 44 or of 20,480 bytes fits.
bool fits(std::size_t size, std::size_t least, std::size_t most) {
  return size >= least && size <= most;
}

}  // namespace

// The last kind is dereferenced without a test, so a new kind of request needs its own branch
// above that line.
MailResponse TestMailboxService::answer(const MailRequest& request) {
  if (const auto* r = request.as<MailRequest::Manage>()) return manage(*r);
  if (const auto* r = request.as<MailRequest::PostCopy>()) return post(*r);
  if (const auto* r = request.as<MailRequest::FetchPage>()) return fetch(*r);
  if (const auto* r = request.as<MailRequest::PostSignal>()) return post_signal(*r);
  return fetch_signals(*request.as<MailRequest::FetchSignals>());
}

// Both refusals come before the first change, so a rejected request leaves the maps as they were.
// An equal counter passes: after revision 5, 5 is accepted again and 4 is not.
MailResponse TestMailboxService::manage(const MailRequest::Manage& manage) {
  auto registration = registrations_.find(manage.token);
  if (registration != registrations_.end() && manage.counter < registration->second.revision) {
    return MailResponse::Rejected{};
  }
  for (const MailRequest::BoxKeys& keys : manage.boxes) {
    const auto box = boxes_.find(keys.verifier);
    if (box != boxes_.end() && box->second.token != manage.token) return MailResponse::Rejected{};
  }
  std::vector<Bytes32> verifiers;
  for (const MailRequest::BoxKeys& keys : manage.boxes) verifiers.push_back(keys.verifier);
  // Boxes the owner no longer lists go with everything in them; the rest keep their envelopes.
  if (registration != registrations_.end()) {
    for (const Bytes32& old : registration->second.verifiers) {
      if (std::find(verifiers.begin(), verifiers.end(), old) == verifiers.end()) boxes_.erase(old);
    }
  }
  // The loop above has already erased the token's boxes. Its revision goes too, so a later
  // registration may start from any counter.
  if (verifiers.empty()) {
    if (registration != registrations_.end()) registrations_.erase(registration);
    return MailResponse::Ok{};
  }
  // operator[] creates only missing boxes; an existing one keeps its envelopes and next position.
  for (const Bytes32& verifier : verifiers) boxes_[verifier].token = manage.token;
  registrations_[manage.token] = Registration{manage.counter, std::move(verifiers)};
  return MailResponse::Ok{};
}

MailResponse TestMailboxService::post(const MailRequest::PostCopy& post) {
  const auto box = boxes_.find(derive_mailbox_verifier(post.box_id));
  if (box == boxes_.end()) return MailResponse::AccessChanged{};
  if (!fits(post.envelope.size(), kMinEnvelopeBytes, kMaxEnvelopeBytes)) {
    return MailResponse::Rejected{};
  }
  // Checked after the size, so a badly sized envelope is Rejected even when the box is full.
  if (box->second.envelopes.size() >= box_quota_) return MailResponse::Full{};
  box->second.envelopes.push_back(StoredEnvelope{box->second.next_position++, post.envelope});
  return MailResponse::Ok{};
}

MailResponse TestMailboxService::fetch(const MailRequest::FetchPage& fetch) {
  if (fetch.boxes.empty()) return MailResponse::Rejected{};
  MailResponse::Page page;
  page.period = kRetentionDays;
  for (std::size_t i = 0; i < fetch.boxes.size(); ++i) {
    const MailRequest::BoxCursor& item = fetch.boxes[i];
    const auto box = boxes_.find(derive_mailbox_verifier(item.access_key));
    if (box == boxes_.end()) {
      page.indexes.push_back(static_cast<std::uint16_t>(i));
      continue;
    }
    // The first known box supplies the stamp. at() finds its entry because manage() never leaves a
    // box without its registration.
    if (page.stamp == 0) page.stamp = registrations_.at(box->second.token).revision;
    for (const StoredEnvelope& stored : box->second.envelopes) {
      // The limit spans the whole page: with 30 new envelopes in each of two boxes, the second
      // gives 18. Only the inner loop ends, so later unknown boxes are still listed.
      if (page.envelopes.size() == kPageEnvelopes) break;
      if (stored.position <= item.cursor) continue;
      page.envelopes.push_back(
          MailResponse::PageEnvelope{static_cast<std::uint16_t>(i), stored.position,
                                     stored.envelope});
    }
  }
  if (page.indexes.size() == fetch.boxes.size()) return MailResponse::AccessChanged{};
  return page;
}

MailResponse TestMailboxService::post_signal(const MailRequest::PostSignal& post) {
  if (!fits(post.signal.size(), kMinSignalBytes, kMaxSignalBytes)) return MailResponse::Rejected{};
  SignalBox& box = signal_boxes_[post.destination];
  box.signals.push_back(StoredSignal{box.next_position++, clock_.now_ms(), post.signal});
  return MailResponse::Ok{};
}

MailResponse TestMailboxService::fetch_signals(const MailRequest::FetchSignals& fetch) {
  MailResponse::Signals reply;
  const auto box = signal_boxes_.find(fetch.destination);
  if (box == signal_boxes_.end()) return reply;
  const std::int64_t now = clock_.now_ms();
  // Expiry happens only here, before the reply is filled, so old signals take none of its 16
  // places. One aged 44,999 ms stays; at 45,000 ms it goes. The box itself remains, so positions
  // are not reused.
  std::erase_if(box->second.signals, [now](const StoredSignal& stored) {
    return now - stored.stored_ms >= kSignalLifetimeMs;
  });
  for (const StoredSignal& stored : box->second.signals) {
    if (reply.signals.size() == kReplySignals) break;
    if (stored.position > fetch.cursor) {
      reply.signals.push_back(MailResponse::Signal{stored.position, stored.signal});
    }
  }
  return reply;
}

}  // namespace qv::test
