// The node's mailbox work against scripted lanes: what it submits, and what each outcome does
// to its status, its posts and its queued copies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/hash.h"
#include "mail/envelope.h"
#include "model/channel_credential.h"
#include "node_fixture.h"
#include "store/awaiting.h"
#include "store/channel_log.h"
#include "store/drafts.h"
#include "store/mail_copies.h"
#include "store/settings.h"

namespace qv::test {
namespace {

using std::chrono::seconds;

// A full box is a response the mailbox gave, while an unreachable mailbox is an Error in place of
// a response. The tests below rely on that split: the first leaves mailbox_last_error empty, the
// second sets it and starts the back-off.
const MailOutcome kOk = MailResponse(MailResponse::Ok{});
const MailOutcome kFull = MailResponse(MailResponse::Full{});
const MailOutcome kUnreachable = Error{"Mailbox unreachable"};

// The revision goes into the page's stamp, and callers pass the one the policy holds now. The 7 in
// period is what comes out as retention_days in the status.
MailOutcome empty_page(std::uint64_t registered_revision) {
  MailResponse::Page page;
  page.period = 7;
  page.stamp = registered_revision;
  return MailResponse(page);
}

EntryBody message(std::string text) {
  return EntryBody::Message{std::move(text), std::nullopt, std::nullopt};
}

// Tests alternate two moves: mailbox_step() submits jobs to the scripted lanes, and
// mail_->answer() gives the waiting job of a kind its outcome. An outcome has no effect on the
// node until the next mailbox_step() takes it in, so a check placed straight after answer() would
// still see the old state.
class MailboxStepTest : public NodeFixture {
 protected:
  // The first channel of the server that has mailbox keys.
  std::uint64_t text_channel() {
    for (const ChannelRecord& record : policy().channels) {
      if (record.credential) return record.channel.id;
    }
    // ASSERT macros need a void function, so this one reports the failure and returns 0, which
    // callers carry on with.
    ADD_FAILURE() << "no channel with mailbox keys";
    return 0;
  }

  // Looked up afresh on each call because a policy change replaces the status. at() throws for a
  // server the node does not track, so tests of untracked servers ask the node's own queries
  // instead.
  const MailboxStatus& status() { return node_->mailbox_status().at(server_); }

  // Registers the owned server and answers its first fetch, so the mailbox counts as ready.
  void make_ready() {
    // Three steps are needed: the first submits the registration, the second takes its answer and
    // sends the first fetch, and the third takes the page. No fetch is out afterwards, and the
    // next one waits for the page interval. A failed ASSERT in here ends this helper but not the
    // test that called it.
    node_->mailbox_step();
    ASSERT_TRUE(mail_->answer(MailJobKind::Manage, kOk));
    node_->mailbox_step();
    ASSERT_TRUE(mail_->answer(MailJobKind::FetchPage, empty_page(policy().policy.revision)));
    node_->mailbox_step();
    ASSERT_TRUE(node_->mailbox_ready(server_, text_channel()));
  }

  // Popping empties the queue, so each call returns just the notices shown since the previous one.
  // That is what lets tests compare the whole list.
  std::vector<std::string> notices() {
    std::vector<std::string> texts;
    while (auto text = node_->notices().pop()) texts.push_back(*text);
    return texts;
  }
};

TEST_F(MailboxStepTest, AnOwnedServerIsReadyOnceRegisteredAndForThirtyFiveSeconds) {
  start_owner();
  const std::uint64_t channel = text_channel();
  EXPECT_TRUE(node_->mailbox_tracks_server(server_));
  // No member is linked and the registration is not confirmed, so neither route is open yet.
  EXPECT_EQ(node_->channel_delivery_route(server_, channel), DeliveryRoute::None);

  node_->mailbox_step();
  MailJob* manage = mail_->find(MailJobKind::Manage);
  ASSERT_NE(manage, nullptr);
  const auto* request = manage->request.as<MailRequest::Manage>();
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->counter, policy().policy.revision);
  EXPECT_FALSE(request->boxes.empty());
  EXPECT_EQ(manage->base_url, std::string(kTestMailbox));
  // Nothing else starts while the registration is out.
  node_->mailbox_step();
  EXPECT_EQ(mail_->jobs.size(), 1u);
  EXPECT_FALSE(node_->mailbox_ready(server_, channel));

  ASSERT_TRUE(mail_->answer(MailJobKind::Manage, kOk));
  node_->mailbox_step();
  EXPECT_TRUE(node_->mailbox_ready(server_, channel));
  EXPECT_EQ(node_->channel_delivery_route(server_, channel), DeliveryRoute::MailboxOnly);
  EXPECT_EQ(mail_->count(MailJobKind::FetchPage), 1u);  // fetching starts right away

