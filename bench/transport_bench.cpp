// The native transport on loopback: two endpoints in one process, each on its own runtime,
// the benchmark's thread acting as both nodes.
//
//   BM_TcpCopy/N         the baseline: N-byte messages over a plain TCP loopback connection
//   BM_ControlFrames     1 MiB control packets, Alice to Bob
//   BM_VideoFrames       64 KiB video frames, one stream each, Alice to Bob
//   BM_ControlRoundTrip  a small packet there and back; median and 99th percentile
//   BM_Accept100         100 dials at once until both sides have all 100 links
//   BM_UdpPingCpu        the voice figure's baseline: process CPU time per bare UDP datagram
//                        sent to a thread blocked in recv and echoed back, at the same pace
//   BM_VoiceDatagram     process CPU time (both ends, all threads) per voice datagram sent and
//                        received, at the rate a link lets datagrams through
//   BM_VoiceDelay/0      the delay of a voice datagram, from send_media on one end to its Voice
//                        event on the other, on an idle link; median and 99th percentile
//   BM_VoiceDelay/1      the same while a 16 MiB file goes over the same link as 1 MiB control
//                        packets; "vs_idle_us" is its median minus the idle one
//
// Throughput figures carry "vs_tcp": our bytes per second over the TCP copy's for the same
// message size, measured earlier in the same run (BM_TcpCopy runs first).
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "baseline_reporter.h"
#include "bench_peers.h"
#include "crypto/ed25519.h"
#include "encoding/codec.h"
#include "model/control_packet.h"
#include "model/media_packets.h"
#include "model/signed_bytes.h"
#include "net/native/datagram_gate.h"
#include "net/native/endpoint.h"

namespace qv {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kServer = 7;
const Ipv4Address kLoopback{127, 0, 0, 1};

std::map<std::size_t, double> tcp_bytes_per_second;  // by message size
double idle_voice_median_us = 0;                      // BM_VoiceDelay/0, for BM_VoiceDelay/1
double udp_ping_cpu_us = 0;                           // BM_UdpPingCpu, for BM_VoiceDatagram

// CPU time of the whole process (all threads), in microseconds.
double process_cpu_us() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

using bench::key_from;

ContactHello hello_of(const SigningKey& key) { return bench::hello_of(key, kServer); }

// The next event of kind T. The node side spins by default, so latency figures are the
// transport's; `sleepy` waits in short sleeps instead, for figures of CPU time.
template <class T>
std::optional<T> next_of(NativeNet& net, std::chrono::seconds limit = std::chrono::seconds(10),
                         bool sleepy = false) {
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    if (auto event = net.events().try_pop()) {
      if (auto* wanted = std::get_if<T>(&event->value)) return std::move(*wanted);
    } else if (sleepy) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    } else {
      std::this_thread::yield();
    }
  }
  return std::nullopt;
}

// Alice and Bob, linked once.
struct Pair {
  SigningKey alice_key = key_from(1);
  SigningKey bob_key = key_from(2);
  std::unique_ptr<NativeNet> alice;
  std::unique_ptr<NativeNet> bob;
  std::unique_ptr<PeerLink> to_bob;
  std::unique_ptr<PeerLink> to_alice;

  bool connect() {
    alice = std::move(NativeNet::start(alice_key, 0, system_random()).value());
    bob = std::move(NativeNet::start(bob_key, 0, system_random()).value());
    alice->dial_peer(bob_key.public_key(), {SocketAddress::v4(kLoopback, bob->port())}, kServer,
                     hello_of(alice_key));
    auto dialed = next_of<NetEvent::LinkUp>(*alice);
    auto accepted = next_of<NetEvent::LinkUp>(*bob);
    if (!dialed || !accepted) return false;
    to_bob = std::move(dialed->link);
    to_alice = std::move(accepted->link);
    // Voice reaches a side only from the peers it asked for, as a node asks for the members
    // it may be in voice with.
    alice->want_datagrams_from({bob_key.public_key()});
    bob->want_datagrams_from({alice_key.public_key()});
    return true;
  }
};

