// Throughput of a browser member's data channel against a QUIC link, in the same run.
//
//   BM_QuicRoundTrip    the baseline: a 1 MiB control packet to a peer over a QUIC link and
//                       back again (the peer sends each packet it receives straight back)
//   BM_BrowserRoundTrip the same packet to a headless Chromium page over the data channel (86
//                       chunks each way), which echoes every message
//
// Both report MB/s of packet bytes moved one way; the reporter prints the ratio of their times
// per packet. Without Chromium the browser figure is skipped.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include <benchmark/benchmark.h>

#include "baseline_reporter.h"
#include "bench_peers.h"
#include "chromium_page.h"
#include "crypto/ed25519.h"
#include "model/control_packet.h"
#include "model/signed_bytes.h"
#include "net/native/endpoint.h"
#include "net/rtc/browser_session.h"
#include "net/runtime.h"
#include "platform/random_source.h"

namespace qv {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kServer = 7;
const Ipv4Address kLoopback{127, 0, 0, 1};

using bench::key_from;

ContactHello hello_of(const SigningKey& key) { return bench::hello_of(key, kServer); }

template <class T>
std::optional<T> next_of(NetEventReceiver& events, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    if (auto event = events.try_pop()) {
      if (auto* wanted = std::get_if<T>(&event->value)) return std::move(*wanted);
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }
  return std::nullopt;
}

// An encoded size of exactly 1 MiB: the largest control packet.
ControlPacket largest_packet() {
  ControlPacket::FilePart part;
  part.data.assign((std::size_t{1} << 20) - 22, 0x33);
  ControlPacket packet(std::move(part));
  while (to_bytes(packet).size() > (std::size_t{1} << 20)) {
    std::get<ControlPacket::FilePart>(packet.value).data.pop_back();
  }
  return packet;
}

void set_rate(benchmark::State& state, std::size_t bytes, Clock::duration elapsed,
              std::uint64_t packets) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * packets));
  state.counters["MB/s"] = seconds > 0 ? static_cast<double>(bytes * packets) / seconds / 1e6 : 0;
}

void BM_QuicRoundTrip(benchmark::State& state) {
  const SigningKey alice_key = key_from(1), bob_key = key_from(2);
  auto alice = std::move(NativeNet::start(alice_key, 0, system_random()).value());
  auto bob = std::move(NativeNet::start(bob_key, 0, system_random()).value());
  alice->dial_peer(bob_key.public_key(), {SocketAddress::v4(kLoopback, bob->port())}, kServer,
                   hello_of(alice_key));
  auto dialed = next_of<NetEvent::LinkUp>(alice->events());
  auto accepted = next_of<NetEvent::LinkUp>(bob->events());
  if (!dialed || !accepted) return state.SkipWithError("no link");
  const ControlPacket packet = largest_packet();
  const std::size_t encoded = to_bytes(packet).size();
  std::uint64_t packets = 0;
  const auto started = Clock::now();
  for (auto _ : state) {
    if (!dialed->link->send_control(packet)) return state.SkipWithError("not queued");
    auto there = next_of<NetEvent::Packet>(bob->events());
    if (!there || !accepted->link->send_control(*there->packet)) return state.SkipWithError("lost");
    if (!next_of<NetEvent::Packet>(alice->events())) return state.SkipWithError("lost");
    ++packets;
  }
  set_rate(state, encoded, Clock::now() - started, packets);
}

void BM_BrowserRoundTrip(benchmark::State& state) {
  if (!ChromiumPage::available()) return state.SkipWithError("Chromium is not installed");
  auto runtime = std::move(Runtime::start().value());
  auto [sender, receiver] = make_net_event_queue();
  std::promise<SessionAlive> answered;
  auto page = std::make_unique<ChromiumPage>([&](std::string offer) -> std::string {
    auto opened = open_browser_session(runtime->executor(), sender, system_random(), 1,
                                       PublicKey{}, kServer, std::nullopt, std::move(offer), {});
    if (!opened) return "";
    auto answer = next_of<NetEvent::BrowserAnswer>(receiver, std::chrono::seconds(10));
    answered.set_value(*opened);
    return answer ? answer->sdp : "";
  });
  char profile[] = "/tmp/quorveline-rtc-bench-XXXXXX";
  if (mkdtemp(profile) == nullptr || !page->launch(profile)) {
    return state.SkipWithError("Chromium did not start");
  }
  auto handed_over = answered.get_future();
  if (handed_over.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    return state.SkipWithError("the page never offered");
  }
  const SessionAlive alive = handed_over.get();
  auto up = next_of<NetEvent::LinkUp>(receiver);
  if (!up) return state.SkipWithError("no data channel");
  const ControlPacket packet = largest_packet();
  const std::size_t encoded = to_bytes(packet).size();
  std::uint64_t packets = 0;
  const auto started = Clock::now();
  for (auto _ : state) {
    if (!up->link->send_control(packet)) return state.SkipWithError("not queued");
    if (!next_of<NetEvent::Packet>(receiver)) return state.SkipWithError("lost");
    ++packets;
  }
  set_rate(state, encoded, Clock::now() - started, packets);
  alive->store(false);
  up->link.reset();
  page.reset();  // the browser is gone before its profile folder goes
  std::error_code ignored;
  std::filesystem::remove_all(profile, ignored);
}

BENCHMARK(BM_QuicRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BrowserRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace qv

int main(int argc, char** argv) {
  return qv::bench::run_with_baseline(argc, argv, "BM_QuicRoundTrip/real_time");
}
