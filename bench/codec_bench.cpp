// Record encoding and decoding throughput on a realistic mix (varints of every width, signed
// values, texts and lists), against a plain copy of the same bytes.
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "baseline_reporter.h"
#include "crypto/ed25519.h"
#include "crypto/random.h"
#include "encoding/codec.h"
#include "model/community.h"
#include "model/control_packet.h"
#include "model/entry.h"
#include "model/packet_limits.h"
#include "model/signed_bytes.h"
#include "platform/clock.h"
#include "support/manual_clock.h"
#include "support/seeded_random.h"

namespace {

using namespace qv;

// Shaped like a chat entry: identifiers, times, a short text and a few reactions.
struct Sample {
  std::uint64_t channel = 0;
  std::uint32_t sequence = 0;
  std::uint16_t kind = 0;
  std::int64_t delta = 0;
  std::string text;
  std::vector<std::uint64_t> refs;
  std::vector<std::string> tags;
};

std::vector<Sample> make_samples() {
  std::vector<Sample> samples;
  // The fixed start makes the xorshift sequence, and so the encoded bytes, the same in each run.
  // It must not be zero, because xorshift never leaves zero.
  std::uint64_t x = 0x9E3779B97F4A7C15ULL;
  for (int i = 0; i < 1000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    Sample s;
    // For example, i = 0 keeps all 64 bits and i = 63 leaves a single one.
    s.channel = x >> (i % 64);  // every varint width
    s.sequence = static_cast<std::uint32_t>(x >> (i % 32));
    s.kind = static_cast<std::uint16_t>(i % 300);
    // Shifting the signed value keeps its sign, so negative deltas stay negative as they shrink. A
    // shift by 62 leaves a value from -2 to 1.
    s.delta = static_cast<std::int64_t>(x) >> (i % 63);
    // Lengths run from 8 to 127: i = 0 gives eight times 'a', i = 119 gives 127 characters.
    s.text = std::string(static_cast<std::size_t>(8 + i % 120), static_cast<char>('a' + i % 26));
    // Between none and five references, so empty lists are part of the mix too.
    for (int j = 0; j < i % 6; ++j) s.refs.push_back(x >> (j * 9));
    for (int j = 0; j < i % 3; ++j) s.tags.push_back("tag" + std::to_string(j));
    samples.push_back(std::move(s));
  }
  return samples;
}

// read_sample takes the fields back in this same order, so a change to one function needs the
// matching change in the other.
void write_sample(RecordWriter& w, const Sample& s) {
  w.write_varint(s.channel);
  w.write_varint(s.sequence);
  w.write_varint(s.kind);
  w.write_zigzag(s.delta);
  w.write_string(s.text);
  w.write_list(s.refs, [](RecordWriter& o, std::uint64_t v) { o.write_varint(v); });
  w.write_list(s.tags, [](RecordWriter& o, const std::string& v) { o.write_string(v); });
}

DecodeResult<Sample> read_sample(RecordReader& r) {
  Sample s;
  // The first three fields were all written with write_varint, but each is read with the reader
  // for its own width in Sample.
  QV_TRY(s.channel, r.read_varint_u64());
  QV_TRY(s.sequence, r.read_varint_u32());
  QV_TRY(s.kind, r.read_varint_u16());
  QV_TRY(s.delta, r.read_zigzag());
  QV_TRY(s.text, r.read_string());
  QV_TRY(s.refs, r.read_list([](RecordReader& i) { return i.read_varint_u64(); }));
  QV_TRY(s.tags, r.read_list([](RecordReader& i) { return i.read_string(); }));
  return s;
}

const std::vector<Sample>& samples() {
  static const std::vector<Sample> all = make_samples();
  return all;
}

Bytes encode_all() {
  RecordWriter w;
  for (const Sample& s : samples()) write_sample(w, s);
  return std::move(w).take();
}

// Encoded once and shared. Its size is the byte count that the copy, the encoder and the decoder
// all report, which makes their MB/s comparable.
const Bytes& encoded() {
  static const Bytes bytes = encode_all();
  return bytes;
}

void BM_Memcpy(benchmark::State& state) {
  const Bytes& src = encoded();
  Bytes dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    // Nothing reads dst, so without these two calls the compiler could drop the copy.
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * src.size()));
}

void BM_Encode(benchmark::State& state) {
  for (auto _ : state) {
    RecordWriter w(encoded().size());
    for (const Sample& s : samples()) write_sample(w, s);
    benchmark::DoNotOptimize(w.bytes().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * encoded().size()));
}

