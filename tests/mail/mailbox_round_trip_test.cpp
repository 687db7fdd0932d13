// The mailbox paths end to end: the owner registers the server's boxes, a member seals a post
// into its channel's box, another device fetches the page and opens it; connection signals
// wait for their device and expire. Everything goes through the lanes and real HTTPS.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "mail/envelope.h"
#include "mail/https_mail_agent.h"
#include "mail/mail_client.h"
#include "mail/management_token.h"
#include "mail/rendezvous_destination.h"
#include "mail_server_fixture.h"
#include "model/sender_proof.h"
#include "support/test_mailbox.h"
#include "support/test_tls.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::filled;

class MailboxRoundTripTest : public test::MailServerFixture {
 protected:
  // Submits the job and waits for its result, with a deadline.
  MailOutcome run(MailJobKind kind, MailRequest request) {
    MailJob job;
    job.kind = kind;
    job.base_url = mailbox.base_url();
    job.request = std::move(request);
    if (auto submitted = client.submit(std::move(job)); !submitted) return submitted.error();
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
      if (auto result = client.take_result()) return std::move(result->outcome);
      std::this_thread::sleep_for(1ms);
    }
    return Error{"no result"};
  }

  MailOutcome register_boxes(const SignedPolicy& policy) {
    return run(MailJobKind::Manage, *management_token(owner, policy, mailbox.base_url()));
  }

  test::TestTls tls = test::TestTls::make();
  test::TestMailbox mailbox{clock, tls};
  MailClient client{https_mail_agents(MailClientOptions{.trust_anchor_pem = tls.ca_pem()})};
};

TEST_F(MailboxRoundTripTest, APostReachesAReaderOnAnOlderPolicy) {
  ASSERT_EQ(mail_outcome_text(register_boxes(newer)), "");
  const Entry entry = message_by(bob, "see you at eight");
  auto post = seal_channel_message(keys(), newer, entry, random);
  ASSERT_TRUE(post);
  ASSERT_EQ(mail_outcome_text(run(MailJobKind::PostCopy, *post)), "");

  // The reader holds revision 1, whose credential for the channel is of the same epoch.
  const ChannelCredential& reader_keys = *local.channel_record(kGeneral)->credential;
  const MailOutcome fetched =
      run(MailJobKind::FetchPage, MailRequest::FetchPage{{{*box_access_key(reader_keys), 0}}});
  ASSERT_EQ(mail_outcome_text(fetched), "");
  const auto* page = std::get<MailResponse>(fetched).as<MailResponse::Page>();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->stamp, 2u);
  ASSERT_EQ(page->envelopes.size(), 1u);
  auto opened = open_envelope(reader_keys, page->envelopes[0].envelope);
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(opened->entry, entry);
  EXPECT_EQ(verify_sender_proof(opened->proof, local, opened->entry, clock), true);

  // Nothing after the cursor: an empty page, not the same envelope again.
  const MailOutcome again = run(MailJobKind::FetchPage,
                                MailRequest::FetchPage{{{*box_access_key(reader_keys),
                                                         page->envelopes[0].position}}});
  EXPECT_TRUE(std::get<MailResponse>(again).as<MailResponse::Page>()->envelopes.empty());
}

TEST_F(MailboxRoundTripTest, NewKeysLockTheOldBoxAndOldRegistrationsAreRefused) {
  ASSERT_EQ(mail_outcome_text(register_boxes(newer)), "");
  EXPECT_EQ(mail_outcome_text(register_boxes(local)), "The mailbox rejected the request");

  // The owner moves the channel to its next epoch and registers that box instead.
  SignedPolicy moved = newer;
  moved.policy.revision = 3;
  ChannelCredential& credential = *moved.channels[0].credential;
  credential = *ChannelCredential::next_epoch(mailbox_key(), credential);
  ASSERT_EQ(mail_outcome_text(register_boxes(moved)), "");

  // A device still on the old keys is told to fetch new ones, by the outcome's kind.
  auto post = seal_channel_message(keys(), newer, message_by(alice, "hello?"), random);
  ASSERT_TRUE(post);
  EXPECT_TRUE(std::holds_alternative<MailAccessChanged>(run(MailJobKind::PostCopy, *post)));
  EXPECT_TRUE(std::holds_alternative<MailAccessChanged>(
      run(MailJobKind::FetchPage, MailRequest::FetchPage{{{post->box_id, 0}}})));
}

TEST_F(MailboxRoundTripTest, SignalsWaitForTheirDeviceUntilTheyExpire) {
  const Bytes32 destination = rendezvous_destination_hasher(filled(0x33));
  ASSERT_EQ(mail_outcome_text(run(MailJobKind::PostSignal,
                                  MailRequest::PostSignal{destination, Bytes(300, 7)})),
            "");
  const MailRequest poll = MailRequest::FetchSignals{destination, 0};
  const MailOutcome waiting = run(MailJobKind::FetchSignals, poll);
  ASSERT_EQ(mail_outcome_text(waiting), "");
  EXPECT_EQ(std::get<MailResponse>(waiting).as<MailResponse::Signals>()->signals.size(), 1u);

  clock.advance(45s);
  const MailOutcome expired = run(MailJobKind::FetchSignals, poll);
  EXPECT_TRUE(std::get<MailResponse>(expired).as<MailResponse::Signals>()->signals.empty());
}

}  // namespace
}  // namespace qv
