#!/usr/bin/env bash
# The main job: the simulated PLC on a pseudo-terminal, paced like a 19200
# baud line, and the host tool polling it for about ten seconds with the demo
# variables (all six areas) and one write that then reads back.
# Usage: scripts/demo.sh BUILD_DIR [extra vexolan-host options]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
shift || true

work=$(mktemp -d)
link="$work/plc"
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

"$build/tools/plcsim/vexolan-plcsim" --pty "$link" --pace 19200 \
  --set hr:40001=1234 --set hr:40002=0x00FF --set coil:1=1 --set coil:3=1 \
  --set hr:40005=0x41BC --set hr:40007=0xFFF6 \
  >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 100); do grep -q ready "$work/sim.out" 2>/dev/null && break; sleep 0.05; done
grep -q ready "$work/sim.out" || { cat "$work/sim.err"; echo "the simulated PLC did not start" >&2; exit 1; }

status=0
"$build/tools/host/vexolan-host" --library "$build/libvexolan.so.1" --device "$link" --baud 19200 \
  --vars "$root/tools/demo.vars" --write "4 200 4711,42" --duration 10 "$@" || status=$?
kill "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
sim_pid=""
cat "$work/sim.err"
exit "$status"
