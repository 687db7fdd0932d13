// Record encoding and decoding throughput on a realistic mix (varints of every width, signed
// values, texts and lists), against a plain copy of the same bytes.
#include <cstring>
#include <string>
#include <vector>

#include "baseline_reporter.h"
#include "model/codec.h"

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
  std::uint64_t x = 0x9E3779B97F4A7C15ULL;
  for (int i = 0; i < 1000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    Sample s;
    s.channel = x >> (i % 64);  // every varint width
    s.sequence = static_cast<std::uint32_t>(x >> (i % 32));
    s.kind = static_cast<std::uint16_t>(i % 300);
    s.delta = static_cast<std::int64_t>(x) >> (i % 63);
    s.text = std::string(static_cast<std::size_t>(8 + i % 120), static_cast<char>('a' + i % 26));
    for (int j = 0; j < i % 6; ++j) s.refs.push_back(x >> (j * 9));
    for (int j = 0; j < i % 3; ++j) s.tags.push_back("tag" + std::to_string(j));
    samples.push_back(std::move(s));
  }
  return samples;
}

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

const Bytes& encoded() {
  static const Bytes bytes = encode_all();
  return bytes;
}

void BM_Memcpy(benchmark::State& state) {
  const Bytes& src = encoded();
  Bytes dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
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

int main(int argc, char** argv) { return qv::bench::run_with_baseline(argc, argv, "BM_Memcpy"); }
