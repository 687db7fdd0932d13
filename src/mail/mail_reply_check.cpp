/*
 * Matches a mailbox reply with the request that caused it and yields the reply itself, an
 * access-changed outcome, or an error with a fixed text. read_mail_outcome decodes the bytes and
 * hands the value to check_mail_reply, which branches on the kind of reply and then on the kind of
 * request. Pages and signal lists go on to their own checkers, which measure positions against the
 * cursors in the request, so a reply has to be paired with the very request it answers.
 */
#include "mail/mail_reply_check.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qv {

namespace {

constexpr std::string_view kInvalidResponse = "Invalid mailbox response";
constexpr std::string_view kUnexpectedPage = "Unexpected mailbox page";
constexpr std::string_view kInvalidPage = "Invalid mailbox page";
constexpr std::string_view kInvalidChannel = "Invalid mailbox channel";
constexpr std::string_view kUnknownChannel = "Unknown mailbox channel";
constexpr std::string_view kInvalidEnvelope = "Invalid mailbox envelope";
constexpr std::string_view kUnexpectedSignals = "Unexpected connection reply";
constexpr std::string_view kInvalidSignalPage = "Invalid signal page";
constexpr std::string_view kInvalidSignal = "Invalid connection message";
constexpr std::string_view kBoxFull = "The mailbox is full";
constexpr std::string_view kRejected = "The mailbox rejected the request";

constexpr std::uint16_t kMinRetentionDays = 1;
constexpr std::uint16_t kMaxRetentionDays = 365;

MailOutcome failure(std::string_view text) { return Error{std::string(text)}; }

// Both ends are allowed sizes: a signal of exactly 128 or 20,480 bytes passes.
bool fits(std::size_t size, std::size_t least, std::size_t most) {
  return size >= least && size <= most;
}

MailOutcome check_page(const MailRequest::FetchPage& fetch, MailResponse::Page page) {
  // With three boxes asked for, at most two may be refused; with none, 0 >= 0 fails even an empty
  // page.
  const std::size_t boxes = fetch.boxes.size();
  // The registered revision is a signed number to the node, so a value with the top bit set
  // is as far from "registered" as 0 is. A page with every box refused would say nothing the
  // node can use, and one for no boxes at all answers nothing it asked.
  if (static_cast<std::int64_t>(page.stamp) <= 0 || page.period < kMinRetentionDays ||
      page.period > kMaxRetentionDays || page.indexes.size() >= boxes ||
      page.envelopes.size() > kMaxPageEnvelopes) {
    return failure(kInvalidPage);
  }
  // One flag per requested box. It exposes an index listed twice here, and further down an
  // envelope for a box that the same page refused.
  std::vector<bool> refused(boxes, false);
  for (const std::uint16_t index : page.indexes) {
    // The range test has to come first, because the flag lookup is undefined past the end.
    if (index >= boxes || refused[index]) return failure(kInvalidChannel);
    refused[index] = true;
  }
  // Positions move forward per box, from the cursor the request gave for it; a repeated or
  // older position would make the node open and store the same envelope again.
  std::vector<std::int64_t> last(boxes);
  for (std::size_t i = 0; i < boxes; ++i) last[i] = fetch.boxes[i].cursor;
  for (const MailResponse::PageEnvelope& record : page.envelopes) {
    if (record.box_index >= boxes || refused[record.box_index]) return failure(kUnknownChannel);
    // Envelopes of different boxes may interleave, since each box has its own last position. From
    // cursor 5, positions 6 and 9 pass despite the gap, and a second 9 fails.
    if (record.position <= last[record.box_index] ||
        !fits(record.envelope.size(), kMinEnvelopeBytes, kMaxEnvelopeBytes)) {
      return failure(kInvalidEnvelope);
    }
    last[record.box_index] = record.position;
  }
  return MailResponse(std::move(page));
}

MailOutcome check_signals(const MailRequest::FetchSignals& fetch, MailResponse::Signals list) {
  if (list.signals.size() > kMaxReplySignals) return failure(kInvalidSignalPage);
  // One cursor covers the whole list, so positions must rise from each signal to the next. An
  // empty list passes.
  std::int64_t last = fetch.cursor;
  for (const MailResponse::Signal& signal : list.signals) {
    if (signal.position <= last || !fits(signal.signal.size(), kMinSignalBytes, kMaxSignalBytes)) {
      return failure(kInvalidSignal);
    }
    last = signal.position;
  }
  return MailResponse(std::move(list));
}

}  // namespace

MailOutcome check_mail_reply(const MailRequest& request, MailResponse reply) {
  if (reply.as<MailResponse::AccessChanged>()) return MailAccessChanged{};
  if (reply.as<MailResponse::Rejected>()) return failure(kRejected);
  if (reply.as<MailResponse::Ok>()) {
    // An Ok carries no page or list, so it can answer these three kinds of request but not a
    // fetch.
    const bool expected = request.as<MailRequest::Manage>() ||
                          request.as<MailRequest::PostCopy>() ||
                          request.as<MailRequest::PostSignal>();
    return expected ? MailOutcome(std::move(reply)) : failure(kUnexpectedMailboxResponse);
  }
  if (reply.as<MailResponse::Full>()) {
    // PostSignal does not share the success of PostCopy here: a full box is an error for it, as
    // for the fetches.
    return request.as<MailRequest::PostCopy>() ? MailOutcome(std::move(reply)) : failure(kBoxFull);
  }
  if (auto* page = std::get_if<MailResponse::Page>(&reply.value)) {
    const auto* fetch = request.as<MailRequest::FetchPage>();
    return fetch ? check_page(*fetch, std::move(*page)) : failure(kUnexpectedPage);
  }
  // The branches above have returned for the other alternatives. One added to the variant without
  // its own branch would end up here and make std::get throw.
  auto& signals = std::get<MailResponse::Signals>(reply.value);
  const auto* fetch = request.as<MailRequest::FetchSignals>();
  return fetch ? check_signals(*fetch, std::move(signals)) : failure(kUnexpectedSignals);
}

MailOutcome read_mail_outcome(const MailRequest& request, ByteSpan body) {
  auto taken = read_mail_reply(body);
  if (!taken) return failure(kInvalidResponse);
  // Leftover bytes fail the whole body before its content is looked at, even when the decoded part
  // would pass.
  if (!taken->rest.empty()) return failure(kExtraMailReplyData);
  return check_mail_reply(request, std::move(taken->value));
}

}  // namespace qv