void BM_Decode(benchmark::State& state) {
  bool failed = false;
  for (auto _ : state) {
    RecordReader r(encoded());
    // The check on failed ends the loop at the first bad record; a reader that stopped advancing
    // after an error would otherwise never reach the end.
    while (!r.at_end() && !failed) {
      auto s = read_sample(r);
      failed = !s;
      if (s) benchmark::DoNotOptimize(s->channel);
    }
    if (failed) {
      state.SkipWithError("decode failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * encoded().size()));
}

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_Encode);
BENCHMARK(BM_Decode);

}  // namespace

// A full page of the history exchange: 32 entries as large as a message can be (4000 characters
// of four UTF-8 bytes each, a reply and a file offer with the longest name), as a device
// receives it from a peer.
namespace {

constexpr std::size_t kPageEntries = 32;

// A fixed seed and a manual clock stand in for real randomness and time, so the page is built from
// the same inputs in each run. The texts alone come to 32 * 4000 * 4 = 512,000 bytes.
Bytes make_history_page() {
  SeededRandom random(Bytes32{7});
  ManualClock clock(1'700'000'000'000);
  const SigningKey author = SigningKey::generate(random);
  Policy policy;
  policy.server_id = random_id(random);
  policy.revision = 12;
  const std::uint64_t channel = random_id(random);

  std::string text;
  for (std::size_t i = 0; i < kMaxMessageChars; ++i) text += "\U0001F600";
  std::string name;
  // Stops four characters short of the limit to leave room for ".png". With a limit of 10, i runs
  // from 0 to 5, and six symbols plus four characters make 10.
  for (std::size_t i = 0; i + 4 < kMaxFileNameChars; ++i) name += "\U0001F4C4";
  name += ".png";

  ControlPacket::HistoryPage page{channel, {}};
  for (std::size_t i = 0; i < kPageEntries; ++i) {
    Id16 reply_to;
    random.fill(reply_to);
    // Takes a copy of the name, since the offer is moved into its entry while the next round needs
    // the name again.
    FileOffer file{name, kMaxFileOfferBytes, {}};
    random.fill(file.hash);
    page.entries.push_back(Entry::sign(author, policy, channel,
                                       EntryBody::Message{text, reply_to, std::move(file)}, clock,
                                       random));
    // Moves time on by a second, so that the entries are not all signed at the same moment.
    clock.advance(std::chrono::milliseconds(1000));
  }
  return to_bytes(ControlPacket(std::move(page)));
}

const Bytes& history_page() {
  static const Bytes bytes = make_history_page();
  return bytes;
}

// Nanoseconds for one plain copy of `bytes`, averaged, so a decoder can report how many copies
// of its input it costs.
double copy_ns(const Bytes& bytes) {
  constexpr int kRounds = 256;
  Bytes dst(bytes.size());
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) {
    std::memcpy(dst.data(), bytes.data(), bytes.size());
    // Keeps the compiler from merging the identical rounds into one copy.
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
  return spent.count() / kRounds;
}

// Decodes the page; with `verify`, also checks every entry's signature as a receiver must.
void decode_history_page(benchmark::State& state, bool verify) {
  // Fetched before the loop, so building and signing the page on first use is not timed.
  const Bytes& bytes = history_page();
  // A page over the limit would not be one that a peer could send in a control packet, so its
  // figures would mean nothing.
  if (bytes.size() > kMaxControlPacketBytes) {
    state.SkipWithError("page larger than a control packet");
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto packet = from_bytes<ControlPacket>(bytes);
    // Null both when decoding failed and when the packet is of another kind. The pointer leads
    // into packet and is valid only as long as packet lives.
    const auto* page = packet ? packet->as<ControlPacket::HistoryPage>() : nullptr;
    if (page == nullptr || page->entries.size() != kPageEntries) {
      state.SkipWithError("decode failed");
      return;
    }
    if (verify) {
      for (const Entry& entry : page->entries) {
        // The key comes from the entry itself, so the added cost is the signature check alone,
        // with no policy lookup.
        if (!Entry::verify_signature(entry, kLabelEntry, entry.author)) {
          state.SkipWithError("signature refused");
          return;
        }
      }
    }
    benchmark::DoNotOptimize(page->entries.data());
  }
  // Taken before copy_ns runs below, so the copies do not count towards the decoding time.
  const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPageEntries));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  // Left out when verifying, as the signature checks would hide the decoder's own cost. For
  // example, 200,000 ns per page against 20,000 ns per copy gives 10.
  if (!verify && state.iterations() > 0) {
    // The decoder against a plain copy of the same page, measured in this run.
    state.counters["vs_memcpy"] =
        spent.count() / static_cast<double>(state.iterations()) / copy_ns(bytes);
  }
}

void BM_DecodeHistoryPage(benchmark::State& state) { decode_history_page(state, false); }
void BM_DecodeAndVerifyHistoryPage(benchmark::State& state) { decode_history_page(state, true); }

BENCHMARK(BM_DecodeHistoryPage);
BENCHMARK(BM_DecodeAndVerifyHistoryPage);

}  // namespace

// The name must match the registered benchmark's name exactly, or no ratios are printed.
int main(int argc, char** argv) { return qv::bench::run_with_baseline(argc, argv, "BM_Memcpy"); }