  // The fetch is still out, so the registration is the last success.
  clock_.advance(seconds(34) + std::chrono::milliseconds(999));
  // The window excludes its end: 34.999 s after the success the mailbox still counts as ready, and
  // one millisecond later, at exactly 35 s, it does not. The route falls with it, as there is no
  // link to use instead.
  EXPECT_TRUE(node_->mailbox_ready(server_, channel));
  clock_.advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(node_->mailbox_ready(server_, channel));
  EXPECT_EQ(node_->channel_delivery_route(server_, channel), DeliveryRoute::None);
}

TEST_F(MailboxStepTest, FailuresBackOffAndRetryNowStartsOver) {
  start_owner();
  // The wait doubles from 5 s with each failure in a row. The seventh would be 320 s and is held
  // at 300 s, and the eighth shows that it stays there.
  const std::vector<seconds> waits = {seconds(5),  seconds(10),  seconds(20),  seconds(40),
                                      seconds(80), seconds(160), seconds(300), seconds(300)};
  for (std::size_t failure = 0; failure < waits.size(); ++failure) {
    node_->mailbox_step();
    ASSERT_TRUE(mail_->answer(MailJobKind::Manage, kUnreachable)) << failure;
    node_->mailbox_step();
    EXPECT_EQ(status().failures, failure + 1);
    EXPECT_EQ(node_->mailbox_last_error(server_), "Mailbox unreachable");
    ASSERT_TRUE(status().next_attempt);
    EXPECT_EQ(*status().next_attempt - clock_.now(), waits[failure]) << failure;
    // One second short of the wait, a step must submit nothing. The last second then lands exactly
    // on next_attempt, and the step that opens the next round has to submit the job, or its
    // answer() would find none.
    clock_.advance(waits[failure] - seconds(1));
    node_->mailbox_step();
    EXPECT_EQ(mail_->count(MailJobKind::Manage), 0u) << failure;
    clock_.advance(seconds(1));
  }
  // A very large failure count must still give the cap, so the doubling may not overflow on the
  // way.
  EXPECT_EQ(mailbox_back_off(255), seconds(300));

  // After another failure, "Retry now" needs no wait.
  node_->mailbox_step();
  ASSERT_TRUE(mail_->answer(MailJobKind::Manage, kUnreachable));
  node_->mailbox_step();
  // While no request is out, a retry clears the failure count and the error, and also marks the
  // owner's policy as due for a refresh. The clock does not move before the next step, so the new
  // registration shows that the wait was dropped as well.
  node_->retry_mailbox_now(server_);
  EXPECT_EQ(status().failures, 0u);
  EXPECT_FALSE(node_->mailbox_last_error(server_));
  EXPECT_EQ(node_->owner_refresh_due().count(server_), 1u);
  node_->mailbox_step();
  EXPECT_EQ(mail_->count(MailJobKind::Manage), 1u);

  // With the registration out, "Retry now" leaves the error of the one before it standing.
  ASSERT_TRUE(mail_->answer(MailJobKind::Manage, kOk));
  node_->mailbox_step();  // registered; the first fetch goes out
  ASSERT_TRUE(mail_->answer(MailJobKind::FetchPage, kUnreachable));
  node_->mailbox_step();
  node_->mailbox_step();  // the fetch waits out its back-off
  // Five seconds are enough because the retry and the successful registration left the count at
  // zero, so this failure is the first in a row again.
  clock_.advance(seconds(5));
  node_->mailbox_step();
  ASSERT_TRUE(status().request_in_flight);
  // The fetch is in flight now, so this retry must not disturb it: the old error stays, and no new
  // registration is queued, unlike a retry made while nothing is out.
  node_->retry_mailbox_now(server_);
  EXPECT_EQ(node_->mailbox_last_error(server_), "Mailbox unreachable");
  EXPECT_FALSE(status().registration_pending);
}

TEST_F(MailboxStepTest, AResultOfAnOlderStatusChangesNothing) {
  start_owner();
  node_->mailbox_step();
  ASSERT_EQ(mail_->count(MailJobKind::Manage), 1u);
  // A policy change makes the status afresh while the first registration is out.
  ASSERT_TRUE(node_->change_server(server_, PolicyAction{PolicyAction::EditServer{"Renamed", 2}}));
  // Taken after the change, so it names the new status. The check further down shows that the late
  // answer did not make yet another one.
  const std::uint64_t generation = status().generation;
  node_->mailbox_step();
  // The new status has no request of its own in flight, so it registers at once although the first
  // job is still unanswered.
  ASSERT_EQ(mail_->count(MailJobKind::Manage), 2u);

  ASSERT_TRUE(mail_->answer(MailJobKind::Manage, kOk));  // the older one
  node_->mailbox_step();
  // Had the older success been credited to the new status, the mailbox would count as registered
  // with the changed policy before it had confirmed it. The second job is therefore still pending
  // and in flight, with no success noted.
  EXPECT_EQ(status().generation, generation);
  EXPECT_TRUE(status().registration_pending);
  EXPECT_TRUE(status().request_in_flight);
  EXPECT_FALSE(status().last_success);

  ASSERT_TRUE(mail_->answer(MailJobKind::Manage, kOk));
  node_->mailbox_step();
  EXPECT_FALSE(status().registration_pending);
}

TEST_F(MailboxStepTest, APostThroughTheMailboxIsStoredOnceTheMailboxHasIt) {
  start_owner();
  make_ready();
  const std::uint64_t channel = text_channel();

  auto sent = node_->submit_post(server_, channel, message("for later"));
  ASSERT_TRUE(sent) << sent.error().message;
  EXPECT_TRUE(node_->mailbox_send_pending(*sent));
  // Until the mailbox confirms, the post is not in the log and its draft is kept, so a failed send
  // loses nothing. Success turns both round in one step: the post is stored and the draft goes.
  EXPECT_FALSE(post(node_->store(), server_, *sent).value());
  EXPECT_EQ(drafts(node_->store()).value().count({server_, channel}), 1u);
  MailJob* job = mail_->find(MailJobKind::PostCopy);
  ASSERT_NE(job, nullptr);
  EXPECT_NE(job->request.as<MailRequest::PostCopy>(), nullptr);

  ASSERT_TRUE(mail_->answer(MailJobKind::PostCopy, kOk));
  node_->mailbox_step();
  EXPECT_FALSE(node_->mailbox_send_pending(*sent));
  ASSERT_TRUE(post(node_->store(), server_, *sent).value());
  EXPECT_EQ(drafts(node_->store()).value().count({server_, channel}), 0u);
  // The last field is true for a post that was stored and false for one that failed, as the tests
  // of failed sends show.
  EXPECT_EQ(node_->take_channel_activity(), (ChannelActivity{server_, channel, *sent, true}));
  EXPECT_TRUE(notices().empty());
}

TEST_F(MailboxStepTest, AFullBoxRestsForAMinuteAndIsAnnouncedOnce) {
  start_owner();
  make_ready();
  const std::uint64_t channel = text_channel();
  auto first = node_->submit_post(server_, channel, message("one"));
  auto second = node_->submit_post(server_, channel, message("two"));
  ASSERT_TRUE(first && second);

  // Both answers are in place before the step, so one step handles two full replies for the same
  // channel. That is the case in which the channel's notice could be shown twice.
  ASSERT_TRUE(mail_->answer(MailJobKind::PostCopy, kFull));
  ASSERT_TRUE(mail_->answer(MailJobKind::PostCopy, kFull));
  node_->mailbox_step();
  // Each post gets its own notice of failure, while the notice about the full box comes once,
  // right after the first.
  EXPECT_EQ(notices(), (std::vector<std::string>{std::string(kDeliveryNotConfirmed),
                                                 std::string(kChannelMailboxFull),
                                                 std::string(kDeliveryNotConfirmed)}));
  EXPECT_EQ(node_->take_channel_activity(), (ChannelActivity{server_, channel, *first, false}));
  EXPECT_EQ(node_->take_channel_activity(), (ChannelActivity{server_, channel, *second, false}));
  EXPECT_FALSE(post(node_->store(), server_, *first).value());
  // The draft of the failed post is still there to send again.
  EXPECT_EQ(drafts(node_->store()).value().count({server_, channel}), 1u);

  EXPECT_TRUE(node_->channel_mailbox_full(server_, channel));
  EXPECT_EQ(node_->mailbox_full_channel_count(server_), 1u);
  // A full box concerns one channel and is no failure of the mailbox, so no error is recorded for
  // the server.
  EXPECT_FALSE(node_->mailbox_last_error(server_));
  // With the box resting and no member linked there is no route, so the post is refused on
  // submission and no job is made.
  EXPECT_EQ(node_->submit_post(server_, channel, message("three")).error(),
            Error{std::string(kWaitForMailboxOrMember)});

  clock_.advance(seconds(60));
  node_->mailbox_step();
  EXPECT_FALSE(node_->channel_mailbox_full(server_, channel));
  // The minute also outlasts the 35 s that a success counts for. The end of the rest alone would
  // not bring the route back: the fetch sent by the step above has to succeed first.
  ASSERT_TRUE(mail_->answer(MailJobKind::FetchPage, empty_page(policy().policy.revision)));
  node_->mailbox_step();
  EXPECT_EQ(node_->channel_delivery_route(server_, channel), DeliveryRoute::MailboxOnly);
}

TEST_F(MailboxStepTest, FailedSendsLeaveTheDraftAndMarkTheMailboxUnreachable) {
  start_owner();
  make_ready();
  const std::uint64_t channel = text_channel();
  auto sent = node_->submit_post(server_, channel, message("lost"));
  ASSERT_TRUE(sent);
  ASSERT_TRUE(mail_->answer(MailJobKind::PostCopy, kUnreachable));
  node_->mailbox_step();
  EXPECT_EQ(notices(), std::vector<std::string>{std::string(kDeliveryNotConfirmed)});
  EXPECT_EQ(node_->take_channel_activity(), (ChannelActivity{server_, channel, *sent, false}));
  EXPECT_EQ(node_->mailbox_last_error(server_), "Mailbox unreachable");
  // A failed send ends readiness at once, although the last success is well within its 35 s.
  EXPECT_FALSE(node_->mailbox_ready(server_, channel));
  EXPECT_EQ(drafts(node_->store()).value().count({server_, channel}), 1u);

  // A lane that refuses the job is the post's answer at once.
  node_->retry_mailbox_now(server_);
  // This passes only if the retry has queued a new registration, since the helper expects to find
  // a Manage job.
  make_ready();
  // Set after make_ready(), whose own jobs need lanes that accept them. The refusal comes back
  // from submit_post itself, with no step in between.
  mail_->refusal = "Mailbox busy. Try again shortly";
  EXPECT_EQ(node_->submit_post(server_, channel, message("busy")).error(),
            Error{"Mailbox busy. Try again shortly"});
}

TEST_F(MailboxStepTest, DirectPostsKeepCopiesThatGoOutEightAtATime) {
  start_owner();
  const PeerDevice member(0x51);
  admit(member);
  auto link = accept_link(1, member);
  make_ready();
  const std::uint64_t channel = text_channel();
  ASSERT_EQ(node_->channel_delivery_route(server_, channel), DeliveryRoute::Direct);

  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(node_->submit_post(server_, channel, message("direct " + std::to_string(i))));
  }
  // Each direct post stores one copy for the mailbox. These wait in the store until a step submits
  // them.
  EXPECT_EQ(count_mail_copies(node_->store(), server_).value(), 10u);
  node_->mailbox_step();
  EXPECT_EQ(mail_->count(MailJobKind::ResendCopy), 8u);
  // The limit of eight counts jobs still out, so a second step may not add the remaining two.
  node_->mailbox_step();
  EXPECT_EQ(mail_->count(MailJobKind::ResendCopy), 8u);

