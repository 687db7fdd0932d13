// Joining a server on loopback: from join_with_invite until the joiner holds the owner's
// verified policy, each join a fresh profile against the same owner.
//
//   BM_JoinHandshake  join_with_invite until the joiner's node has the link (the QUIC
//                     handshake with the first frame); the baseline
//   BM_Join           join_with_invite until the joiner holds the verified policy
//
//   BM_MailboxJoin    the same with an invitation that carries only the rendezvous key, so the
//                     join goes through a test mailbox's signals; its counter vs_direct is its
//                     median over BM_Join's median of the same run, and work_vs_direct the
//                     same for the work alone (below)
//   BM_BareOpen       a sealed-box open and one signature check, the floor of opening a signal
//   BM_OpenIntroduction  open_introduction of a received signal; vs_bare is its time over
//                     BM_BareOpen's
//
// The joins run 20 each and report each join's wall time as the iteration time, with the median
// as a counter. Each join's time is also cut in two: the work, the time the two nodes' steps
// spend beyond what a step of two idle nodes costs (sealing, opening, admitting, storing), and
// the waits, the rest of the wall time, in which neither node has anything to do: through the
// mailbox, the poll periods and the service's round trips, which run on the lanes' threads;
// directly, the handshake's round trips. The idle cost is the median of a few hundred steps of
// both nodes taken just before each join. work_median_ms and wait_median_ms are the medians. BM_Join also shows the median time until its link was up and that time's share
// of the median join; the reporter's ratio BM_Join / BM_JoinHandshake says the same across the
// two runs. Profile creation is outside the timed part.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "baseline_reporter.h"
#include "model/invite.h"
#include "model/signed_bytes.h"
#include "node/introductions.h"
#include "support/test_device.h"
#include "support/test_mailbox.h"
#include "support/test_tls.h"

