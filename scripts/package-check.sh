#!/usr/bin/env bash
# CI check of the Debian packages, on this machine:
#   scripts/package-check.sh [BUILD_DIR]      (default: build-package)
# Builds the packages, checks their contents and dependencies, installs them
# with apt-get, builds examples/minimal-host (find_package(Vexolan) and
# pkg-config) and examples/qt-host against the installed files, runs the
# three builds against vexolan-plcsim from the tools package, has the
# installed vexolan-host serve its browser view, and purges the packages again
# so that later builds see the tree's header, not an installed one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
packages=(libvexolan1 libvexolan-dev vexolan-tools)

fail() {
  echo "package-check: $*" >&2
  exit 1
}

tmp=$(mktemp -d)
sim_pid=""
host_pid=""
installed=""
cleanup() {
  local status=$?
  if [ -n "$host_pid" ]; then
    kill "$host_pid" 2>/dev/null || true
    wait "$host_pid" 2>/dev/null || true
  fi
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  if [ -n "$installed" ]; then
    timeout 120 $sudo apt-get purge -y -qq "${packages[@]}" </dev/null >/dev/null ||
      echo "package-check: could not remove ${packages[*]}" >&2
  fi
  rm -rf "$tmp"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- build -----------------------------------------------------------------
deb_list=$(timeout 900 "$root/scripts/package.sh" "$@")
declare -A deb
while read -r file; do
  [ -n "$file" ] && deb[$(dpkg-deb -f "$file" Package)]=$file
done <<<"$deb_list"
for p in "${packages[@]}"; do
  [ -n "${deb[$p]:-}" ] || fail "package $p was not built"
done

# --- contents and dependencies -----------------------------------------------
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=usr/lib/$multiarch

contains() {  # contains PACKAGE PATH...
  local pkg=$1 list
  list=$(dpkg -c "${deb[$pkg]}" | awk '{print $6}')
  shift
  for path in "$@"; do
    grep -qxF "./$path" <<<"$list" || fail "$pkg lacks /$path"
  done
}
depends_on() {  # depends_on PACKAGE DEPENDENCY...
  local pkg=$1 names
  names=$(dpkg-deb -f "${deb[$pkg]}" Depends | tr ',|' '\n' | awk '{print $1}')
  shift
  for d in "$@"; do
    grep -qxF "$d" <<<"$names" || fail "$pkg does not depend on $d"
  done
}

contains libvexolan1 "$libdir/libvexolan.so.1"
contains libvexolan-dev usr/include/vexolan/vexolan.h "$libdir/libvexolan.so" \
  "$libdir/pkgconfig/vexolan.pc" "$libdir/cmake/Vexolan/VexolanConfig.cmake" \
  "$libdir/cmake/Vexolan/VexolanConfigVersion.cmake" "$libdir/cmake/Vexolan/VexolanTargets.cmake"
tools=(usr/bin/vexolan-host usr/bin/vexolan-plcsim)
contains vexolan-tools "${tools[@]}"
if dpkg -c "${deb[libvexolan1]}" | awk '{print $6}' | grep -qE '\.(h|pc|cmake)$|\.so$'; then
  fail "libvexolan1 carries development files"
fi
# Debian's own checks, and what they do not cover: the licence and changelog
# in every package, the ldconfig trigger instead of maintainer scripts, a man
# page and a completion for each tool, and no path of the build machine in
# any program.
for p in "${packages[@]}"; do
  contains "$p" "usr/share/doc/$p/copyright" "usr/share/doc/$p/changelog.Debian.gz"
done
dpkg-deb --ctrl-tarfile "${deb[libvexolan1]}" | tar -xO ./triggers 2>/dev/null |
  grep -qx 'activate-noawait ldconfig' || fail "libvexolan1 has no ldconfig trigger"
for script in postinst postrm; do
  if dpkg-deb -I "${deb[libvexolan1]}" "$script" >/dev/null 2>&1; then
    fail "libvexolan1 has a $script script; the ldconfig trigger does its work"
  fi
done
for tool in "${tools[@]}"; do
  name=$(basename "$tool")
  contains vexolan-tools "usr/share/man/man1/$name.1.gz" "usr/share/bash-completion/completions/$name"
done
# Every directory is 0755 (drwxr-xr-x): dpkg makes a missing directory with
# the package's mode, and a 0700 one would shut users out of what lies below.
for p in "${packages[@]}"; do
  listing=$(dpkg-deb --fsys-tarfile "${deb[$p]}" | tar -tvf -)
  grep -q '^d' <<<"$listing" || fail "$p lists no directory"
  bad=$(awk '$1 ~ /^d/ && $1 != "drwxr-xr-x"' <<<"$listing")
  [ -z "$bad" ] || fail "$p has directories that are not 0755:"$'\n'"$bad"
done
mkdir "$tmp/unpacked"
for p in "${packages[@]}"; do dpkg-deb -x "${deb[$p]}" "$tmp/unpacked"; done
build_dir=$(realpath -m "${1:-$root/build-package}")
while read -r file; do
  if file -b "$file" | grep -q '^ELF' &&
    strings -a "$file" | grep -qF -e "$root" -e "$build_dir"; then
    fail "/${file#"$tmp/unpacked/"} holds a path of the build machine: $(strings -a "$file" |
      grep -F -e "$root" -e "$build_dir" | head -1)"
  fi
