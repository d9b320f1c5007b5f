#!/usr/bin/env bash
# The Windows cross-build: the static dependencies (cached), then every target of
# the windows-release preset in build/windows (zerlin-service.exe, the test
# executables, the tools).
#
#   scripts/build-windows.sh [-DOPTION=VALUE ...]   extra options for the configure step
#   ZERLIN_WIN_TARGETS="zerlin_platform"            build only these targets
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export ZERLIN_WIN_PREFIX=${ZERLIN_WIN_PREFIX:-/var/cache/zerlin-service/mingw64}

bash "$repo/scripts/build-windows-deps.sh"

cd "$repo"
cmake --preset windows-release "$@" >/dev/null
targets=()
for t in ${ZERLIN_WIN_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build --preset windows-release "${targets[@]}"
echo "windows build: done in $repo/build/windows"