  // answer() returns false once no job of the kind is left, which ends the loop. The next step
  // removes the eight confirmed copies and submits the rest: 10 - 8 = 2.
  while (mail_->answer(MailJobKind::ResendCopy, kOk)) {
  }
  node_->mailbox_step();
  EXPECT_EQ(count_mail_copies(node_->store(), server_).value(), 2u);
  EXPECT_EQ(mail_->count(MailJobKind::ResendCopy), 2u);
  while (mail_->answer(MailJobKind::ResendCopy, kOk)) {
  }
  node_->mailbox_step();
  EXPECT_EQ(count_mail_copies(node_->store(), server_).value(), 0u);
  EXPECT_FALSE(status().copies_dirty);

  // A copy the mailbox did not take stays for later, and the user hears that once.
  ASSERT_TRUE(node_->submit_post(server_, channel, message("again")));
  node_->mailbox_step();
  ASSERT_TRUE(mail_->answer(MailJobKind::ResendCopy, kUnreachable));
  node_->mailbox_step();
  EXPECT_EQ(notices(), std::vector<std::string>{std::string(kCopyWillRetry)});
  EXPECT_EQ(count_mail_copies(node_->store(), server_).value(), 1u);
  // The step that takes the failure must not submit the copy again straight away, although it is
  // still in the store.
  EXPECT_EQ(mail_->count(MailJobKind::ResendCopy), 0u);
}

