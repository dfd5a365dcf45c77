#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs every
# test: unit, library-load, simulated-PLC, integration and fault-injection
# tests; the same under AddressSanitizer + UndefinedBehaviorSanitizer, the
# concurrency stress test under ThreadSanitizer, the fuzz corpus replayed and
# each target fuzzed for FUZZ_RUNS executions from a fixed seed (default
# 50000), so that a run never fails by chance; then the Debian packages
# built, installed and used by the example host.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
cd "$root"
scripts/install-deps.sh
scripts/build.sh build
ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 300
scripts/sanitizers.sh
scripts/package-check.sh build-package