// `message` is the bytes one message carries; `nominal` the TCP copy's size to compare with.
void set_throughput(benchmark::State& state, std::size_t message, std::size_t nominal,
                    Clock::duration elapsed, std::uint64_t messages) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const double rate = seconds > 0 ? static_cast<double>(message * messages) / seconds : 0;
  state.SetBytesProcessed(static_cast<std::int64_t>(message * messages));
  state.counters["MB/s"] = rate / 1e6;
  const auto tcp = tcp_bytes_per_second.find(nominal);
  if (tcp != tcp_bytes_per_second.end() && tcp->second > 0) {
    state.counters["vs_tcp"] = rate / tcp->second;
  }
}

void BM_TcpCopy(benchmark::State& state) {
  const auto message = static_cast<std::size_t>(state.range(0));
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  ::listen(listener, 1);
  const int sender = ::socket(AF_INET, SOCK_STREAM, 0);
  ::connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof address);
  const int receiver = ::accept(listener, nullptr, nullptr);

  // The reader drains on a thread of its own until the sender shuts its side.
  std::thread reading([receiver] {
    std::vector<std::uint8_t> buffer(1 << 16);
    while (::recv(receiver, buffer.data(), buffer.size(), 0) > 0) {
    }
  });
  const Bytes payload(message, 0x5a);
  std::uint64_t messages = 0;
  const auto started = Clock::now();
  for (auto _ : state) {
    std::size_t sent = 0;
    while (sent < message) {
      const ssize_t n = ::send(sender, payload.data() + sent, message - sent, 0);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ++messages;
  }
  ::shutdown(sender, SHUT_WR);
  reading.join();
  const auto elapsed = Clock::now() - started;
  ::close(sender);
  ::close(receiver);
  ::close(listener);
  const double seconds = std::chrono::duration<double>(elapsed).count();
  tcp_bytes_per_second[message] = static_cast<double>(message * messages) / seconds;
  set_throughput(state, message, 0, elapsed, messages);
}

ControlPacket file_part(std::size_t size) {
  ControlPacket::FilePart part;
  part.data.assign(size, 0x33);
  return ControlPacket(std::move(part));
}

void BM_ControlFrames(benchmark::State& state) {
  Pair pair;
  if (!pair.connect()) return state.SkipWithError("no link");
  const ControlPacket packet = file_part((1 << 20) - 64);
  const std::size_t encoded = to_bytes(packet).size();
  constexpr int kInFlight = 8;
  int in_flight = 0;
  std::uint64_t received = 0;
  const auto started = Clock::now();
  for (auto _ : state) {
    while (in_flight < kInFlight && pair.to_bob->send_control(packet)) ++in_flight;
    if (!next_of<NetEvent::Packet>(*pair.bob)) return state.SkipWithError("packet lost");
    --in_flight;
    ++received;
  }
  set_throughput(state, encoded, 1 << 20, Clock::now() - started, received);
}

void BM_VideoFrames(benchmark::State& state) {
  Pair pair;
  if (!pair.connect()) return state.SkipWithError("no link");
  constexpr std::size_t kFrame = 64 * 1024;
  VideoPacket frame{1, 1, false, VideoQuality::Hd, Bytes(kFrame - 32, 0x44), false};
  Bytes encoded = encode_video_frame(frame);
  std::uint64_t received = 0;
  const auto started = Clock::now();
  for (auto _ : state) {
    // The raw queue holds four frames; offer until it takes one, then wait for one frame.
    while (pair.to_bob->send_raw(encoded)) {
    }
    if (!next_of<NetEvent::Video>(*pair.bob)) return state.SkipWithError("frame lost");
    ++received;
  }
  set_throughput(state, encoded.size(), kFrame, Clock::now() - started, received);
}

