#include "mail/mail_client.h"

#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mail/https_mail_agent.h"
#include "platform/thread_name.h"
#include "support/manual_clock.h"
#include "support/test_mailbox.h"
#include "support/test_tls.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::ScriptedReply;

constexpr auto kDeadline = 20s;
constexpr auto kStall = 120s;  // longer than any test here runs

std::string error_of(const Status& status) {
  return status ? std::string() : status.error().message;
}

Bytes32 filled(std::uint8_t value) {
  Bytes32 out;
  out.fill(value);
  return out;
}

MailRequest request_for(MailJobKind kind) {
  switch (kind) {
    case MailJobKind::PostCopy:
    case MailJobKind::ResendCopy: return MailRequest::PostCopy{filled(1), Bytes(100, 1)};
    case MailJobKind::FetchSignals: return MailRequest::FetchSignals{filled(4), 0};
    case MailJobKind::PostSignal: return MailRequest::PostSignal{filled(4), Bytes(200, 1)};
    default: return MailRequest::FetchPage{{{filled(1), 0}}};
  }
}

// Waits for `predicate` with a deadline, looking every millisecond.
template <class Predicate>
bool eventually(Predicate predicate) {
  const auto until = std::chrono::steady_clock::now() + kDeadline;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

std::vector<MailResult> take_results(MailClient& client, std::size_t count) {
  std::vector<MailResult> results;
  eventually([&] {
    while (auto result = client.take_result()) results.push_back(std::move(*result));
    return results.size() >= count;
  });
  return results;
}

// Wraps a lane's real agent to see on which thread it was made and whether it is still alive.
class WatchedAgent final : public MailAgent {
 public:
  WatchedAgent(std::unique_ptr<MailAgent> inner, std::atomic<int>& alive)
      : inner_(std::move(inner)), alive_(alive) {
    ++alive_;
  }
  ~WatchedAgent() override { --alive_; }
  Result<MailHttpReply> post(const std::string& url, ByteSpan body) override {
    return inner_->post(url, body);
  }
  void interrupt() override { inner_->interrupt(); }

 private:
  std::unique_ptr<MailAgent> inner_;
  std::atomic<int>& alive_;
};

class MailClientTest : public testing::Test {
 protected:
  MailJob job(MailJobKind kind, std::any head = {}, std::uint64_t tail = 0) {
    MailJob job;
    job.kind = kind;
    job.head = std::move(head);
    job.base_url = mailbox.base_url();
    job.request = request_for(kind);
    job.tail = tail;
    return job;
  }

  void stall_next(int requests) {
    for (int i = 0; i < requests; ++i) mailbox.script(ScriptedReply{.delay = kStall});
  }

  MailAgentMaker agents() {
    return https_mail_agents(MailClientOptions{.trust_anchor_pem = tls.ca_pem()});
  }

  // Agents that report the name of the thread they are made on and count themselves.
  MailAgentMaker watched_agents() {
    return [this, make = agents()]() -> Result<std::unique_ptr<MailAgent>> {
      {
        std::lock_guard lock(names_mutex);
        thread_names.insert(current_thread_name());
      }
      QV_TRY(std::unique_ptr<MailAgent> inner, make());
      return std::unique_ptr<MailAgent>(std::make_unique<WatchedAgent>(std::move(inner), alive));
    };
  }

  ManualClock clock{1'700'000'000'000};
  test::TestTls tls = test::TestTls::make();
  test::TestMailbox mailbox{clock, tls};
  std::mutex names_mutex;
  std::set<std::string> thread_names;
  std::atomic<int> alive{0};
};

TEST_F(MailClientTest, AStalledLaneRefusesJobsPastItsCapacityAndDropsThem) {
  stall_next(4);
  auto token = std::make_shared<int>(0);
  auto client = std::make_unique<MailClient>(agents());
  // Known and unknown kinds all go to the mail lane, whose first job is stuck at the service.
  const MailJobKind mail_kinds[] = {MailJobKind::Manage, MailJobKind::DeleteBox,
                                    MailJobKind::FetchPage, MailJobKind{99}};
  for (int i = 0; i < 32; ++i) {
    ASSERT_TRUE(client->submit(job(mail_kinds[i % 4], token))) << "job " << i + 1;
  }
  for (const MailJobKind kind : mail_kinds) {
    EXPECT_EQ(error_of(client->submit(job(kind, token))), "Mailbox busy. Try again shortly");
  }
  // A refused job is gone with its head; the 32 accepted ones hold theirs.
  EXPECT_EQ(token.use_count(), 33);

  // The other lanes take jobs of their own all the same.
  EXPECT_TRUE(client->submit(job(MailJobKind::PostCopy, token)));
  EXPECT_TRUE(client->submit(job(MailJobKind::ResendCopy, token)));
  for (int i = 0; i < 64; ++i) {
    const MailJobKind kind = i % 2 ? MailJobKind::PostSignal : MailJobKind::FetchSignals;
    ASSERT_TRUE(client->submit(job(kind, token))) << "connection job " << i + 1;
  }
  EXPECT_EQ(error_of(client->submit(job(MailJobKind::FetchSignals))),
            "Mailbox busy. Try again shortly");
  ASSERT_TRUE(mailbox.wait_for_in_flight(4, kDeadline));

  // Dropping the client ends the stalled exchanges instead of waiting for the service.
  const auto dropping = std::chrono::steady_clock::now();
  client.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - dropping, kStall / 4);
  EXPECT_EQ(token.use_count(), 1);
}

