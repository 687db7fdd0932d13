// The mailbox client against the test mailbox service over HTTPS on 127.0.0.1, and the
// envelope work of a page.
//
//   BM_BareCurlPost      the baseline: one libcurl handle POSTing a sealed post to the service
//   BM_OneLane           the same posts through the client, all on one lane, up to its 32 jobs
//                        queued: time per request, so its ratio is the baseline's rate over ours
//   BM_FourLanes         the same spread over the four lanes
//   BM_PostRoundTrip     one post submitted and its result taken, one at a time; median and p99,
//                        also as ratios to the baseline's
//   BM_BareAead          XChaCha20-Poly1305 over an envelope body, the crypto baseline
//   BM_SealMessage       sealing a channel message: the sender's proof and the envelope
//   BM_OpenEnvelope      opening one: key derivations, the AEAD and the entry's signature
//
// The network figures print as ratios to BM_BareCurlPost at the end; the envelope ones carry
// "vs_aead", their time over the bare AEAD's of the same run.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "baseline_reporter.h"
#include "crypto/aead.h"
#include "encoding/codec.h"
#include "mail/envelope.h"
#include "mail/https_mail_agent.h"
#include "mail/mail_client.h"
#include "mail/mail_exchange.h"
#include "mail/management_token.h"
#include "support/sample_mail_server.h"
#include "support/test_mailbox.h"
#include "support/test_tls.h"

namespace qv {
namespace {

using Clock = std::chrono::steady_clock;

// One service, one registered box and one sealed post for the whole run.
struct Setup {
  Setup() {
    mailbox.set_box_quota(std::numeric_limits<std::size_t>::max());
    MailJob manage;
    manage.kind = MailJobKind::Manage;
    manage.base_url = mailbox.base_url();
    manage.request = *management_token(server.owner, server.newer, mailbox.base_url());
    MailClient client(agents());
    (void)client.submit(std::move(manage));
    while (!client.take_result()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    post = *seal_channel_message(server.keys(), server.newer,
                                 server.message_by(server.alice, "see you at eight"),
                                 server.random);
  }

  MailAgentMaker agents() const {
    return https_mail_agents(MailClientOptions{.trust_anchor_pem = tls.ca_pem()});
  }

  MailJob job(MailJobKind kind) const {
    MailJob job;
    job.kind = kind;
    job.base_url = mailbox.base_url();
    job.request = post;
    return job;
  }

  test::SampleMailServer server;
  test::TestTls tls = test::TestTls::make();
  test::TestMailbox mailbox{server.clock, tls};
  MailRequest::PostCopy post;
};

Setup& setup() {
  static Setup instance;
  return instance;
}

double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(values.size() * share))];
}

double curl_median_us = 0;
double curl_p99_us = 0;
double aead_ns = 0;

void BM_BareCurlPost(benchmark::State& state) {
  Setup& s = setup();
  CURL* easy = curl_easy_init();
  const std::string url = mail_request_url(s.mailbox.base_url()).value();
  const Bytes body = to_bytes(MailRequest(s.post));
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/octet-stream");
  headers = curl_slist_append(headers, "Expect:");
  curl_blob anchor{const_cast<char*>(s.tls.ca_pem().data()), s.tls.ca_pem().size(), CURL_BLOB_COPY};
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &anchor);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  Bytes reply;
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION,
                   +[](char* data, std::size_t size, std::size_t count, void* user) {
                     auto& out = *static_cast<Bytes*>(user);
                     out.insert(out.end(), data, data + size * count);
                     return size * count;
                   });
  std::vector<double> micros;
  for (auto _ : state) {
    reply.clear();
    const auto started = Clock::now();
    if (curl_easy_perform(easy) != CURLE_OK) state.SkipWithError("the POST failed");
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
  }
  curl_easy_cleanup(easy);
  curl_slist_free_all(headers);
  curl_median_us = percentile(micros, 0.5);
  curl_p99_us = percentile(micros, 0.99);
  state.counters["median_us"] = curl_median_us;
  state.counters["p99_us"] = curl_p99_us;
  state.counters["requests/s"] = benchmark::Counter(static_cast<double>(micros.size()),
                                                    benchmark::Counter::kIsRate);
}

