#include "mail/mail_client.h"

#include <utility>

namespace qv {

namespace {

constexpr std::size_t kJobCapacity = 32;
// Signals are small and come in bursts (a call sets up several at once).
constexpr std::size_t kConnectJobCapacity = 64;

}  // namespace

MailClient::MailClient(MailAgentMaker make_agent) {
  lanes_[kMail] = std::make_unique<MailLane>("quorveline-mail", kJobCapacity, make_agent);
  lanes_[kOutbox] = std::make_unique<MailLane>("quorveline-outbox", kJobCapacity, make_agent);
  lanes_[kSend] = std::make_unique<MailLane>("quorveline-send", kJobCapacity, make_agent);
  lanes_[kConnect] =
      std::make_unique<MailLane>("quorveline-connect", kConnectJobCapacity, std::move(make_agent));
}

// Every lane is told to stop before the first is joined, so their exchanges end together.
MailClient::~MailClient() {
  for (const auto& lane : lanes_) lane->stop();
}

MailClient::Lane MailClient::lane_for(MailJobKind kind) {
  switch (kind) {
    case MailJobKind::ResendCopy: return kOutbox;
    case MailJobKind::PostCopy: return kSend;
    case MailJobKind::FetchSignals:
    case MailJobKind::PostSignal: return kConnect;
    default: return kMail;
  }
}

Status MailClient::submit(MailJob job) {
  const Lane lane = lane_for(job.kind);
  return lanes_[lane]->submit(std::move(job));
}

std::optional<MailResult> MailClient::take_result() {
  for (const Lane lane : {kSend, kConnect, kMail, kOutbox}) {
    if (auto result = lanes_[lane]->take_result()) return result;
  }
  return std::nullopt;
}

}  // namespace qv