void BM_ControlRoundTrip(benchmark::State& state) {
  Pair pair;
  if (!pair.connect()) return state.SkipWithError("no link");
  const ControlPacket ping = file_part(32);
  std::vector<double> micros;
  for (auto _ : state) {
    const auto sent = Clock::now();
    pair.to_bob->send_control(ping);
    if (!next_of<NetEvent::Packet>(*pair.bob)) return state.SkipWithError("ping lost");
    pair.to_alice->send_control(ping);
    if (!next_of<NetEvent::Packet>(*pair.alice)) return state.SkipWithError("pong lost");
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
  }
  std::sort(micros.begin(), micros.end());
  if (micros.empty()) return;
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

void BM_Accept100(benchmark::State& state) {
  const SigningKey server_key = key_from(3);
  const SigningKey caller_key = key_from(4);
  auto server = std::move(NativeNet::start(server_key, 0, system_random()).value());
  auto caller = std::move(NativeNet::start(caller_key, 0, system_random()).value());
  const ContactHello hello = hello_of(caller_key);
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) {
      caller->dial_peer(server_key.public_key(), {SocketAddress::v4(kLoopback, server->port())},
                        kServer, hello);
    }
    std::vector<std::unique_ptr<PeerLink>> links;
    for (int i = 0; i < 200; ++i) {
      NativeNet& side = i < 100 ? *server : *caller;
      auto up = next_of<NetEvent::LinkUp>(side);
      if (!up) return state.SkipWithError("link missing");
      links.push_back(std::move(up->link));
    }
    state.PauseTiming();
    links.clear();  // the next round starts with none open
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    while (server->events().try_pop() || caller->events().try_pop()) {
    }
    state.ResumeTiming();
  }
}

// The baseline of BM_VoiceDatagram: a bare datagram to a thread blocked in recv and back to
// one blocked in recv here, at the same pace, so that what a wake-up costs on this machine
// is measured beside our datagram's CPU time.
void BM_UdpPingCpu(benchmark::State& state) {
  const auto bound = [] {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return std::pair{fd, address};
  };
  const int here = bound().first;
  const auto [there, there_address] = bound();
  std::thread echo([fd = there] {
    std::uint8_t buffer[2048];
    sockaddr_in from{};
    for (;;) {
      socklen_t size = sizeof from;
      const ssize_t n =
          ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
      if (n <= 0 || buffer[0] == 0xff) return;
      ::sendto(fd, buffer, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from),
               size);
    }
  });
  const auto interval = std::chrono::microseconds(1'000'000 / kMaxDatagramsPerSecond);
  auto next_send = Clock::now();
  std::uint8_t datagram[160] = {};
  const double cpu_start = process_cpu_us();
  for (auto _ : state) {
    ::sendto(here, datagram, sizeof datagram, 0,
             reinterpret_cast<const sockaddr*>(&there_address), sizeof there_address);
    (void)::recv(here, datagram, sizeof datagram, 0);
    next_send += interval;
    std::this_thread::sleep_until(next_send);
  }
  udp_ping_cpu_us = (process_cpu_us() - cpu_start) / static_cast<double>(state.iterations());
  state.counters["cpu_us"] = udp_ping_cpu_us;
  datagram[0] = 0xff;
  ::sendto(here, datagram, sizeof datagram, 0, reinterpret_cast<const sockaddr*>(&there_address),
           sizeof there_address);
  echo.join();
  ::close(here);
  ::close(there);
}

void BM_VoiceDatagram(benchmark::State& state) {
  Pair pair;
  if (!pair.connect()) return state.SkipWithError("no link");
  const Bytes voice = encode_voice_frame(VoicePacket{1, 1, Bytes(120, 0x66)});
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  // A link passes kMaxDatagramsPerSecond on average: sent faster, most would be dropped on
  // arrival and the figure would be the cost of dropping them. The waits are sleeps, which
  // cost no CPU time.
  const auto interval = std::chrono::microseconds(1'000'000 / kMaxDatagramsPerSecond);
  auto next_send = Clock::now();
  const double cpu_start = process_cpu_us();
  for (auto _ : state) {
    pair.to_bob->send_media(voice);
    ++sent;
    next_send += interval;
    while (received < sent) {
      auto event = pair.bob->events().try_pop();
      if (event && std::get_if<NetEvent::Voice>(&event->value)) {
        ++received;
      } else if (!event && Clock::now() >= next_send) {
        break;  // counted as lost once the next one is due
      } else if (!event) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    }
    std::this_thread::sleep_until(next_send);
  }
  const double cpu_us = (process_cpu_us() - cpu_start) / static_cast<double>(state.iterations());
  state.counters["cpu_us"] = cpu_us;
  if (udp_ping_cpu_us > 0) state.counters["vs_udp_ping"] = cpu_us / udp_ping_cpu_us;
  state.counters["received"] = sent ? static_cast<double>(received) / static_cast<double>(sent) : 0;
}

