# Sourced first by each Wine script test. Run alone, a test hands itself to
# scripts/wine-test.sh, which makes a Wine prefix and its server and runs the test there.
# Sets repo, build (the Windows build folder) and wine (the Wine loader).
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
if [[ -z "${WINEPREFIX:-}" || -z "${ZERLIN_WINE:-}" ]]; then
  exec bash "$repo/scripts/wine-test.sh" "$(basename "$0")"
fi
build=${ZERLIN_WIN_BUILD:-$repo/build/windows}
wine=$ZERLIN_WINE

# Sets exe and dll to the built zerlin-service.exe and the simulated driver's
# fptr10.dll; ends the test when either is missing.
find_service_and_driver() {
  exe=$(find "$build/src" -maxdepth 1 -name zerlin-service.exe -type f | head -n 1)
  dll=$(find "$build/tools/fptr-sim" -maxdepth 1 -name fptr10.dll -type f | head -n 1)
  [[ -n "$exe" && -n "$dll" ]] || { echo "FAIL: zerlin-service.exe or fptr10.dll missing under $build"; exit 1; }
}