TEST_F(MailboxStepTest, ACopySealedUnderOlderKeysIsSealedAgain) {
  start_owner();
  // The linked member makes the post go out directly and so leaves a copy behind. The other exists
  // to be removed, which is what moves the channel to new keys.
  const PeerDevice stays(0x52);
  const PeerDevice leaves(0x53);
  admit(stays);
  admit(leaves);
  auto link = accept_link(1, stays);
  make_ready();
  const std::uint64_t channel = text_channel();
  auto sent = node_->submit_post(server_, channel, message("sealed twice"));
  ASSERT_TRUE(sent);
  // Computed before the removal, because the credential it is derived from is replaced by it.
  const Bytes32 old_verifier =
      mailbox_verifier(*policy().channel_record(channel)->credential).value();

  // Someone loses access before the copy went out: the channel moves to its next epoch.
  ASSERT_TRUE(node_->change_server(
      server_, PolicyAction{PolicyAction::RemoveMember{leaves.public_key(), false}}));
  const ChannelCredential& keys = *policy().channel_record(channel)->credential;
  const Bytes32 access = box_access_key(keys).value();
  // A guard for the test itself: if the keys had not changed, the checks below would pass without
  // any resealing.
  ASSERT_NE(derive_mailbox_verifier(access), old_verifier);

  // The policy change made the status afresh, so the new boxes have to be registered before the
  // copy may go out.
  node_->mailbox_step();
  ASSERT_TRUE(mail_->answer(MailJobKind::Manage, kOk));
  node_->mailbox_step();
  MailJob* resend = mail_->find(MailJobKind::ResendCopy);
  ASSERT_NE(resend, nullptr);
  const auto* post_copy = resend->request.as<MailRequest::PostCopy>();
  ASSERT_NE(post_copy, nullptr);
  EXPECT_EQ(post_copy->box_id, access);
  // Opening with the new keys shows that the envelope was really sealed again and not just
  // addressed to the new box. The id shows that the entry inside is still the one that was posted.
  auto opened = open_envelope(keys, post_copy->envelope);
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(Entry::id(opened->entry), *sent);
  auto stored = mail_copies_for(node_->store(), server_, {channel});
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 1u);
  // The stored copy is rewritten too, not only the job, so store and keys agree again before the
  // mailbox answers.
  EXPECT_EQ(stored->front().credential, derive_mailbox_verifier(access));

  ASSERT_TRUE(mail_->answer(MailJobKind::ResendCopy, kOk));
  node_->mailbox_step();
  EXPECT_EQ(count_mail_copies(node_->store(), server_).value(), 0u);
}

