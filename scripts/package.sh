#!/usr/bin/env bash
# Builds the Debian packages (libvexolan1, libvexolan-dev, vexolan-tools):
#   scripts/package.sh [BUILD_DIR]        (default: build-package)
# A Release build installed under /usr; the build log goes to stderr and the
# paths of the .deb files, one a line, to stdout.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$(realpath -m "${1:-$root/build-package}")
mkdir -p "$dir"

"$root/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DVEXOLAN_BUILD_TESTS=OFF -DVEXOLAN_BUILD_BENCH=OFF -DVEXOLAN_BUILD_FUZZ=OFF >&2

out="$dir/packages"
rm -rf "$out"
(cd "$dir" && cpack -G DEB -B "$out") >&2
rm -rf "$out/_CPack_Packages"
ls -1 "$out"/*.deb
