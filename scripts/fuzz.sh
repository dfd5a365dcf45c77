#!/usr/bin/env bash
# The fuzz targets with clang-14 and libFuzzer under ASan and UBSan, in one
# build directory (FUZZ_BUILD, default build-fuzz in the repository):
#
#   scripts/fuzz.sh [--runs N] [--seed S] [TARGET...]   replay the committed
#       corpus, then N executions per target from seed S (default 1). The same
#       tree, corpus and seed take the same path every time: this is what the
#       tests run, so a find there is caused by the tree, never by chance.
#   scripts/fuzz.sh --minutes N [TARGET...]              replay, then N minutes
#       per target from a fresh random seed, for a developer to run before
#       stopping. New inputs go to FUZZ_BUILD/corpus/, crash inputs to
#       FUZZ_BUILD/artifacts/; every find is fixed and its input committed as
#       fuzz/corpus/TARGET/regression_<what it found>.
#
# TARGET is responses, call_sequences or address (default: all three).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${FUZZ_BUILD:-$root/build-fuzz}
runs=0
seed=1
minutes=0
targets=()
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --minutes) minutes=$2; shift 2 ;;
    responses | call_sequences | address) targets+=("$1"); shift ;;
    *) echo "usage: scripts/fuzz.sh [--runs N] [--seed S] [--minutes N] [TARGET...]" >&2; exit 2 ;;
  esac
done
[ ${#targets[@]} -eq 0 ] && targets=(responses call_sequences address)

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1:strict_init_order=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

command -v clang++-14 >/dev/null || { echo "clang-14 is needed for the fuzz targets" >&2; exit 1; }
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$dir" -DVEXOLAN_WERROR=ON -DVEXOLAN_BUILD_BENCH=OFF \
  -DVEXOLAN_SANITIZE=address,undefined -DVEXOLAN_LIBFUZZER=ON -DVEXOLAN_ASSERTIONS=ON \
  -DVEXOLAN_BUILD_TESTS=OFF -DVEXOLAN_BUILD_TOOLS=OFF >"$dir.configure.log" 2>&1 ||
  { cat "$dir.configure.log"; exit 1; }
cmake --build "$dir" -j "$(nproc)" --target "${targets[@]/#/vexolan_fuzz_}"

for t in "${targets[@]}"; do
  "$dir/fuzz/vexolan_fuzz_$t" -runs=0 "$root/fuzz/corpus/$t" >"$dir/replay-$t.log" 2>&1 ||
    { cat "$dir/replay-$t.log"; echo "corpus replay of $t failed" >&2; exit 1; }
  echo "corpus $t: $(find "$root/fuzz/corpus/$t" -type f | wc -l) inputs replayed"
done

# One target's run: libFuzzer's own arguments after the target's name.
fuzz_one() {
  local t=$1 scratch=$2 log=$dir/fuzz-$1.log
  shift 2
  mkdir -p "$dir/artifacts"
  if "$dir/fuzz/vexolan_fuzz_$t" "$@" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$dir/artifacts/$t-" "$scratch" "$root/fuzz/corpus/$t" >"$log" 2>&1; then
    echo "fuzz $t: $(sed -n 's/^stat::number_of_executed_units: //p' "$log") executions," \
      "$(find "$scratch" -type f | wc -l) new inputs"
    return 0
  fi
  grep -E 'invariant violated|ERROR|SUMMARY|runtime error|Test unit written' "$log" >&2 || tail -40 "$log" >&2
  echo "fuzz $t FAILED; full log $log; reproduce with: $dir/fuzz/vexolan_fuzz_$t $dir/artifacts/$t-*" >&2
  return 1
}

failed=0
if [ "$minutes" -gt 0 ]; then
  for t in "${targets[@]}"; do
    mkdir -p "$dir/corpus/$t"
    fuzz_one "$t" "$dir/corpus/$t" -max_total_time=$((minutes * 60)) || failed=1
  done
elif [ "$runs" -gt 0 ]; then
  # A scratch corpus of its own each time, so that an earlier run's finds do
  # not change the path this one takes.
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  for t in "${targets[@]}"; do
    mkdir -p "$scratch/$t"
    fuzz_one "$t" "$scratch/$t" -seed="$seed" -runs="$runs" || failed=1
  done
fi
exit "$failed"