TEST_F(MailboxStepTest, ForgettingAnOwnedServerAsksTheMailboxToDropItsBoxes) {
  struct Case {
    const char* name;
    MailOutcome outcome;
    std::vector<std::string> notices;
  };
  // Both kinds of error lead to the same notice, and a confirmed deletion shows none.
  const std::vector<Case> cases = {
      {"confirmed", kOk, {}},
      {"unreachable", kUnreachable, {std::string(kMailboxDeletionNotConfirmed)}},
      {"rejected", Error{"The mailbox rejected the request"},
       {std::string(kMailboxDeletionNotConfirmed)}},
  };
  start_owner();
  for (const Case& c : cases) {
    auto server = node_->create_server_with_new_key(c.name, 1);
    ASSERT_TRUE(server);
    // Read before the server is forgotten, as the expected counter is worked out from it.
    const std::uint64_t revision = node_->servers().at(*server).policy.policy.revision;
    // Clears jobs left by the steps of earlier cases, so that the job found next comes from this
    // call to forget_server. Forgetting succeeds before the mailbox has answered; the outcome
    // decides only which notice follows.
    mail_->jobs.clear();
    ASSERT_TRUE(node_->forget_server(*server));
    MailJob* job = mail_->find(MailJobKind::DeleteBox);
    ASSERT_NE(job, nullptr) << c.name;
    // A DeleteBox job carries the same request as a registration, but with an empty list of boxes.
    // Its counter is one above the policy's revision, so it is higher than that of a registration
    // made for that revision.
    const auto* request = job->request.as<MailRequest::Manage>();
    ASSERT_NE(request, nullptr) << c.name;
    EXPECT_TRUE(request->boxes.empty()) << c.name;
    EXPECT_EQ(request->counter, revision + 1) << c.name;
    ASSERT_TRUE(mail_->answer(MailJobKind::DeleteBox, c.outcome));
    node_->mailbox_step();
    EXPECT_EQ(notices(), c.notices) << c.name;
  }
}

