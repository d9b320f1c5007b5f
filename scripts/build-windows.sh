#!/usr/bin/env bash
# The Windows cross-build: the static dependencies (cached), then every target of
# the windows-release preset in build/windows (zerlin-service.exe, the test
# executables, the tools), or of windows-x86-release in build/windows-x86.
#
#   scripts/build-windows.sh [-DOPTION=VALUE ...]   extra options for the configure step
#   ZERLIN_WIN_ARCH=x86                             the 32-bit build (default x64)
#   ZERLIN_WIN_TARGETS="zerlin_platform"            build only these targets
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
case ${ZERLIN_WIN_ARCH:=x64} in
  x64) preset=windows-release folder=build/windows default_prefix=mingw64 ;;
  x86) preset=windows-x86-release folder=build/windows-x86 default_prefix=mingw32 ;;
  *) echo "windows build: ZERLIN_WIN_ARCH is x64 or x86, not '$ZERLIN_WIN_ARCH'" >&2; exit 2 ;;
esac
export ZERLIN_WIN_ARCH ZERLIN_WIN_PREFIX=${ZERLIN_WIN_PREFIX:-/var/cache/zerlin-service/$default_prefix}

bash "$repo/scripts/build-windows-deps.sh"

cd "$repo"
cmake --preset "$preset" "$@" >/dev/null
targets=()
for t in ${ZERLIN_WIN_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build --preset "$preset" "${targets[@]}"
echo "windows build: done in $repo/$folder"