// Keeps every lane of `kinds` as full as it takes; one iteration is one request answered.
void run_lanes(benchmark::State& state, std::initializer_list<MailJobKind> kinds) {
  Setup& s = setup();
  MailClient client(s.agents());
  std::size_t outstanding = 0;
  std::size_t next = 0;
  const std::vector<MailJobKind> cycle(kinds);
  auto take_one = [&] {
    while (true) {
      if (auto result = client.take_result()) {
        if (!std::holds_alternative<MailResponse>(result->outcome)) {
          state.SkipWithError(std::string(mail_outcome_text(result->outcome)).c_str());
        }
        --outstanding;
        return;
      }
      std::this_thread::yield();
    }
  };
  for (auto _ : state) {
    // Fill the lanes, then wait for one answer.
    while (client.submit(s.job(cycle[next % cycle.size()]))) {
      ++outstanding;
      ++next;
    }
    take_one();
  }
  // The timed loop is over; what is still queued only has to be taken before the client goes.
  while (outstanding > 0) take_one();
  state.counters["requests/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}

void BM_OneLane(benchmark::State& state) { run_lanes(state, {MailJobKind::PostCopy}); }

void BM_FourLanes(benchmark::State& state) {
  run_lanes(state, {MailJobKind::PostCopy, MailJobKind::ResendCopy, MailJobKind::FetchPage,
                    MailJobKind::PostSignal});
}

void BM_PostRoundTrip(benchmark::State& state) {
  Setup& s = setup();
  MailClient client(s.agents());
  std::vector<double> micros;
  for (auto _ : state) {
    const auto started = Clock::now();
    if (!client.submit(s.job(MailJobKind::PostCopy))) state.SkipWithError("refused");
    std::optional<MailResult> result;
    while (!(result = client.take_result())) std::this_thread::yield();
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
  }
  const double median = percentile(micros, 0.5);
  const double p99 = percentile(micros, 0.99);
  state.counters["median_us"] = median;
  state.counters["p99_us"] = p99;
  if (curl_median_us > 0) state.counters["median_vs_curl"] = median / curl_median_us;
  if (curl_p99_us > 0) state.counters["p99_vs_curl"] = p99 / curl_p99_us;
}

void set_vs_aead(benchmark::State& state, Clock::duration elapsed) {
  const double ns = std::chrono::duration<double, std::nano>(elapsed).count() /
                    static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  if (aead_ns > 0) state.counters["vs_aead"] = ns / aead_ns;
}

void BM_BareAead(benchmark::State& state) {
  Setup& s = setup();
  const Bytes body(s.post.envelope.size() - kMinEnvelopeBytes, 0x33);
  const Bytes32 key{};
  const Bytes24 nonce{};
  const auto started = Clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(aead_seal(key, nonce, s.post.box_id, body));
  }
  aead_ns = std::chrono::duration<double, std::nano>(Clock::now() - started).count() /
            static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

void BM_SealMessage(benchmark::State& state) {
  Setup& s = setup();
  const Entry entry = s.server.message_by(s.server.alice, "see you at eight");
  const auto started = Clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        seal_channel_message(s.server.keys(), s.server.newer, entry, s.server.random));
  }
  set_vs_aead(state, Clock::now() - started);
}

void BM_OpenEnvelope(benchmark::State& state) {
  Setup& s = setup();
  const auto started = Clock::now();
  for (auto _ : state) {
    auto opened = open_envelope(s.server.keys(), s.post.envelope);
    if (!opened) state.SkipWithError(opened.error().message.c_str());
    benchmark::DoNotOptimize(opened);
  }
  set_vs_aead(state, Clock::now() - started);
}

BENCHMARK(BM_BareCurlPost)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_OneLane)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FourLanes)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PostRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BareAead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SealMessage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenEnvelope)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qv

int main(int argc, char** argv) {
  return qv::bench::run_with_baseline(argc, argv, "BM_BareCurlPost/real_time");
}
