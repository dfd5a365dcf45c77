#!/usr/bin/env bash
# Sanitizer builds and fuzzing, each in its own build directory:
#   asan  the unit and integration tests (ctest) under AddressSanitizer and
#         UndefinedBehaviorSanitizer, no recovery: any report fails   build-asan
#   tsan  the concurrency stress test under ThreadSanitizer            build-tsan
#   fuzz  the fuzz targets with clang-14 and libFuzzer under ASan and UBSan:
#         the committed corpus replayed, then FUZZ_RUNS executions of each
#         target from a fixed seed (default 50000; 0 replays only), so the
#         same tree always takes the same path (scripts/fuzz.sh --minutes N
#         fuzzes longer from random seeds)                             build-fuzz
#
# Usage: scripts/sanitizers.sh [asan] [tsan] [fuzz]     (no argument: all three)
# Environment: FUZZ_RUNS (per target), SANITIZER_BUILD_PREFIX (directories
# are PREFIX-asan, PREFIX-tsan, PREFIX-fuzz; default: build in the repository).
# Needs clang-14 for the fuzz step; everything else is the usual tool set.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
prefix=${SANITIZER_BUILD_PREFIX:-$root/build}
fuzz_runs=${FUZZ_RUNS:-50000}
jobs=$(nproc)
steps=("$@")
[ ${#steps[@]} -eq 0 ] && steps=(asan tsan fuzz)
# The library's debug-build assertions stay on in every sanitizer build.
common=(-DVEXOLAN_BUILD_BENCH=OFF -DVEXOLAN_ASSERTIONS=ON)

# Any sanitizer report ends the process with an error; the leak checker runs
# at exit of every test program.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1:strict_init_order=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/stress/tsan.supp}

say() { printf '\n== %s\n' "$*"; }

run_asan() {
  local dir=$prefix-asan
  say "AddressSanitizer + UndefinedBehaviorSanitizer: $dir"
  "$root/scripts/build.sh" "$dir" "${common[@]}" -DVEXOLAN_SANITIZE=address,undefined
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600
}

run_tsan() {
  local dir=$prefix-tsan
  say "ThreadSanitizer: $dir"
  cmake -S "$root" -B "$dir" -DVEXOLAN_WERROR=ON "${common[@]}" -DVEXOLAN_SANITIZE=thread \
    -DVEXOLAN_BUILD_TOOLS=OFF -DVEXOLAN_BUILD_FUZZ=OFF >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; exit 1; }
  cmake --build "$dir" -j "$jobs" --target vexolan_stress_tests
  # ThreadSanitizer needs its fixed memory layout, which some kernels' address
  # space randomization breaks; running without randomization is harmless.
  local launch=()
  command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null &&
    launch=(setarch "$(uname -m)" -R)
  "${launch[@]}" ctest --test-dir "$dir" -L stress --output-on-failure --timeout 600
}

run_fuzz() {
  say "libFuzzer (clang-14) + ASan + UBSan: $prefix-fuzz"
  FUZZ_BUILD=$prefix-fuzz "$root/scripts/fuzz.sh" --runs "$fuzz_runs" --seed 1
}

start=$SECONDS
for step in "${steps[@]}"; do
  case $step in
    asan) run_asan ;;
    tsan) run_tsan ;;
    fuzz) run_fuzz ;;
    *) echo "unknown step $step (asan, tsan, fuzz)" >&2; exit 2 ;;
  esac
done
say "sanitizers: ${steps[*]} clean in $((SECONDS - start)) s"
