/*
 * Puts the mail client behind the MailLanes interface: jobs and results pass straight through, and
 * callers receive only an owning pointer to the interface, so the node never depends on the
 * client's type.
 */
#include <utility>

#include "mail/mail_client.h"
#include "node/mailbox_interface.h"

namespace qv {
namespace {

class ClientMailLanes final : public MailLanes {
 public:
  explicit ClientMailLanes(MailClientOptions options)
      : client_(https_mail_agents(std::move(options))) {}

  Status submit(MailJob job) override { return client_.submit(std::move(job)); }
  std::optional<MailResult> take_result() override { return client_.take_result(); }

 private:
  MailClient client_;
};

}  // namespace

std::unique_ptr<MailLanes> https_mail_lanes(MailClientOptions options) {
  return std::make_unique<ClientMailLanes>(std::move(options));
}

}  // namespace qv