TEST_F(MailboxStepTest, EntriesOfANewerRevisionWaitForIt) {
  const PeerDevice owner(0x61);
  start_member_of(owner);
  // A copy from before the owner's change, used to pick the channel. The entries below are signed
  // under the newer policy, which this member does not hold yet.
  const SignedPolicy older = owner_policy_;
  const std::uint64_t channel = [&] {
    for (const ChannelRecord& record : older.channels) {
      if (record.credential) return record.channel.id;
    }
    return std::uint64_t{0};
  }();
  const SignedPolicy newer =
      owner_applies(owner, PolicyAction{PolicyAction::EditServer{"Newer", 3}});

  std::vector<Entry> entries;
  for (int i = 0; i < 30; ++i) {
    entries.push_back(Entry::sign(owner.key, newer.policy, channel,
                                  message("parked " + std::to_string(i)), clock_, random_));
    ASSERT_TRUE(node_->accept_mailbox_entry(entries.back(), std::nullopt));
  }
  // Offering a parked entry again is accepted but does not park it twice: the count stays at 30.
  ASSERT_TRUE(node_->accept_mailbox_entry(entries.front(), std::nullopt));
  EXPECT_EQ(count_awaiting(node_->store(), server_).value(), 30u);
  EXPECT_FALSE(post(node_->store(), server_, Entry::id(entries.front())).value());

  // The newer policy arrives; the parked entries come in 24 at a time.
  ASSERT_TRUE(node_->apply_owner_policy(channel_grants_for(newer, node_->device_public_key())));
  // The first step takes 24 of the 30 and leaves 6, which the second step takes. Before the newer
  // policy was applied, none of them was in the log.
  node_->mailbox_step();
  EXPECT_EQ(count_awaiting(node_->store(), server_).value(), 6u);
  node_->mailbox_step();
  EXPECT_EQ(count_awaiting(node_->store(), server_).value(), 0u);
  for (const Entry& entry : entries) {
    EXPECT_TRUE(post(node_->store(), server_, Entry::id(entry)).value());
  }
  // An entry already in the log is not parked again.
  ASSERT_TRUE(node_->accept_mailbox_entry(entries.back(), std::nullopt));
  EXPECT_EQ(count_awaiting(node_->store(), server_).value(), 0u);
}

TEST_F(MailboxStepTest, WithoutAStatusNothingGoesThroughTheMailbox) {
  const PeerDevice owner(0x62);
  start_member_of(owner);
  auto link = dial_link(1, owner, owner_policy_);
  std::uint64_t channel = 0;
  for (const ChannelRecord& record : policy().channels) {
    if (record.credential) channel = record.channel.id;
  }
  ASSERT_EQ(node_->channel_delivery_route(server_, channel), DeliveryRoute::Direct);

  // The server moves to a mailbox other than this device's.
  const SignedPolicy moved = owner_applies(
      owner, PolicyAction{PolicyAction::SetMailbox{std::string("https://127.0.0.1:2/mail")}});
  auto applied = node_->apply_owner_policy(channel_grants_for(moved, node_->device_public_key()));
  ASSERT_TRUE(applied) << applied.error().message;
  EXPECT_FALSE(node_->mailbox_tracks_server(server_));
  // The test closes no link, yet the route that was Direct is None now: without a status for the
  // server, the node offers no route at all. The queries below answer false or zero for such a
  // server.
  EXPECT_EQ(node_->channel_delivery_route(server_, channel), DeliveryRoute::None);
  EXPECT_FALSE(node_->mailbox_ready(server_, channel));
  EXPECT_EQ(node_->mailbox_full_channel_count(server_), 0u);

  const Entry entry = Entry::sign(node_->device_key(), policy().policy, channel,
                                  message("nowhere"), clock_, random_);
  // Handed straight to the sending call, because submit_post would have no route to send it by. A
  // refused entry must leave no pending mark and no job.
  EXPECT_EQ(node_->send_via_mailbox(server_, entry).error(), Error{std::string(kNoMailboxAccess)});
  EXPECT_FALSE(node_->mailbox_send_pending(Entry::id(entry)));
  EXPECT_EQ(mail_->count(MailJobKind::PostCopy), 0u);
}

TEST_F(MailboxStepTest, AChannelWithoutKeysIsNeverReady) {
  start_owner();
  make_ready();
  std::uint64_t voice = 0;
  for (const ChannelRecord& record : policy().channels) {
    // Any channel without a credential will do. The 0 that remains if there is none is caught by
    // the assertion that follows.
    if (!record.credential) voice = record.channel.id;
  }
  ASSERT_NE(voice, 0u);
  EXPECT_FALSE(node_->mailbox_ready(server_, voice));
  const Entry entry =
      Entry::sign(node_->device_key(), policy().policy, voice, message("no keys"), clock_, random_);
  // The server is registered and ready here, so the error names the missing key and not the
  // missing mailbox.
  EXPECT_EQ(node_->send_via_mailbox(server_, entry).error(), Error{"No channel key"});
  EXPECT_EQ(mail_->count(MailJobKind::PostCopy), 0u);
}

// A member's side of page fetches: envelopes the owner sealed, handed back as pages.
class MailboxPageTest : public MailboxStepTest {
 protected:
  void SetUp() override {
    start_member_of(owner_);
    channel_ = text_channel();
    keys_ = *owner_policy_.channel_record(channel_)->credential;
  }

