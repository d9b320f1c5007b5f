# Sourced first by each Wine script test. Run alone, a test hands itself to
# scripts/wine-test.sh, which makes a Wine prefix and its server and runs the test there.
# Sets repo, build (the Windows build folder) and wine (the Wine loader).
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
if [[ -z "${WINEPREFIX:-}" || -z "${ZERLIN_WINE:-}" ]]; then
  exec bash "$repo/scripts/wine-test.sh" "$(basename "$0")"
fi
build=${ZERLIN_WIN_BUILD:-$repo/build/windows}
wine=$ZERLIN_WINE
