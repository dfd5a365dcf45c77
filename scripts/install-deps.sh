#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and running Vexolan
# need; does nothing when they are all present.
set -euo pipefail

packages=(
  build-essential cmake pkg-config dpkg-dev file help2man groff-base man-db lintian
  qtbase5-dev libqt5serialport5-dev libmodbus-dev
  libgtest-dev libgmock-dev libbenchmark-dev libboost-dev
  clang-14 libclang-rt-14-dev
  python3-pymodbus python3-serial-asyncio mbpoll
  libcpp-httplib-dev libjs-dygraphs
  chromium chromium-driver python3-selenium
  clang-format clang-tidy cppcheck
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
