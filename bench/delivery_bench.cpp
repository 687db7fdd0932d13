// Posting, history catch-up and file transfer between two real devices on loopback, the
// benchmark's thread ticking both nodes without the worker's park in between.
//
//   BM_QuicStream      1 MiB control packets over a bare link, 8 in flight: the stream
//                      throughput that the file transfer is compared with (runs first)
//   BM_PostLatency     submit_post on the owner until the entry is in the member's store;
//                      median and 99th percentile, the mean time spent inside submit_post
//                      itself, and beside them the worker's park while connected
//   BM_ApplyLocally    apply_entries of 10,000 entries into a fresh profile: the local cost
//                      that catch-up is compared with
//   BM_CatchUp10k      a fresh member dials and fetches the same 10,000 entries; entries per
//                      second and the ratio to applying them locally
//   BM_FileTransfer    a 16 MiB file from the sharer's attachment folder into the owner's;
//                      MB/s and the ratio to the stream throughput, and the first download's
//                      MB/s alone (see below)
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "baseline_reporter.h"
#include "bench_peers.h"
#include "client/client.h"
#include "encoding/codec.h"
#include "model/control_packet.h"
#include "model/signed_bytes.h"
#include "net/native/endpoint.h"
#include "store/channel_log.h"
#include "store/post_queries.h"
#include "store/servers.h"
#include "support/temp_dir.h"
#include "support/test_device.h"

