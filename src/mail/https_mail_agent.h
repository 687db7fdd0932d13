// The mailbox lanes' HTTP client: libcurl over TLS with the standard certificate checks.
//
// Every exchange is bounded as a whole (name resolution, connection, TLS, request and reply)
// by one time-out, 5 seconds unless the options say otherwise, and a reply body by 1 MiB,
// counted as it arrives so that an oversized body is never held. Only http and https are
// spoken (the base address check allows plain http on loopback alone) and redirects are not
// followed: a service that answers with one has answered wrongly.
//
// Certificates are checked as libcurl checks them by default, against the system's trust
// store, or against the one trust anchor the options name instead (the certificate of a
// service that is not publicly certified, or a test's own authority). Nothing here turns the
// checks off.
//
// Thread-safety: https_mail_agents() may be called from any thread and its maker too; each
// agent follows the MailAgent contract.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "mail/mail_agent.h"
#include "platform/result.h"

namespace qv {

struct MailClientOptions {
  std::chrono::milliseconds timeout{5000};
  // PEM certificates to trust instead of the system's store; empty for the system's store.
  std::string trust_anchor_pem;
};

Result<std::unique_ptr<MailAgent>> make_https_mail_agent(const MailClientOptions& options);

// A maker for MailClient whose every agent has these options.
MailAgentMaker https_mail_agents(MailClientOptions options);

}  // namespace qv
