#!/usr/bin/env bash
# Builds a Release tree in build-bench and runs the whole benchmark suite:
# CRC, transaction cost, scale, memory and, when the tools are built, end to
# end over a pty. Prints the summary tables with their ratios.
#   scripts/bench.sh [Google Benchmark options, e.g. --benchmark_filter=crc]
# VEXOLAN_BENCH_BUILD_DIR overrides the build directory.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${VEXOLAN_BENCH_BUILD_DIR:-$root/build-bench}
# Options for vexolan_bench travel as a CMake list; always set, so that an
# earlier run's options do not linger in the cache.
args=$(IFS=';'; echo "$*")
"$root/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Release -DVEXOLAN_BUILD_TESTS=OFF \
  -DVEXOLAN_BUILD_FUZZ=OFF -DVEXOLAN_BUILD_TOOLS=ON -DVEXOLAN_BUILD_BENCH=ON \
  "-DVEXOLAN_BENCH_ARGS=$args"
echo "CPU: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $(nproc) cores"
cmake --build "$dir" --target bench