// One end sends voice at the rate a link lets datagrams through (and, loaded, the file), the
// other end's thread takes the events at once, so the delay is the transport's alone.
void BM_VoiceDelay(benchmark::State& state) {
  constexpr int kFileParts = 16;  // 1 MiB each
  constexpr int kIdleVoice = 40;
  constexpr int kPartsInFlight = 8;
  const bool loaded = state.range(0) != 0;
  Pair pair;
  if (!pair.connect()) return state.SkipWithError("no link");
  const ControlPacket part = file_part((1 << 20) - 64);
  std::vector<double> micros;
  // Stamped by sequence number for the whole run: a datagram late from one round must not
  // meet the next round's stamps.
  std::vector<Clock::time_point> sent_at(1 << 16);
  std::uint32_t voice_sent = 0;
  for (auto _ : state) {
    const std::uint32_t first = voice_sent;
    std::atomic<int> parts_received{0};
    std::atomic<int> voice_received{0};
    std::atomic<bool> stop{false};
    std::vector<double> round;
    std::thread bob([&] {
      while (!stop.load()) {
        auto event = pair.bob->events().try_pop();
        if (!event) {
          std::this_thread::yield();
          continue;
        }
        if (std::get_if<NetEvent::Packet>(&event->value)) {
          parts_received.fetch_add(1);
        } else if (auto* voice = std::get_if<NetEvent::Voice>(&event->value)) {
          const auto at = Clock::now();
          const std::uint32_t sequence = voice->packet.sequence;
          if (sequence < first || sequence >= sent_at.size()) continue;
          round.push_back(
              std::chrono::duration<double, std::micro>(at - sent_at[sequence]).count());
          voice_received.fetch_add(1);
        }
      }
    });
    int parts_sent = 0;
    auto next_voice = Clock::now();
    const auto give_up = Clock::now() + std::chrono::seconds(20);
    for (;;) {
      const auto now = Clock::now();
      const bool file_done = !loaded || parts_received.load() == kFileParts;
      const int sent_now = static_cast<int>(voice_sent - first);
      if ((file_done && (loaded || sent_now >= kIdleVoice) &&
           voice_received.load() >= sent_now - 2) ||
          now > give_up) {
        break;
      }
      while (loaded && parts_sent < kFileParts &&
             parts_sent - parts_received.load() < kPartsInFlight &&
             pair.to_bob->send_control(part)) {
        ++parts_sent;
      }
      const bool more_voice = loaded ? !file_done : sent_now < kIdleVoice;
      if (more_voice && now >= next_voice && voice_sent < sent_at.size()) {
        sent_at[voice_sent] = Clock::now();
        pair.to_bob->send_media(encode_voice_frame(VoicePacket{1, voice_sent, Bytes(120, 0x66)}));
        ++voice_sent;
        next_voice += std::chrono::microseconds(1'000'000 / kMaxDatagramsPerSecond);
      }
      std::this_thread::yield();
    }
    stop.store(true);
    bob.join();
    if (loaded && parts_received.load() != kFileParts) return state.SkipWithError("file stalled");
    micros.insert(micros.end(), round.begin(), round.end());
  }
  std::sort(micros.begin(), micros.end());
  if (micros.empty()) return state.SkipWithError("no voice arrived");
  const double median = micros[micros.size() / 2];
  state.counters["median_us"] = median;
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  state.counters["samples"] = static_cast<double>(micros.size());
  if (!loaded) {
    idle_voice_median_us = median;
  } else if (idle_voice_median_us > 0) {
    state.counters["vs_idle_us"] = median - idle_voice_median_us;
  }
}

BENCHMARK(BM_TcpCopy)->Arg(1 << 20)->Arg(64 * 1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ControlFrames)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_VideoFrames)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ControlRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Accept100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UdpPingCpu)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->Iterations(400);
BENCHMARK(BM_VoiceDatagram)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->Iterations(400);
// At the rate a link passes voice, a 16 MiB file carries only a few datagrams beside it: the
// loaded case runs more rounds, for a median of as many samples as the idle one.
BENCHMARK(BM_VoiceDelay)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_VoiceDelay)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

}  // namespace
}  // namespace qv

int main(int argc, char** argv) {
  return qv::bench::run_with_baseline(argc, argv, "BM_TcpCopy/1048576");
}