TEST_F(MailClientTest, ALaneRunsOneExchangeAtATimeAndHandsEachJobBack) {
  for (int i = 0; i < 3; ++i) mailbox.script(ScriptedReply{.delay = 100ms});
  MailClient client(agents());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(client.submit(job(MailJobKind::FetchSignals, std::string("poll ") + char('0' + i),
                                  static_cast<std::uint64_t>(10 + i))));
  }
  const std::vector<MailResult> results = take_results(client, 3);
  ASSERT_EQ(results.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const MailResult& result = results[i];
    EXPECT_EQ(result.kind, MailJobKind::FetchSignals);
    EXPECT_EQ(std::any_cast<std::string>(result.head), std::string("poll ") + char('0' + i));
    EXPECT_EQ(result.tail, static_cast<std::uint64_t>(10 + i));
    EXPECT_EQ(result.base_url, mailbox.base_url());
    EXPECT_EQ(std::get<MailResponse>(result.outcome), MailResponse(MailResponse::Signals{}));
  }
  EXPECT_EQ(mailbox.max_in_flight(), 1u);

  // Each lane has its own exchange: one stuck post holds up nobody else.
  stall_next(4);
  for (const MailJobKind kind : {MailJobKind::FetchPage, MailJobKind::ResendCopy,
                                 MailJobKind::PostCopy, MailJobKind::PostSignal}) {
    ASSERT_TRUE(client.submit(job(kind)));
  }
  EXPECT_TRUE(mailbox.wait_for_in_flight(4, kDeadline));
}

TEST_F(MailClientTest, ALaneWithoutAnAgentRefusesEveryJob) {
  MailClient client([]() -> Result<std::unique_ptr<MailAgent>> { return fail("no network here"); });
  auto token = std::make_shared<int>(0);
  // The lane starts on the first job and ends as soon as it finds no agent, dropping what it
  // had accepted; from then on it refuses everything.
  ASSERT_TRUE(client.submit(job(MailJobKind::FetchPage, token)));
  ASSERT_TRUE(eventually([&] { return token.use_count() == 1; }));
  for (const MailJobKind kind : {MailJobKind::Manage, MailJobKind::FetchPage}) {
    EXPECT_EQ(error_of(client.submit(job(kind, token))), "Mailbox busy. Try again shortly");
  }
  EXPECT_EQ(token.use_count(), 1);
  EXPECT_FALSE(client.take_result());
}

TEST_F(MailClientTest, LanesAreNamedThreadsThatEndWithTheClient) {
  auto client = std::make_unique<MailClient>(watched_agents());
  for (const MailJobKind kind : {MailJobKind::FetchPage, MailJobKind::ResendCopy,
                                 MailJobKind::PostCopy, MailJobKind::FetchSignals}) {
    ASSERT_TRUE(client->submit(job(kind)));
  }
  EXPECT_EQ(take_results(*client, 4).size(), 4u);
  {
    std::lock_guard lock(names_mutex);
    // The system keeps 15 bytes of a name.
    EXPECT_EQ(thread_names, (std::set<std::string>{"quorveline-mail", "quorveline-outb",
                                                   "quorveline-send", "quorveline-conn"}));
  }
  EXPECT_EQ(alive.load(), 4);

  stall_next(1);
  ASSERT_TRUE(client->submit(job(MailJobKind::FetchPage)));
  ASSERT_TRUE(mailbox.wait_for_in_flight(1, kDeadline));
  client.reset();
  // Every lane's thread has been joined, and with it every agent is gone.
  EXPECT_EQ(alive.load(), 0);
}

}  // namespace
}  // namespace qv
