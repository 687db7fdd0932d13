#include "mail/mail_exchange.h"

#include "encoding/codec.h"
#include "mail/mail_reply_check.h"
#include "model/mailbox_url.h"
#include "url/url.h"

namespace qv {

Result<std::string> mail_request_url(std::string_view base_url) {
  QV_CHECK(check_mailbox_base_url(base_url));
  QV_TRY(const Url parsed, parse_url(base_url));
  // The check leaves no query or fragment, so the serialised form ends with the path, which is
  // "/" for a bare host (and can become "/" after dot segments are resolved).
  std::string url = parsed.serialize();
  if (!url.empty() && url.back() == '/') url.pop_back();
  url += "/v1/mail";
  return url;
}

MailOutcome perform_mail_request(MailAgent& agent, std::string_view base_url,
                                 const MailRequest& request) {
  auto url = mail_request_url(base_url);
  if (!url) return std::move(url).error();
  const Bytes body = to_bytes(request);
  auto reply = agent.post(*url, body);
  if (!reply) return std::move(reply).error();
  if (reply->status != 200) return Error{std::string(kUnexpectedMailboxResponse)};
  return read_mail_outcome(request, reply->body);
}

}  // namespace qv