  // Seals a new entry of the owner and keeps it as the last of entries_, where tests find it
  // again. A fetch must be out when this is called, because the envelope names its box by the
  // index in that fetch.
  MailResponse::PageEnvelope sealed(std::int64_t position, const std::string& text) {
    entries_.push_back(
        Entry::sign(owner_.key, owner_policy_.policy, channel_, message(text), clock_, random_));
    auto post = seal_channel_message(keys_, owner_policy_, entries_.back(), random_);
    EXPECT_TRUE(post) << post.error().message;
    return MailResponse::PageEnvelope{box_of(channel_), position, post ? post->envelope : Bytes{}};
  }

  // The index of the channel's box in the fetch that is out now.
  std::uint16_t box_of(std::uint64_t channel) {
    MailJob* job = mail_->find(MailJobKind::FetchPage);
    // The 0 returned here looks the same as a real first box, so a forgotten step shows up only as
    // an envelope in the wrong box or as a failing answer().
    if (!job) return 0;
    const auto& items = std::any_cast<const FetchPageHead&>(job->head).items;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i].channel == channel) return static_cast<std::uint16_t>(i);
    }
    return 0;
  }

  // Needs a fetch that is out. The step at the end takes in the page and may already submit the
  // next fetch, so the checks that follow see both effects.
  void answer(std::vector<MailResponse::PageEnvelope> envelopes) {
    MailResponse::Page page;
    page.period = 7;
    page.stamp = owner_policy_.policy.revision;
    page.envelopes = std::move(envelopes);
    ASSERT_TRUE(mail_->answer(MailJobKind::FetchPage, MailResponse(page)));
    node_->mailbox_step();
  }

  // The position is stored under a hash of the box's access key, so it belongs to the box of these
  // keys. Nothing stored yet reads as 0.
  std::uint64_t cursor() {
    const Bytes32 access = box_access_key(keys_).value();
    return node_->store()
        .get_setting<std::uint64_t>(setting_key::cursor(blake3_hash(access)))
        .value()
        .value_or(0);
  }

  // The cursor the fetch that is out now sends for the channel's box.
  std::int64_t requested_cursor() {
    MailJob* job = mail_->find(MailJobKind::FetchPage);
    // -1 cannot be mistaken for the cursor of a box that has not been read, which is 0.
    if (!job) return -1;
    return job->request.as<MailRequest::FetchPage>()->boxes.at(box_of(channel_)).cursor;
  }

  bool stored(const Entry& entry) {
    return has_log_entry(node_->store(), Entry::id(entry)).value();
  }

  const PeerDevice owner_{0x63};
  std::uint64_t channel_ = 0;
  ChannelCredential keys_;
  std::vector<Entry> entries_;
};

TEST_F(MailboxPageTest, AFullPageIsFollowedAtOnceAndAShortOneAfterThreeSeconds) {
  node_->mailbox_step();
  std::vector<MailResponse::PageEnvelope> full;
  // 48 envelopes make a full page. The second page runs from 49 to 95, which is 47, one fewer, and
  // so counts as short.
  for (int i = 1; i <= 48; ++i) full.push_back(sealed(i, "full " + std::to_string(i)));
  answer(full);
  EXPECT_EQ(cursor(), 48u);
  for (const Entry& entry : entries_) EXPECT_TRUE(stored(entry));
  EXPECT_EQ(requested_cursor(), 48);  // the next page is already asked for

  std::vector<MailResponse::PageEnvelope> short_page;
  for (int i = 49; i <= 95; ++i) short_page.push_back(sealed(i, "short " + std::to_string(i)));
  answer(short_page);
  EXPECT_EQ(cursor(), 95u);
  // The short page triggers no fetch of its own. The next goes out when the whole interval has
  // passed, not a millisecond sooner.
  EXPECT_EQ(mail_->count(MailJobKind::FetchPage), 0u);
  clock_.advance(kPageInterval - std::chrono::milliseconds(1));
  node_->mailbox_step();
  EXPECT_EQ(mail_->count(MailJobKind::FetchPage), 0u);
  clock_.advance(std::chrono::milliseconds(1));
  node_->mailbox_step();
  EXPECT_EQ(requested_cursor(), 95);
  EXPECT_EQ(node_->mailbox_status().at(server_).retention_days, 7u);
}

