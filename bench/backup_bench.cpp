// Full backups: export and import of a profile in MB/s, against sealing the same bytes with
// plain XChaCha20-Poly1305 in 256 KiB blocks in the same run, and the peak memory of each.
//
// Every export and import derives its key with Argon2id first (64 MiB, about a quarter of a
// second), which has nothing to do with the profile's size; it is measured on its own
// (BM_KeyDerivation) and taken out of the export and import times, so their MB/s are the file
// work alone.
//
// The profile's database is 16 MiB by default, so that a smoke run stays short. Set
// QV_BACKUP_BENCH_MIB for a bigger one: 256 for the figures we quote, 900 to see that the peak
// memory stays flat for a database close to the 1 GiB limit.
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "backup/backup_key.h"
#include "backup/block_stream.h"
#include "backup/full_backup.h"
#include "baseline_reporter.h"
#include "crypto/aead.h"
#include "crypto/random.h"
#include "platform/clock.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace {

using namespace qv;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kPassphrase = "a passphrase for the benchmark";
constexpr std::size_t kFillerBytes = 256 * 1024;

std::size_t profile_mib() {
  const char* value = std::getenv("QV_BACKUP_BENCH_MIB");
  const long mib = value != nullptr ? std::strtol(value, nullptr, 10) : 0;
  return mib > 0 ? static_cast<std::size_t>(mib) : 16;
}

// A profile whose database holds about profile_mib() MiB of incompressible settings, made
// once for the whole run and removed at exit.
struct BenchProfile {
  std::filesystem::path root;
  std::filesystem::path data;  // the data folder, which is the profile's folder too
  std::uint64_t database_bytes = 0;

  BenchProfile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "backup-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
    data = root / "data";
    auto store = Store::open(data);
    if (!store || !store->device_key(system_random())) std::abort();
    Database& database = store->database();
    auto transaction = Transaction::begin(database);
    auto insert = database.prepare("INSERT INTO settings(k, v) VALUES(?, ?)");
    if (!transaction || !insert) std::abort();
    Bytes filler(kFillerBytes);
    const std::size_t rows = profile_mib() * 1024 * 1024 / kFillerBytes;
    for (std::size_t i = 0; i < rows; ++i) {
      system_random().fill(filler);
      insert->reset();
      if (!insert->bind_text(1, "filler-" + std::to_string(i)) || !insert->bind_blob(2, filler) ||
          !insert->execute()) {
        std::abort();
      }
    }
    if (!transaction->commit()) std::abort();
    if (!database.execute_script("PRAGMA wal_checkpoint(TRUNCATE);")) std::abort();
    database_bytes = std::filesystem::file_size(data / kProfileDatabaseFileName);
  }
  ~BenchProfile() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

  std::filesystem::path backup() const { return root / "bench.qvbackup"; }
};

const BenchProfile& profile() {
  static const BenchProfile made;
  return made;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double key_derivation_seconds() {
  static const double measured = [] {
    std::vector<double> runs;
    for (int i = 0; i < 3; ++i) {
      const auto start = Clock::now();
      if (!passphrase_stream_key(kPassphrase, BackupSalt{}, kBackupStreamKeyLabel)) std::abort();
      runs.push_back(seconds_since(start));
    }
    std::sort(runs.begin(), runs.end());
    return runs[1];
  }();
  return measured;
}

bool make_backup() {
  std::error_code ignored;
  std::filesystem::remove(profile().backup(), ignored);
  return export_backup(profile().data, profile().backup(), kPassphrase, false, system_random())
      .has_value();
}

void BM_RawSeal(benchmark::State& state) {
  const std::uint64_t total = profile().database_bytes;
  Bytes block(kBackupBlockBytes + kAeadTagBytes);
  system_random().fill(block);
  Bytes32 key{};
  Bytes24 nonce{};
  for (auto _ : state) {
    for (std::uint64_t done = 0; done < total; done += kBackupBlockBytes) {
      const std::size_t piece =
          static_cast<std::size_t>(std::min<std::uint64_t>(total - done, kBackupBlockBytes));
      ++nonce[0];
      const std::span<std::uint8_t> out(block.data(), piece + kAeadTagBytes);
      if (!aead_seal_into(key, nonce, as_bytes("QVPROF01"), out.first(piece), out)) std::abort();
      benchmark::DoNotOptimize(block.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}

void BM_KeyDerivation(benchmark::State& state) {
  for (auto _ : state) {
    auto key = passphrase_stream_key(kPassphrase, BackupSalt{}, kBackupStreamKeyLabel);
    benchmark::DoNotOptimize(key);
  }
}

void BM_Export(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!make_backup()) {
      state.SkipWithError("export failed");
      break;
    }
    state.SetIterationTime(std::max(seconds_since(start) - key_derivation_seconds(), 1e-6));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * profile().database_bytes));
}

void BM_Import(benchmark::State& state) {
  if (!make_backup()) {
    state.SkipWithError("export failed");
    return;
  }
  for (auto _ : state) {
    const auto start = Clock::now();
    auto restored = import_backup(profile().data, profile().backup(), kPassphrase,
                                  system_random(), system_clock());
    const double elapsed = seconds_since(start);
    if (!restored) {
      state.SkipWithError(restored.error().message.c_str());
      break;
    }
    state.SetIterationTime(std::max(elapsed - key_derivation_seconds(), 1e-6));
    std::error_code ignored;
    std::filesystem::remove_all(*restored, ignored);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * profile().database_bytes));
}

// The peak resident memory of `work` run in a child process of its own, in MiB, so that
// neither the profile built above nor an earlier benchmark counts.
double peak_mib(const std::function<bool()>& work) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) ::_exit(work() ? 0 : 1);
  int status = 0;
  rusage usage{};
  if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return -1;
  }
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

void BM_PeakMemory(benchmark::State& state) {
  double key_only = 0;
  double exporting = 0;
  double importing = 0;
  for (auto _ : state) {
    key_only = peak_mib([] {
      return passphrase_stream_key(kPassphrase, BackupSalt{}, kBackupStreamKeyLabel).has_value();
    });
    exporting = peak_mib(make_backup);
    importing = peak_mib([] {
      auto restored = import_backup(profile().data, profile().backup(), kPassphrase,
                                  system_random(), system_clock());
      if (restored) std::filesystem::remove_all(*restored);
      return restored.has_value();
    });
  }
  if (key_only < 0 || exporting < 0 || importing < 0) state.SkipWithError("a child failed");
  state.counters["database_MiB"] =
      static_cast<double>(profile().database_bytes) / (1024.0 * 1024.0);
  state.counters["peak_key_only_MiB"] = key_only;
  state.counters["peak_export_MiB"] = exporting;
  state.counters["peak_import_MiB"] = importing;
}

BENCHMARK(BM_RawSeal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyDerivation)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Export)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_Import)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_PeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return qv::bench::run_with_baseline(argc, argv, "BM_RawSeal"); }