namespace qv {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kJoins = 20;

struct Owner {
  std::unique_ptr<test::TestDevice> device;
  std::uint64_t server = 0;
  std::string code;
};

struct Mailbox {
  test::TestTls tls = test::TestTls::make();
  test::TestMailbox service{system_clock(), tls};
  test::TestDeviceOptions options() const {
    test::TestDeviceOptions o;
    o.mailbox_base_url = service.base_url();
    o.mailbox_ca_pem = tls.ca_pem();
    return o;
  }
};

Mailbox& mailbox() {
  static Mailbox* made = new Mailbox;
  return *made;
}

Owner make_owner(test::TestDeviceOptions options, bool rendezvous_only) {
  Owner o;
  o.device = std::move(*test::TestDevice::open(std::move(options)));
  o.server = o.device->create_server("Bench");
  (void)o.device->node().create_invite(o.server, 100, 1);
  o.code = o.device->node().last_created_invite()->code;
  if (rendezvous_only) {
    auto invite = parse_invite(o.code, system_clock());
    invite->addresses.clear();
    o.code = encode_invite(*invite);
  }
  return o;
}

Owner& mailbox_owner() {
  static Owner* made = new Owner(make_owner(mailbox().options(), true));
  return *made;
}

double direct_join_median_ms = 0;
double bare_open_ns = 0;

Owner& owner() {
  static Owner* made = [] {
    auto* o = new Owner;
    o->device = std::move(*test::TestDevice::open());
    o->server = o->device->create_server("Bench");
    (void)o->device->node().create_invite(o->server, 100, 1);
    o->code = o->device->node().last_created_invite()->code;
    return o;
  }();
  return *made;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

double direct_work_median_ms = 0;

// What a step of both devices costs while neither has anything to do.
SteadyClock::duration idle_step(Owner& o, test::TestDevice& joiner) {
  std::vector<SteadyClock::duration> steps;
  for (int i = 0; i < 300; ++i) {
    const auto before = SteadyClock::now();
    o.device->step();
    joiner.step();
    steps.push_back(SteadyClock::now() - before);
  }
  std::sort(steps.begin(), steps.end());
  return steps[steps.size() / 2];
}

// Ticks both devices until `done`; the ticks are what the worker would do, without its sleep.
// `linked` gets the instant the joiner's node first held the link, `work` the time the steps
// spent beyond `idle` each.
template <typename Done>
bool tick_until(Owner& o, test::TestDevice& joiner, Done done, SteadyClock::duration idle,
                SteadyClock::time_point& linked, SteadyClock::duration& work) {
  const auto end = SteadyClock::now() + std::chrono::seconds(30);
  linked = {};
  work = {};
  while (!done()) {
    const auto before = SteadyClock::now();
    o.device->step();
    joiner.step();
    work += std::max(SteadyClock::duration{}, SteadyClock::now() - before - idle);
    if (linked == SteadyClock::time_point{} && !joiner.node().links().empty()) {
      linked = SteadyClock::now();
    }
    if (SteadyClock::now() > end) return false;
    std::this_thread::yield();
  }
  if (linked == SteadyClock::time_point{}) linked = SteadyClock::now();
  return true;
}

void run_joins(benchmark::State& state, bool until_policy, bool through_mailbox = false) {
  Owner& o = through_mailbox ? mailbox_owner() : owner();
  std::vector<double> times;
  std::vector<double> handshakes;
  std::vector<double> works;
  std::vector<double> waits;
  for (auto _ : state) {
    auto opened = through_mailbox ? test::TestDevice::open(mailbox().options())
                                  : test::TestDevice::open();
    if (!opened) {
      state.SkipWithError(opened.error().message.c_str());
      return;
    }
    test::TestDevice& joiner = **opened;
    const SteadyClock::duration idle = idle_step(o, joiner);
    const auto start = SteadyClock::now();
    if (!joiner.node().join_with_invite(o.code)) {
      state.SkipWithError("join refused");
      return;
    }
    SteadyClock::time_point linked;
    SteadyClock::duration work{};
    const bool done = tick_until(
        o, joiner,
        [&] {
          return until_policy ? joiner.node().servers().count(o.server) != 0
                              : !joiner.node().links().empty();
        },
        idle, linked, work);
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    if (!done) {
      state.SkipWithError("join did not complete");
      return;
    }
    state.SetIterationTime(seconds);
    times.push_back(seconds * 1e3);
    const double work_ms = std::chrono::duration<double, std::milli>(work).count();
    works.push_back(work_ms);
    waits.push_back(seconds * 1e3 - work_ms);
    handshakes.push_back(std::chrono::duration<double, std::milli>(linked - start).count());
    // The owner forgets the joiner again, so every join admits a new member of the same size.
    for (int i = 0; i < 5; ++i) o.device->step();
    if (o.device->node().servers().at(o.server).is_member(joiner.key())) {
      (void)o.device->node().change_server(
          o.server, PolicyAction{PolicyAction::RemoveMember{joiner.key(), false}});
    }
    opened->reset();
    for (int i = 0; i < 5; ++i) o.device->step();
  }
  state.counters["median_ms"] = median(times);
  state.counters["work_median_ms"] = median(works);
  state.counters["wait_median_ms"] = median(waits);
  if (through_mailbox) {
    if (direct_join_median_ms > 0) {
      state.counters["vs_direct"] = median(times) / direct_join_median_ms;
    }
    if (direct_work_median_ms > 0) {
      state.counters["work_vs_direct"] = median(works) / direct_work_median_ms;
    }
    return;
  }
  if (until_policy) {
    direct_join_median_ms = median(times);
    direct_work_median_ms = median(works);
    state.counters["handshake_median_ms"] = median(handshakes);
    state.counters["handshake_share"] = median(handshakes) / median(times);
  }
}

void BM_JoinHandshake(benchmark::State& state) { run_joins(state, false); }
void BM_Join(benchmark::State& state) { run_joins(state, true); }
void BM_MailboxJoin(benchmark::State& state) { run_joins(state, true, true); }

Bytes32 filled(std::uint8_t b) {
  Bytes32 out{};
  out.fill(b);
  return out;
}

struct Signal {
  SigningKey sender = SigningKey::from_seed(filled(1));
  SigningKey receiver = SigningKey::from_seed(filled(2));
  X25519KeyPair box = X25519KeyPair::from_secret(filled(3));
  Introduction introduction;
  Bytes sealed;
  SignedIntroduction signed_form;

  Signal() {
    introduction.server = 7;
    introduction.attempt = 9;
    introduction.sender = sender.public_key();
    introduction.recipient = receiver.public_key();
    introduction.time = 1'700'000'000'000;
    introduction.ticket = filled(4);
    introduction.body = IntroductionBody::Answer{std::string(400, 'a')};
    signed_form = Introduction::sign(kLabelIntroduction, introduction, sender);
    sealed = *seal_introduction(introduction, sender, box.public_key().bytes);
  }
};

void BM_BareOpen(benchmark::State& state) {
  Signal s;
  const Bytes signed_bytes = Introduction::signed_bytes(kLabelIntroduction, s.introduction);
  const auto start = SteadyClock::now();
  for (auto _ : state) {
    auto opened = open_box(s.box, s.sealed);
    benchmark::DoNotOptimize(opened);
    benchmark::DoNotOptimize(
        verify_record_signature(s.sender.public_key(), signed_bytes, s.signed_form.signature));
  }
  bare_open_ns = std::chrono::duration<double, std::nano>(SteadyClock::now() - start).count() /
                 static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
  state.counters["per_second"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}

void BM_OpenIntroduction(benchmark::State& state) {
  Signal s;
  const auto start = SteadyClock::now();
  for (auto _ : state) {
    ReplayRing ring;  // a fresh ring: every open is a first
    benchmark::DoNotOptimize(
        open_introduction(ring, s.receiver.public_key(), s.box, s.sealed, 1'700'000'000'000));
  }
  const double ns = std::chrono::duration<double, std::nano>(SteadyClock::now() - start).count() /
                    static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
  if (bare_open_ns > 0) state.counters["vs_bare"] = ns / bare_open_ns;
  state.counters["per_second"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}

BENCHMARK(BM_JoinHandshake)->Iterations(kJoins)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Join)->Iterations(kJoins)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MailboxJoin)->Iterations(kJoins)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareOpen)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenIntroduction)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qv

int main(int argc, char** argv) {
  return qv::bench::run_with_baseline(argc, argv,
                                      "BM_JoinHandshake/iterations:20/manual_time");
}
