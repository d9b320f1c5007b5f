#!/usr/bin/env bash
# Installs what the Linux and Windows builds and the tests need (Debian, as root).
# Safe to run again: only missing packages are installed. Extra package names given
# as arguments are installed too (scripts/fuzz.sh asks for its compiler this way).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  nlohmann-json3-dev libpcre2-dev libpugixml-dev libssl-dev libcurl4-openssl-dev libcli11-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  python3 python3-cryptography openssl time
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix
  wine64 wine dpkg-dev
  wixl msitools osslsigncode
  prometheus prometheus-node-exporter
  strace
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
