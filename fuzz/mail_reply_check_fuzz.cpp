// Feeds arbitrary reply bodies to the mailbox client's reply check, as the answer to one of
// five fixed requests (the first byte picks which, one per request kind). Whatever passes
// must keep every promise the check makes to the node: the reply kind fits the request, a
// page or signal list stays within its limits and its positions only move forward.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <vector>

#include "mail/envelope.h"
#include "mail/mail_reply_check.h"

namespace {

using namespace qv;

Bytes32 filled(std::uint8_t value) {
  Bytes32 out;
  out.fill(value);
  return out;
}

// The position in this list is what the input's first byte selects, modulo the size: byte 7 gives
// 7 % 5 = 2, the FetchPage. Reordering or adding entries changes which request an existing corpus
// file answers.
const std::vector<MailRequest>& requests() {
  static const std::vector<MailRequest> all = {
      MailRequest::Manage{{{filled(1), filled(2)}}, filled(3), 4},
      MailRequest::PostCopy{filled(1), Bytes(100, 1)},
      MailRequest::FetchPage{{{filled(1), 5}, {filled(2), 0}, {filled(3), -3}}},
      MailRequest::PostSignal{filled(4), Bytes(200, 1)},
      MailRequest::FetchSignals{filled(4), 3},
  };
  return all;
}

// Aborts unless the page fits the fetch it answers. The refused indexes must be fewer than the
// boxes asked for, so with three boxes at most two may be refused. The stamp is tested as a signed
// 64-bit value, so zero fails and so does anything that turns negative in the cast.
void check_page(const MailRequest::FetchPage& fetch, const MailResponse::Page& page) {
  if (page.envelopes.size() > kMaxPageEnvelopes || page.indexes.size() >= fetch.boxes.size() ||
      static_cast<std::int64_t>(page.stamp) <= 0 || page.period < 1 || page.period > 365) {
    std::abort();
  }
  // A set drops repeats, so a smaller size than the list's means some box was refused twice.
  const std::set<std::uint16_t> refused(page.indexes.begin(), page.indexes.end());
  if (refused.size() != page.indexes.size()) std::abort();
  // Last position seen per box. Boxes may interleave: with cursors 5 and 0, box 0 at 6, box 1 at
  // 1, box 0 at 7 passes, but a second 6 for box 0 aborts.
  std::map<std::uint16_t, std::int64_t> last;
  for (const auto& record : page.envelopes) {
    // The range test has to come first, because box_index subscripts fetch.boxes just below.
    if (record.box_index >= fetch.boxes.size() || refused.count(record.box_index)) std::abort();
    const auto seen = last.find(record.box_index);
    const std::int64_t floor =
        seen == last.end() ? fetch.boxes[record.box_index].cursor : seen->second;
    if (record.position <= floor || record.envelope.size() < kMinEnvelopeBytes ||
        record.envelope.size() > kMaxEnvelopeBytes) {
      std::abort();
    }
    last[record.box_index] = record.position;
  }
}

// Signals share one sequence, so a single floor is enough: from cursor 3, positions 4, 6, 7 pass
// and 4, 4 aborts. An empty list passes.
void check_signals(const MailRequest::FetchSignals& fetch, const MailResponse::Signals& list) {
  if (list.signals.size() > kMaxReplySignals) std::abort();
  std::int64_t floor = fetch.cursor;
  for (const auto& signal : list.signals) {
    if (signal.position <= floor || signal.signal.size() < kMinSignalBytes ||
        signal.signal.size() > kMaxSignalBytes) {
      std::abort();
    }
    floor = signal.position;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const MailRequest& request = requests()[data[0] % requests().size()];
  const MailOutcome outcome = read_mail_outcome(request, ByteSpan(data + 1, size - 1));
  const auto* reply = std::get_if<MailResponse>(&outcome);
  // The outcome holds something other than a reply, so there is no promise to test.
  if (reply == nullptr) return 0;
  if (reply->as<MailResponse::Ok>() && request.as<MailRequest::FetchPage>()) std::abort();
  if (reply->as<MailResponse::Ok>() && request.as<MailRequest::FetchSignals>()) std::abort();
  if (reply->as<MailResponse::Full>() && !request.as<MailRequest::PostCopy>()) std::abort();
  // These two kinds must not come out as a reply, whichever request was made.
  if (reply->as<MailResponse::AccessChanged>() || reply->as<MailResponse::Rejected>()) std::abort();
  if (const auto* page = reply->as<MailResponse::Page>()) {
    const auto* fetch = request.as<MailRequest::FetchPage>();
    if (fetch == nullptr) std::abort();
    check_page(*fetch, *page);
  }
  if (const auto* list = reply->as<MailResponse::Signals>()) {
    const auto* fetch = request.as<MailRequest::FetchSignals>();
    if (fetch == nullptr) std::abort();
    check_signals(*fetch, *list);
  }
  return 0;
}