done < <(find "$tmp/unpacked" -type f)
timeout 600 lintian --fail-on error,warning \
  "${deb[libvexolan1]}" "${deb[libvexolan-dev]}" "${deb[vexolan-tools]}" 2>&1 ||
  fail "lintian reports errors or warnings on the packages"

depends_on libvexolan1 libqt5core5a libc6
depends_on libvexolan-dev libvexolan1 qtbase5-dev
depends_on vexolan-tools libvexolan1 libmodbus5
depends_on vexolan-tools libjs-dygraphs

# On a machine with nothing installed, apt must bring Qt 5 Core and libmodbus
# along (simulated against an empty package database; needs the package lists).
if compgen -G '/var/lib/apt/lists/*_Packages*' >/dev/null; then
  : >"$tmp/empty-status"
  plan=$(timeout 120 apt-get install -s -o Dir::State::status="$tmp/empty-status" \
    "${deb[libvexolan1]}" "${deb[libvexolan-dev]}" "${deb[vexolan-tools]}" </dev/null 2>&1) ||
    { echo "$plan" >&2; fail "apt cannot resolve the packages' dependencies"; }
  for d in libqt5core5a libmodbus5 qtbase5-dev libjs-dygraphs; do
    grep -q "^Inst $d " <<<"$plan" || fail "installing on an empty system does not pull $d"
  done
else
  echo "package-check: no package lists; the fresh-install dependency check is skipped" >&2
fi

# --- install -------------------------------------------------------------------
for p in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    echo "package-check: $p was installed already; it is replaced and removed at the end" >&2
  fi
done
installed=yes
timeout 300 $sudo apt-get install -y -qq --no-install-recommends \
  "${deb[libvexolan1]}" "${deb[libvexolan-dev]}" "${deb[vexolan-tools]}" </dev/null
for p in "${packages[@]}" libqt5core5a libmodbus5 qtbase5-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    fail "$p is not installed after installing the packages"
done

# --- the example host against the installed files --------------------------------
example=$root/examples/minimal-host
timeout 300 cmake -S "$example" -B "$tmp/cmake" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS=-Werror -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$tmp/cmake.log" 2>&1 ||
  { cat "$tmp/cmake.log" >&2; fail "configuring the example with find_package(Vexolan) failed"; }
found=$(sed -n 's/^Vexolan_DIR:PATH=//p' "$tmp/cmake/CMakeCache.txt")
[ "$found" = "/$libdir/cmake/Vexolan" ] || fail "find_package(Vexolan) found $found"
timeout 300 cmake --build "$tmp/cmake" >&2

[ "$(pkg-config --path vexolan)" = "/$libdir/pkgconfig/vexolan.pc" ] ||
  fail "pkg-config finds $(pkg-config --path vexolan), not the installed vexolan.pc"
mkdir "$tmp/pkgconfig"
(cd "$tmp/pkgconfig" && timeout 300 make -f "$example/Makefile" CXXFLAGS="-O2 -Werror") >&2

# The Qt host example: the same integration on QSerialPort, event-driven.
timeout 300 cmake -S "$root/examples/qt-host" -B "$tmp/qt-host" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS=-Werror -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$tmp/qt-host.log" 2>&1 ||
  { cat "$tmp/qt-host.log" >&2; fail "configuring the Qt host example failed"; }
found=$(sed -n 's/^Vexolan_DIR:PATH=//p' "$tmp/qt-host/CMakeCache.txt")
[ "$found" = "/$libdir/cmake/Vexolan" ] || fail "find_package(Vexolan) of the Qt host found $found"
timeout 300 cmake --build "$tmp/qt-host" >&2

