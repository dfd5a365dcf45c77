#!/usr/bin/env bash
# Builds the Debian packages (libvexolan1, libvexolan-dev, vexolan-tools):
#   scripts/package.sh [BUILD_DIR]        (default: build-package)
# A Release build installed under /usr, with no path of the source or build
# tree in the programs; the build log goes to stderr and the paths of the
# .deb files, one a line, to stdout.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$(realpath -m "${1:-$root/build-package}")
mkdir -p "$dir"

# Debian's hardened build flags, and both trees mapped away from file names.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cflags="$(cd "$root" && dpkg-buildflags --get CPPFLAGS) $(cd "$root" && dpkg-buildflags --get CXXFLAGS)"
cflags+=" -ffile-prefix-map=$root=. -ffile-prefix-map=$dir=."
ldflags=$(dpkg-buildflags --get LDFLAGS)
"$root/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DVEXOLAN_PACKAGE_BUILD=ON -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" \
  -DVEXOLAN_BUILD_TESTS=OFF -DVEXOLAN_BUILD_BENCH=OFF -DVEXOLAN_BUILD_FUZZ=OFF >&2

out="$dir/packages"
rm -rf "$out"
(cd "$dir" && cpack -G DEB -B "$out") >&2
rm -rf "$out/_CPack_Packages"

# CPack gives a package with a shared library postinst and postrm scripts
# that call ldconfig; Debian has the ldconfig trigger (in the package's
# control files already) do that. The library package is rebuilt without
# the two scripts.
for deb in "$out"/libvexolan[0-9]*_*.deb; do
  unpacked=$(mktemp -d)
  # mktemp makes its directory 0700, and the package's root is that directory.
  chmod 0755 "$unpacked"
  dpkg-deb -R "$deb" "$unpacked"
  rm -f "$unpacked/DEBIAN/postinst" "$unpacked/DEBIAN/postrm"
  grep -qx 'activate-noawait ldconfig' "$unpacked/DEBIAN/triggers" ||
    { echo "package.sh: $deb has no ldconfig trigger" >&2; exit 1; }
  dpkg-deb --root-owner-group -Zgzip --build "$unpacked" "$deb" >&2
  rm -rf "$unpacked"
done
ls -1 "$out"/*.deb