TEST_F(MailboxPageTest, EnvelopesThatDoNotOpenArePassedOverUnlessTheirKeysAreStillToCome) {
  node_->mailbox_step();
  answer({sealed(5, "five")});
  ASSERT_EQ(cursor(), 5u);
  clock_.advance(kPageInterval);
  node_->mailbox_step();

  // Not above the cursor: skipped, whatever it holds.
  const MailResponse::PageEnvelope again = sealed(5, "five again");
  // Copied now, because the next sealed() call makes another entry the last one.
  const Entry replayed = entries_.back();
  // Not an envelope of ours (of epoch 0, which our keys reach): passed over for good.
  Bytes noise(60, 0x5a);
  // The first four bytes give the epoch. Left at 0x5a they would read as an epoch far beyond our
  // keys, and the box would wait for those keys instead of passing the noise over.
  std::fill(noise.begin(), noise.begin() + 4, 0);
  MailResponse::PageEnvelope garbage{box_of(channel_), 6, noise};
  answer({again, garbage, sealed(7, "seven")});
  EXPECT_FALSE(stored(replayed));
  EXPECT_TRUE(stored(entries_.back()));
  // The cursor has moved from 5 past the unreadable 6 to 7, and the noise is no reason to ask the
  // owner for a newer policy.
  EXPECT_EQ(cursor(), 7u);
  EXPECT_EQ(node_->owner_refresh_due().count(server_), 0u);
  clock_.advance(kPageInterval);
  node_->mailbox_step();

  // Sealed for an epoch our keys do not reach yet: the box waits at its place for the owner's
  // fresher policy, and so does what follows it in the box.
  auto next = ChannelCredential::next_epoch(foreign_mailbox_key_.span(), keys_);
  ASSERT_TRUE(next);
  auto later = seal_envelope(*next, entries_.back(), SenderProof{}, random_);
  ASSERT_TRUE(later);
  answer({MailResponse::PageEnvelope{box_of(channel_), 8, later->envelope}, sealed(9, "nine")});
  // Moving on to 9 would lose the envelope at 8 for good, since anything not above the cursor is
  // skipped. So the cursor stays at 7 and "nine" is not stored, although our keys could open it.
  EXPECT_EQ(cursor(), 7u);
  EXPECT_FALSE(stored(entries_.back()));
  EXPECT_EQ(node_->owner_refresh_due().count(server_), 1u);
}

TEST_F(MailboxPageTest, EntriesFromAPageArePassedOnToMembersOnlineOnce) {
  auto link = dial_link(1, owner_, owner_policy_);
  node_->mailbox_step();
  ASSERT_EQ(mail_->count(MailJobKind::FetchPage), 1u);
  const MailResponse::PageEnvelope first = sealed(1, "relayed");
  const Entry entry = entries_.back();
  // The same entry sealed again further on in the box, as a resent copy would be.
  auto again = seal_channel_message(keys_, owner_policy_, entry, random_);
  ASSERT_TRUE(again);
  // The result is dropped on purpose: the call clears what the link has recorded so far, so the
  // count below covers this page alone.
  link->sent();
  answer({first, MailResponse::PageEnvelope{box_of(channel_), 2, again->envelope}});
  EXPECT_TRUE(stored(entry));
  // The repeat is not passed on again, but the cursor still moves past it.
  EXPECT_EQ(cursor(), 2u);
  const auto relayed = link->sent_of<ControlPacket::ChannelPacket>();
  ASSERT_EQ(relayed.size(), 1u);
  EXPECT_EQ(Entry::id(relayed[0].entry), Entry::id(entry));
}

TEST_F(MailboxPageTest, TheOwnerIsAskedForItsPolicyOnceALinkIsUp) {
  node_->retry_mailbox_now(server_);
  node_->mailbox_step();
  EXPECT_EQ(node_->owner_refresh_due().count(server_), 1u);  // no link yet

  auto link = dial_link(1, owner_, owner_policy_);  // the node's step asks at once
  EXPECT_EQ(node_->owner_refresh_due().count(server_), 0u);
  // The request is the member's own policy sent to the owner, whose revision shows how far the
  // member has got. The last test plays the owner's side of this exchange.
  const auto asked = link->sent_of<ControlPacket::Policy>();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].policy.policy.revision, policy().policy.revision);
}

TEST_F(MailboxStepTest, TheOwnerAnswersAnOlderPolicyWithItsCurrentOne) {
  start_owner();
  const PeerDevice member(0x54);
  admit(member);
  auto link = accept_link(1, member);
  // Made before the change, so it carries the revision the member would still hold.
  const SignedPolicy older = channel_grants_for(policy(), member.public_key());
  ASSERT_TRUE(node_->change_server(server_, PolicyAction{PolicyAction::EditServer{"Moved on", 4}}));
  // Clears what the change itself may have sent, so that the one policy counted below is the
  // answer to the member's packet.
  link->sent();
  receive(1, ControlPacket::Policy{older});
  node_->step();
  const auto answers = link->sent_of<ControlPacket::Policy>();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].policy.policy.revision, policy().policy.revision);
}

}  // namespace
}  // namespace qv::test
