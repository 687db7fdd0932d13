#!/usr/bin/env bash
# Installs what is needed, then builds and runs the whole test suite: the optimised build, the
# address+undefined-sanitizer build (which also replays the fuzz corpora), the thread-sanitizer
# build, the clang/libFuzzer build of the fuzz targets, and a short smoke run of each benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
for preset in default asan tsan fuzz; do
  echo "== build: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== test: $preset"
  ctest --preset "$preset" -j "$jobs"
done

echo "== benchmarks (smoke run; figures are not checked)"
for bench in build/default/bench/*_bench; do
  "$bench" --benchmark_min_time=0.01 >"build/default/$(basename "$bench").log" 2>&1 \
    || { cat "build/default/$(basename "$bench").log"; exit 1; }
done
echo "benchmarks ran"