namespace qv {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kCatchUpEntries = 10'000;
constexpr std::size_t kFileBytes = 16 * 1024 * 1024;

// These two carry a result from one benchmark to a later one. Zero means that the earlier one has
// not run, for instance because of a filter, and the ratios that need it are then left out.
double stream_bytes_per_second = 0;
double local_entries_per_second = 0;

double seconds_since(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// An owner and one member, linked.
struct Pair {
  std::unique_ptr<test::TestDevice> owner;
  std::unique_ptr<test::TestDevice> member;
  std::uint64_t server = 0;
  // Found by name in open(); it stays 0 if the new server has no channel called "general".
  std::uint64_t general = 0;

  // The order matters: the server has to exist before the member can be admitted to it, and the
  // member is admitted before it dials.
  bool open() {
    auto opened_owner = test::TestDevice::open();
    auto opened_member = test::TestDevice::open();
    if (!opened_owner || !opened_member) return false;
    owner = std::move(*opened_owner);
    member = std::move(*opened_member);
    server = owner->create_server("Bench");
    for (const ChannelRecord& record : owner->node().servers().at(server).policy.channels) {
      if (record.channel.name == "general") general = record.channel.id;
    }
    owner->admit(*member, server);
    return link(*member);
  }

  // Waits until both ends report the link, since one side can see it before the other does.
  // BM_CatchUp10k also uses it for devices other than member.
  bool link(test::TestDevice& device) {
    device.dial(*owner, server);
    return tick_until(device, [&] {
      return owner->linked_to(device, server) && device.linked_to(*owner, server);
    });
  }

  // Steps the owner and one other device in turn on this thread until done() holds, or returns
  // false once the limit has passed. done() is asked first, so a condition that already holds
  // costs no step. No further device is stepped: while a fresh device catches up, the pair's own
  // member stands still.
  template <typename Done>
  bool tick_until(test::TestDevice& other, Done done,
                  std::chrono::seconds limit = std::chrono::seconds(10)) {
    const auto end = SteadyClock::now() + limit;
    while (!done()) {
      owner->step();
      other.step();
      if (SteadyClock::now() > end) return false;
      std::this_thread::yield();
    }
    return true;
  }
};

template <class T>
std::optional<T> next_of(NativeNet& net) {
  const auto until = SteadyClock::now() + std::chrono::seconds(10);
  while (SteadyClock::now() < until) {
    if (auto event = net.events().try_pop()) {
      // Events of other kinds are popped and dropped, so a caller must wait for events in the
      // order in which they arrive.
      if (auto* wanted = std::get_if<T>(&event->value)) return std::move(*wanted);
    } else {
      std::this_thread::yield();
    }
  }
  return std::nullopt;
}

using bench::hello_of;

void BM_QuicStream(benchmark::State& state) {
  Bytes32 seed;
  seed.fill(1);
  const SigningKey alice_key = SigningKey::from_seed(seed);
  seed.fill(2);
  const SigningKey bob_key = SigningKey::from_seed(seed);
  auto alice = std::move(NativeNet::start(alice_key, 0, system_random()).value());
  auto bob = std::move(NativeNet::start(bob_key, 0, system_random()).value());
  // bob was started with port 0, so the port to dial has to be asked from him.
  alice->dial_peer(bob_key.public_key(), {SocketAddress::v4(Ipv4Address{127, 0, 0, 1}, bob->port())},
                   7, hello_of(alice_key, 7));
  auto dialed = next_of<NetEvent::LinkUp>(*alice);
  auto accepted = next_of<NetEvent::LinkUp>(*bob);
  if (!dialed || !accepted) return state.SkipWithError("no link");
  ControlPacket::FilePart part;
  // 64 bytes short of 1 MiB, that is 1,048,512 bytes of data, so that the packet is still about 1
  // MiB once encoded.
  part.data.assign((1 << 20) - 64, 0x33);
  const ControlPacket packet(std::move(part));
  const std::size_t encoded = to_bytes(packet).size();
  // Packets sent but not yet received. If no send is refused, the first iteration sends eight and
  // receives one, and each later one sends one and receives one, which keeps the link busy instead
  // of waiting a round trip per packet.
  int in_flight = 0;
  std::uint64_t received = 0;
  const auto started = SteadyClock::now();
  for (auto _ : state) {
    while (in_flight < 8 && dialed->link->send_control(packet)) ++in_flight;
    if (!next_of<NetEvent::Packet>(*bob)) return state.SkipWithError("packet lost");
    --in_flight;
    ++received;
  }
  // Counts received packets only, at their encoded size; those still in flight at the end are left
  // out. The library may call this function several times while it looks for an iteration count,
  // and the last call's rate is the one kept.
  stream_bytes_per_second = static_cast<double>(encoded * received) / seconds_since(started);
  state.counters["MB/s"] = stream_bytes_per_second / 1e6;
}

void BM_PostLatency(benchmark::State& state) {
  Pair pair;
  if (!pair.open()) return state.SkipWithError("no link");
  std::vector<double> micros;
  double submit_micros = 0;
  std::uint64_t n = 0;
  for (auto _ : state) {
    const auto start = SteadyClock::now();
    // Counting up keeps the search below from being met by an earlier post: "ping 12" is not
    // contained in "ping 1" or "ping 11".
    const std::string text = "ping " + std::to_string(n++);
    if (!pair.owner->node().submit_post(pair.server, pair.general,
                                        EntryBody::Message{text, std::nullopt, std::nullopt})) {
      return state.SkipWithError("post refused");
    }
    // Part of the full latency as well, since both are measured from the same start.
    submit_micros += std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count();
    const bool arrived = pair.tick_until(*pair.member, [&] {
      auto page = channel_posts(pair.member->node().store(), pair.server, pair.general, text,
                                false, 1);
      return page && !page->empty();
    });
    if (!arrived) return state.SkipWithError("post lost");
    micros.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  // Without a sample the indexes and the division below would have nothing to work on.
  if (micros.empty()) return;
  state.counters["median_us"] = micros[micros.size() / 2];
  // With 300 samples the median is at index 150 and this one at 300 * 99 / 100 = 297.
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  state.counters["submit_us"] = submit_micros / static_cast<double>(micros.size());
  // Read from the constant, not measured: the loop here never parks, so this puts the latency
  // beside the wait that a real worker has.
  state.counters["worker_park_us"] =
      static_cast<double>(std::chrono::microseconds(kParkConnected).count());
}

// 10,000 messages of the owner in general, signed once for the whole run.
const std::vector<Entry>& catch_up_entries(Pair& pair) {
  // Made from the pair of the first call; later calls ignore their argument. The entries name that
  // pair's server and channel, so callers must keep passing the pair from catch_up_pair().
  static std::vector<Entry> entries = [&] {
    std::vector<Entry> made;
    Node& owner = pair.owner->node();
    const Policy& policy = owner.servers().at(pair.server).policy.policy;
    for (std::size_t i = 0; i < kCatchUpEntries; ++i) {
      made.push_back(Entry::sign(owner.device_key(), policy, pair.general,
                                 EntryBody::Message{"entry " + std::to_string(i), std::nullopt,
                                                    std::nullopt},
                                 owner.clock(), owner.random()));
    }
    return made;
  }();
  return entries;
}

Pair& catch_up_pair() {
  // Shared by the two catch-up benchmarks and never deleted, so the devices are not torn down
  // among other statics at exit.
  static Pair* pair = [] {
    auto* made = new Pair;
    if (!made->open()) return made;
    // Put into the owner's store directly instead of being posted one by one, so the history is
    // there before any fresh device dials.
    const auto& entries = catch_up_entries(*made);
    Node& owner = made->owner->node();
    (void)apply_entries(owner.store(), entries, owner.servers().at(made->server).policy,
                        owner.clock());
    return made;
  }();
  return *pair;
}

// Compares all identifiers instead of taking the last element, because the wait in BM_CatchUp10k
// depends on the greatest one. An empty list gives the zero identifier.
Id16 last_id(const std::vector<Entry>& entries) {
  Id16 last{};
  for (const Entry& entry : entries) last = std::max(last, Entry::id(entry));
  return last;
}

void BM_ApplyLocally(benchmark::State& state) {
  Pair& pair = catch_up_pair();
  if (!pair.member) return state.SkipWithError("no link");
  const auto& entries = catch_up_entries(pair);
  const SignedPolicy policy = pair.owner->node().servers().at(pair.server).policy;
  Clock& clock = pair.owner->node().clock();
  double total = 0;
  for (auto _ : state) {
    // Each round needs an empty store, since entries already held would not be inserted again.
    // Creating it is kept out of the library's time here, and out of the entries per second by the
    // separate start below.
    state.PauseTiming();
    test::TempDir folder;
    auto store = Store::open(folder.path());
    // A new store knows no server, so the signed policy is saved before the entries that belong to
    // it.
    if (!store || !save_server(*store, policy, std::nullopt, false, clock)) {
      return state.SkipWithError("no store");
    }
    state.ResumeTiming();
    const auto start = SteadyClock::now();
    if (!apply_entries(*store, entries, policy, clock)) {
      return state.SkipWithError("apply failed");
    }
    total += seconds_since(start);
  }
  // For example, three rounds in 1.5 seconds in total give 30,000 / 1.5 = 20,000 entries per
  // second.
  local_entries_per_second = static_cast<double>(kCatchUpEntries * state.iterations()) / total;
  state.counters["entries/s"] = local_entries_per_second;
}

void BM_CatchUp10k(benchmark::State& state) {
  Pair& pair = catch_up_pair();
  if (!pair.member) return state.SkipWithError("no link");
  const Id16 last = last_id(catch_up_entries(pair));
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A new device for each round, because one that had caught up before would have nothing left
    // to fetch.
    auto opened = test::TestDevice::open();
    if (!opened) return state.SkipWithError("no device");
    test::TestDevice& fresh = **opened;
    pair.owner->admit(fresh, pair.server);
    state.ResumeTiming();
    // Starts before the dial, so setting up the link is part of the catch-up rate.
    const auto start = SteadyClock::now();
    // The identifiers come in ascending order, so the greatest arrives last.
    if (!pair.link(fresh) || !pair.tick_until(fresh, [&] {
          auto held = has_log_entry(fresh.node().store(), last);
          // A failed lookup counts as not held yet, and the wait goes on until the limit.
          return held && *held;
        }, std::chrono::seconds(120))) {
      return state.SkipWithError("catch-up stalled");
    }
    total += seconds_since(start);
  }
  const double rate = static_cast<double>(kCatchUpEntries * state.iterations()) / total;
  state.counters["entries/s"] = rate;
  if (local_entries_per_second > 0) state.counters["vs_local"] = rate / local_entries_per_second;
}

void BM_FileTransfer(benchmark::State& state) {
  Pair pair;
  if (!pair.open()) return state.SkipWithError("no link");
  test::TempDir files;
  const std::filesystem::path path = files.path() / "big.bin";
  {
    Bytes bytes(kFileBytes);
    // Multiplying by 31, an odd number, runs through all 256 byte values before the pattern
    // repeats.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31);
    // The stream is a temporary that closes at the end of this statement, so the file is fully
    // written before share_file reads it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  if (!pair.member->node().share_file(pair.server, pair.general, path, "")) {
    return state.SkipWithError("share refused");
  }
  // The zero identifier stands for no offer seen yet. It is replaced once the owner's store holds
  // a post with a file, and the downloads below then ask for that post.
  Id16 message{};
  if (!pair.tick_until(*pair.member, [&] {
        auto page = channel_posts(pair.owner->node().store(), pair.server, pair.general, "",
                                  false, 1);
        if (page && !page->empty() && page->back().file) message = page->back().id;
        return message != Id16{};
      })) {
    return state.SkipWithError("offer lost");
  }
  double total = 0;
  double first = 0;
  for (auto _ : state) {
    const auto start = SteadyClock::now();
    if (!pair.owner->node().download_file(pair.server, message)) {
      return state.SkipWithError("download refused");
    }
    if (!pair.tick_until(*pair.member, [&] {
          // Progress is no longer reported once the download has ended, so its absence ends the
          // wait.
          return !pair.owner->node().download_progress(message).has_value();
        }, std::chrono::seconds(60))) {
      return state.SkipWithError("download stalled");
    }
    const double took = seconds_since(start);
    // Zero marks that no download has been timed yet, so only the first one is kept here.
    if (first == 0) first = took;
    total += took;
  }
  // Averaged over all downloads, in units of 10^6 bytes: 16 MiB is 16,777,216 bytes, so 0.1
  // seconds per download gives about 168 MB/s.
  const double rate = static_cast<double>(kFileBytes * state.iterations()) / total;
  state.counters["MB/s"] = rate / 1e6;
  // The first download on the link has the whole burst of the part-request pacer; the ones
  // after it wait for its refill, at most kPartRequestsPerSecond parts a second.
  if (first > 0) {
    const double first_rate = static_cast<double>(kFileBytes) / first;
    state.counters["first_MB/s"] = first_rate / 1e6;
    if (stream_bytes_per_second > 0) {
      state.counters["first_vs_stream"] = first_rate / stream_bytes_per_second;
    }
  }
  if (stream_bytes_per_second > 0) state.counters["vs_stream"] = rate / stream_bytes_per_second;
}

// Benchmarks run in the order of registration. The stream has to come before the file transfer and
// the local apply before the catch-up, as the later ones divide by the earlier results.
BENCHMARK(BM_QuicStream)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PostLatency)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(300);
BENCHMARK(BM_ApplyLocally)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CatchUp10k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_FileTransfer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace qv

int main(int argc, char** argv) {
  // UseRealTime adds "/real_time" to the reported name, and the baseline is looked up by that full
  // name.
  return qv::bench::run_with_baseline(argc, argv, "BM_QuicStream/real_time");
}
