#!/usr/bin/env bash
# Formatting, clang-tidy and cppcheck over the project's own code.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${1:-build-lint}

mapfile -t sources < <(git ls-files '*.cpp' '*.h' | grep -v '^fuzz/corpus/')
echo "clang-format: ${#sources[@]} files"
clang-format --dry-run -Werror "${sources[@]}"

cmake -S . -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
mapfile -t units < <(git ls-files 'driver/*.cpp' 'framing/*.cpp' 'image/*.cpp' 'varlists/*.cpp' \
  'tools/*.cpp' 'tests/*.cpp' 'fuzz/*.cpp' 'bench/*.cpp')
echo "clang-tidy: ${#units[@]} files"
printf '%s\n' "${units[@]}" |
  xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet 2>&1 |
  grep -v -E '^[0-9]+ warnings? generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter' |
  tee "$build/clang-tidy.log" || true
if grep -q -E 'warning:|error:' "$build/clang-tidy.log"; then exit 1; fi

echo "cppcheck"
cppcheck --enable=warning,performance,portability --std=c++17 --inline-suppr --quiet \
  --error-exitcode=1 --suppress=missingIncludeSystem -I include -I . \
  core driver framing image varlists tools
