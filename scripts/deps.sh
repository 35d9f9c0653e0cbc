#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (run as root, or with sudo available).
set -euo pipefail
packages=(cmake g++ make qtbase5-dev libqt5serialport5-dev libqwt-qt5-dev libbenchmark-dev
  clang libclang-rt-14-dev dpkg-dev file)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
"${as_root[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