installed_lib=$(readlink -f "/$libdir/libvexolan.so.1")
for bin in "$tmp/cmake/minimal-host" "$tmp/pkgconfig/minimal-host" "$tmp/qt-host/qt-host"; do
  loaded=$(ldd "$bin" | awk '$1 == "libvexolan.so.1" {print $3}')
  if [ -z "$loaded" ] || [ "$(readlink -f "$loaded")" != "$installed_lib" ]; then
    fail "$bin loads libvexolan.so.1 from '$loaded', not the installed one"
  fi
done

# --- the installed tools' man pages and completions ---------------------------------
# Each page is made from the program's --help: it must render through man and
# hold every option the program lists as an entry of its own.
for tool in "${tools[@]}"; do
  name=$(basename "$tool")
  MANWIDTH=200 timeout 60 man -E ascii -l "/usr/share/man/man1/$name.1.gz" >/dev/null 2>&1 ||
    fail "man $name does not render"
  timeout 120 /usr/bin/python3 "$root/tests/man/man_pages_test.py" "/$tool" \
    "/usr/share/man/man1/$name.1.gz" >&2 || fail "the man page of $name lacks entries of --help"
  options=$("/$tool" --help | grep -oE -- '--[a-z0-9][a-z0-9-]*' | sort -u)
  # The completion offers exactly the options of --help for a bare "--".
  offered=$(bash -c 'source "$1"; COMP_WORDS=("$2" --); COMP_CWORD=1
    "_${3//-/_}"; printf "%s\n" "${COMPREPLY[@]}"' _ \
    "/usr/share/bash-completion/completions/$name" "/$tool" "$name" | sort -u)
  [ "$offered" = "$options" ] || fail "bash completion of $name offers: $offered"
done

# --- run it against the simulated PLC --------------------------------------------
timeout 120 /usr/bin/vexolan-plcsim --pty "$tmp/plc" --no-live \
  --set hr:40001=1234 --set ir:30001=4321 --set ir:30002=65535 --set hr:40011=777 \
  >"$tmp/sim.out" 2>"$tmp/sim.err" &
sim_pid=$!
for _ in $(seq 100); do
  grep -qx ready "$tmp/sim.out" && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$tmp/sim.err" >&2; fail "vexolan-plcsim did not start"; }
  sleep 0.1
done
grep -qx ready "$tmp/sim.out" || fail "vexolan-plcsim did not get ready"

expected=$'hr 40001: 1234\nir 30001..30002: 4321 65535'
for bin in "$tmp/cmake/minimal-host" "$tmp/pkgconfig/minimal-host"; do
  output=$(timeout 30 "$bin" "$tmp/plc" 6) || fail "$bin exited with status $?: $output"
  [ "$output" = "$expected" ] || fail "$bin printed:"$'\n'"$output"$'\n'"expected:"$'\n'"$expected"
done
# The Qt host also reads hr 40011 once, when its screen opens.
expected=$'once hr 40011: 777\nhr 40001: 1234\nir 30001..30002: 4321 65535'
output=$(timeout 60 "$tmp/qt-host/qt-host" "$tmp/plc" 6) ||
  fail "the Qt host example exited with status $?: $output"
[ "$output" = "$expected" ] || fail "the Qt host printed:"$'\n'"$output"$'\n'"expected:"$'\n'"$expected"
# The installed vexolan-host serves its browser view: the page from inside the
# program, dygraphs from the libjs-dygraphs package it depends on.
timeout 120 /usr/bin/vexolan-host --device "$tmp/plc" --http 127.0.0.1:0 --refresh 0 \
  --duration 60 >"$tmp/host.out" 2>"$tmp/host.err" &
host_pid=$!
url=""
for _ in $(seq 100); do
  url=$(sed -n 's/^vexolan-host: browser view at \(http:[^ ;]*\).*/\1/p' "$tmp/host.err")
  [ -n "$url" ] && break
  kill -0 "$host_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$url" ] || { cat "$tmp/host.err" >&2; fail "the installed vexolan-host serves no browser view"; }
timeout 60 /usr/bin/python3 - "$url" <<'PY' || fail "the installed browser view is incomplete"
import sys
import urllib.request

base = sys.argv[1].rstrip("/")
for path, needle in (("/", b"Vexolan browser view"), ("/view.js", b"EventSource"),
                     ("/dygraphs/dygraph.min.js", b"Dygraph")):
    body = urllib.request.urlopen(base + path, timeout=10).read()
    if needle not in body:
        sys.exit("%s%s lacks %r" % (base, path, needle))
PY
kill "$host_pid"
wait "$host_pid" 2>/dev/null || true
host_pid=""

kill "$sim_pid"
wait "$sim_pid" || fail "vexolan-plcsim did not stop cleanly: $(cat "$tmp/sim.err")"
sim_pid=""

echo "package-check: OK: ${deb[*]}"
