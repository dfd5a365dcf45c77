#!/usr/bin/env bash
# Installs what is missing, builds, starts the simulated PLC on a
# pseudo-terminal and polls it with the host tool for about ten seconds.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
cd "$root"
scripts/install-deps.sh
scripts/build.sh build
exec scripts/demo.sh build "$@"
