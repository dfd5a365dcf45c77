#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs every
# test: unit, library-load, simulated-PLC and integration tests, then the
# Debian packages built, installed and used by the example host.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
cd "$root"
scripts/install-deps.sh
scripts/build.sh build
ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 300
scripts/package-check.sh build-package
