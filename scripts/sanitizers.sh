#!/usr/bin/env bash
# Sanitizer builds and fuzzing, each in its own build directory:
#   asan  the unit and integration tests (ctest) under AddressSanitizer and
#         UndefinedBehaviorSanitizer, no recovery: any report fails   build-asan
#   tsan  the concurrency stress test under ThreadSanitizer            build-tsan
#   fuzz  the fuzz targets with clang-14 and libFuzzer under ASan and UBSan:
#         the committed corpus replayed, then each target fuzzed for
#         FUZZ_SECONDS (default 60; 0 replays only)                    build-fuzz
#
# Usage: scripts/sanitizers.sh [asan] [tsan] [fuzz]     (no argument: all three)
# Environment: FUZZ_SECONDS (per target), SANITIZER_BUILD_PREFIX (directories
# are PREFIX-asan, PREFIX-tsan, PREFIX-fuzz; default: build in the repository).
# Needs clang-14 for the fuzz step; everything else is the usual tool set.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
prefix=${SANITIZER_BUILD_PREFIX:-$root/build}
fuzz_seconds=${FUZZ_SECONDS:-60}
jobs=$(nproc)
steps=("$@")
[ ${#steps[@]} -eq 0 ] && steps=(asan tsan fuzz)
common=(-DVEXOLAN_BUILD_BENCH=OFF)

# Any sanitizer report ends the process with an error; the leak checker runs
# at exit of every test program.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1:strict_init_order=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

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
  local dir=$prefix-fuzz
  say "libFuzzer (clang-14) + ASan + UBSan: $dir"
  command -v clang++-14 >/dev/null || { echo "clang-14 is needed for the fuzz targets" >&2; exit 1; }
  CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$dir" -DVEXOLAN_WERROR=ON "${common[@]}" \
    -DVEXOLAN_SANITIZE=address,undefined -DVEXOLAN_LIBFUZZER=ON \
    -DVEXOLAN_BUILD_TESTS=OFF -DVEXOLAN_BUILD_TOOLS=OFF >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; exit 1; }
  local targets=(responses call_sequences address)
  cmake --build "$dir" -j "$jobs" --target "${targets[@]/#/vexolan_fuzz_}"

  local failed=0 t exe log
  for t in "${targets[@]}"; do
    exe=$dir/fuzz/vexolan_fuzz_$t
    "$exe" -runs=0 "$root/fuzz/corpus/$t" >"$dir/replay-$t.log" 2>&1 ||
      { cat "$dir/replay-$t.log"; echo "corpus replay of $t failed" >&2; exit 1; }
    echo "corpus $t: $(find "$root/fuzz/corpus/$t" -type f | wc -l) inputs replayed"
  done
  [ "$fuzz_seconds" -gt 0 ] || return 0
  for t in "${targets[@]}"; do
    exe=$dir/fuzz/vexolan_fuzz_$t
    log=$dir/fuzz-$t.log
    # New inputs go to the build directory's corpus, never to the committed
    # seeds; crash inputs to artifacts/.
    mkdir -p "$dir/corpus/$t" "$dir/artifacts"
    if "$exe" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$dir/artifacts/$t-" \
      "$dir/corpus/$t" "$root/fuzz/corpus/$t" >"$log" 2>&1; then
      local runs
      runs=$(sed -n 's/^stat::number_of_executed_units: //p' "$log")
      echo "fuzz $t: ${runs:-?} executions in ${fuzz_seconds} s ($((${runs:-0} / fuzz_seconds))/s)," \
        "corpus $(find "$dir/corpus/$t" -type f | wc -l) inputs"
    else
      failed=1
      grep -E 'invariant violated|ERROR|SUMMARY|runtime error|Test unit written' "$log" >&2 || tail -40 "$log" >&2
      echo "fuzz $t FAILED; full log $log; reproduce with: $exe $dir/artifacts/$t-*" >&2
    fi
  done
  return "$failed"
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
