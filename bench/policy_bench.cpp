// Signing and checking a server's state at the limits: 128 members, 128 text channels with
// mailbox keys, 512 bans. finalize signs the policy, every channel record and every sender set;
// verify of a member's copy checks the same signatures and rebuilds each sender tree. Both are
// set against bare Ed25519 calls over the very same messages, so the ratio is what everything
// else (validation, key trees, sender trees, encoding) costs on top of the signatures.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "baseline_reporter.h"
#include "crypto/ed25519.h"
#include "model/sender_set.h"
#include "model/signed_bytes.h"
#include "model/signed_policy.h"

namespace {

using namespace qv;

Bytes32 filled(std::uint8_t value) {
  Bytes32 out;
  out.fill(value);
  return out;
}

// The fixture that all four benchmarks share. It is built once and only read through const
// references afterwards, so no run changes the input of the next.
struct Server {
  SigningKey owner = SigningKey::from_seed(filled(0x01));
  Bytes32 mailbox_key = filled(0x42);
  PublicKey member;
  Policy next_policy;  // the revision after `previous`, unchanged otherwise: keys are kept
  std::vector<Channel> channels;
  SignedPolicy previous;
  SignedPolicy member_copy;
  std::vector<Bytes> signed_messages;                  // what finalize signs
  std::vector<std::pair<Bytes, Signature>> verified;  // what verify checks
};

// Fills a policy to the limits, finalizes it once as revision 1, and derives the rest from that
// result: the next policy, one member's copy and the two message lists. All keys come from fixed
// seeds, so members, bans and the owner are the same in every run.
Server make_server() {
  Server s;
  Policy p;
  p.server_id = 0x51E7;
  p.owner = s.owner.public_key();
  p.revision = 1;
  p.name = "Limits";
  p.mailbox_url = "https://mail.example.org";
  p.roles[0] = Role{0, "Everyone", 0, 0x3FF};
  // Ids 1 to 47, which with role 0 makes 48 roles. The members and channel overrides below pick
  // theirs with 1 + i % 47, so they always name an existing role: i = 46 gives 47, i = 47 wraps to
  // 1.
  for (std::uint64_t id = 1; id < 48; ++id) p.roles[id] = Role{id, "Role " + std::to_string(id), 1, 0x400};
  for (int i = 0; i < 128; ++i) {
    Bytes32 seed = filled(0x60);
    seed[0] = static_cast<std::uint8_t>(i);
    const PublicKey key = i == 0 ? s.owner.public_key() : SigningKey::from_seed(seed).public_key();
    Member m;
    m.profile = Profile{"Member " + std::to_string(i), static_cast<std::uint8_t>(i % 12), "Hello there"};
    if (i != 0) m.roles = {static_cast<std::uint64_t>(1 + i % 47)};
    p.members[key] = std::move(m);
    // Any member but the owner at i = 0 would do; this one's copy is what BM_VerifyMemberCopy
    // checks.
    if (i == 64) s.member = key;
  }
  for (int i = 0; i < 512; ++i) {
    Bytes32 seed = filled(0x70);
    seed[0] = static_cast<std::uint8_t>(i);
    // 512 seeds need a second byte: i = 300 gives 0x2C, 0x01. With the low byte alone, 256 to 511
    // would repeat earlier keys and the map would end with 256 bans.
    seed[1] = static_cast<std::uint8_t>(i >> 8);
    p.bans[SigningKey::from_seed(seed).public_key()] = "Banned " + std::to_string(i);
  }
  for (int i = 0; i < 128; ++i) {
    Channel c;
    c.id = 1000 + static_cast<std::uint64_t>(i);
    c.name = "channel-" + std::to_string(i);
    c.topic = "What channel " + std::to_string(i) + " is about";
    c.position = static_cast<std::uint16_t>(i);
    c.overrides[1 + static_cast<std::uint64_t>(i % 47)] = ChannelOverride{0x800, 0};
    s.channels.push_back(std::move(c));
  }

  const OwnerMailboxKey key(s.mailbox_key);
  // There is no earlier state to build on, hence the null; BM_Finalize passes this result as its
  // predecessor instead.
  auto first = SignedPolicy::finalize(s.owner, p, s.channels, nullptr, key, system_random());
  if (!first) {
    std::fprintf(stderr, "finalize failed: %s\n", first.error().message.c_str());
    std::abort();
  }
  s.previous = std::move(*first);
  s.next_policy = s.previous.policy;
  // Goes from 1 to 2, so that BM_Finalize measures an update of `previous` and not a first issue.
  s.next_policy.revision += 1;
  s.member_copy = channel_grants_for(s.previous, s.member);

  // Both lists grow in step, one entry for the policy, one per channel record and one per sender
  // set. With 128 records that is at most 1 + 128 + 128 = 257.
  s.signed_messages.push_back(s.previous.policy.signed_bytes());
  s.verified.emplace_back(s.previous.policy.signed_bytes(), s.previous.signature);
  for (const ChannelRecord& r : s.previous.channels) {
    s.signed_messages.push_back(r.signed_bytes());
    s.verified.emplace_back(r.signed_bytes(), r.signature);
    if (r.credential && r.credential->sender_set) {
      const SignedSenderSet& set = *r.credential->sender_set;
      s.signed_messages.push_back(SenderSet::signed_bytes(kLabelMailSenders, set.set));
      s.verified.emplace_back(SenderSet::signed_bytes(kLabelMailSenders, set.set), set.signature);
    }
  }
  return s;
}

Server& server() {
  // Built on the first call. Each benchmark calls this before its loop, so the setup is never
  // timed.
  static Server s = make_server();
  return s;
}

void BM_BareSign(benchmark::State& state) {
  const Server& s = server();
  // One iteration signs the whole list, which makes its time comparable to one finalize.
  for (auto _ : state) {
    for (const Bytes& m : s.signed_messages) benchmark::DoNotOptimize(s.owner.sign(m));
  }
  state.counters["signatures"] = static_cast<double>(s.signed_messages.size());
}

void BM_Finalize(benchmark::State& state) {
  const Server& s = server();
  const OwnerMailboxKey key(s.mailbox_key);
  for (auto _ : state) {
    // Every iteration starts from the same `previous` and drops its result, so the work doesn't
    // grow or drift as iterations add up.
    auto next = SignedPolicy::finalize(s.owner, s.next_policy, s.channels, &s.previous, key,
                                       system_random());
    if (!next) {
      // A run marked this way is left out of PairReporter's times, and print_pair then prints no
      // line for it.
      state.SkipWithError(next.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(next->signature);
  }
  state.counters["signatures"] = static_cast<double>(s.signed_messages.size());
}

void BM_BareVerify(benchmark::State& state) {
  const Server& s = server();
  const PublicKey& owner = s.owner.public_key();
  for (auto _ : state) {
    for (const auto& [message, signature] : s.verified) {
      benchmark::DoNotOptimize(verify_signature(owner, message, signature));
    }
  }
  state.counters["signatures"] = static_cast<double>(s.verified.size());
}

void BM_VerifyMemberCopy(benchmark::State& state) {
  const Server& s = server();
  for (auto _ : state) {
    const Status checked = s.member_copy.verify(s.owner.public_key(), s.member_copy.policy.server_id, s.member);
    if (!checked) {
      state.SkipWithError(checked.error().message.c_str());
      break;
    }
  }
  // The member sees every channel, so its copy holds every signature the owner made.
  state.counters["signatures"] = static_cast<double>(s.verified.size());
}

// print_pair labels the stored times as ms, so all four must keep this unit.
BENCHMARK(BM_BareSign)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Finalize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareVerify)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyMemberCopy)->Unit(benchmark::kMillisecond);

// The shared reporter sets everything against one baseline; this one also keeps the times so
// that verification can be set against bare verification.
class PairReporter : public bench::BaselineReporter {
 public:
  using BaselineReporter::BaselineReporter;

  void ReportRuns(const std::vector<Run>& runs) override {
    BaselineReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Leaves out failed runs and aggregates such as mean or median. When a benchmark is
      // repeated, its last repetition overwrites the earlier ones.
      if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
        times[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
  }

  std::map<std::string, double> times;
};

// Prints one line, for example 12 ms against 8 ms as "1.50 x BM_BareSign". It prints nothing when
// either benchmark was filtered out or failed, or when the base time is not above zero.
void print_pair(const PairReporter& reporter, const char* name, const char* base, std::size_t signatures) {
  const auto t = reporter.times.find(name);
  const auto b = reporter.times.find(base);
  if (t == reporter.times.end() || b == reporter.times.end() || b->second <= 0) return;
  std::printf("  %-22s %8.3f ms for %zu signatures, %.2f x %s\n", name, t->second, signatures,
              t->second / b->second, base);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  PairReporter reporter("BM_BareSign");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("\neach against the same number of bare Ed25519 calls over the same messages:\n");
  print_pair(reporter, "BM_Finalize", "BM_BareSign", server().signed_messages.size());
  print_pair(reporter, "BM_VerifyMemberCopy", "BM_BareVerify", server().verified.size());
  return 0;
}
