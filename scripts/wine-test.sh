#!/usr/bin/env bash
# Runs the Windows tests under Wine: every GoogleTest executable of the Windows
# build, then the Windows-only script tests in tests/wine/*.sh. Each run gets a
# fresh Wine prefix of its own, removed afterwards.
#
#   scripts/wine-test.sh [NAME...]   only the binaries/scripts whose file name holds NAME
#   ZERLIN_WIN_BUILD                 the build folder (default build/windows)
#   ZERLIN_WINE_TIMEOUT              seconds allowed to each binary or script (default 900)
#
# The test binaries are listed in $ZERLIN_WIN_BUILD/tests/wine-tests.txt when that
# file exists (one path per line, relative to the build folder), else every
# *.exe under $ZERLIN_WIN_BUILD/tests.
set -uo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ZERLIN_WIN_BUILD:-$repo/build/windows}
build=$(cd "$build" 2>/dev/null && pwd) || { echo "wine: no build folder $build; run scripts/build-windows.sh" >&2; exit 2; }
time_limit=${ZERLIN_WINE_TIMEOUT:-900}
filters=("$@")

wine=$(command -v wine64 || command -v wine) || { echo "wine: wine is missing; run scripts/setup.sh" >&2; exit 2; }
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)

run_dir=$(mktemp -d /tmp/zerlin-wine.XXXXXX)
export WINEPREFIX="$run_dir/prefix"
export WINEDEBUG=-all
export WINEARCH=win64
# No Mono or Gecko installer dialogs in a fresh prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="
export ZERLIN_WIN_BUILD="$build" ZERLIN_WINE="$wine" ZERLIN_WINESERVER="$wineserver"

cleanup() {
  "$wineserver" -k >/dev/null 2>&1
  "$wineserver" -w >/dev/null 2>&1
  rm -rf "$run_dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

selected() {
  ((${#filters[@]} == 0)) && return 0
  local f
  for f in "${filters[@]}"; do [[ "$1" == *"$f"* ]] && return 0; done
  return 1
}

# --- the prefix: made by a first command whose transient server is awaited, then one
# persistent server with closed streams (Wine's background processes inherit them).
echo "wine: creating prefix $WINEPREFIX"
"$wine" cmd /c exit >"$run_dir/prefix-init.log" 2>&1
"$wineserver" -w
"$wineserver" -p 600 </dev/null >/dev/null 2>&1

# --- the installed cash-register driver as Windows finds it: INSTALL_DIR of the driver's
# key names a folder (Cyrillic here, as real ones may be) whose bin\fptr10.dll is a copy of
# the simulated driver. The tests also find it as the priority library beside themselves.
if [[ -f "$build/tools/fptr-sim/fptr10.dll" ]]; then
  atol_dir="$run_dir/атол драйвер"
  mkdir -p "$atol_dir/bin"
  cp "$build/tools/fptr-sim/fptr10.dll" "$atol_dir/bin/"
  "$wine" winepath -w "$atol_dir" >"$run_dir/atol-dir.txt" 2>/dev/null
  atol_win=$(tr -d '\r\n' <"$run_dir/atol-dir.txt")
  "$wine" reg add 'HKLM\Software\ATOL\Drivers\10.0\KKT' /v INSTALL_DIR /t REG_SZ /d "$atol_win" /f \
    >"$run_dir/reg-add.log" 2>&1 || echo "wine: could not write INSTALL_DIR (see $run_dir/reg-add.log)"
fi

binaries=()
if [[ -f "$build/tests/wine-tests.txt" ]]; then
  while IFS= read -r line; do
    [[ -z "$line" || "$line" == \#* ]] && continue
    binaries+=("$build/$line")
  done <"$build/tests/wine-tests.txt"
else
  while IFS= read -r exe; do binaries+=("$exe"); done < <(find "$build/tests" -name '*.exe' -type f 2>/dev/null | sort)
fi

passed=0
failed=0
failed_names=()

for exe in "${binaries[@]}"; do
  name=$(basename "$exe")
  selected "$name" || continue
  out="$run_dir/$name.out"
  echo "wine: ==== $name"
  if [[ ! -f "$exe" ]]; then
    echo "wine: $exe is missing"
    ((failed++)); failed_names+=("$name"); continue
  fi
  # Output to a file, not a pipe; the working folder is the binary's, on drive Z:.
  (cd "$(dirname "$exe")" && timeout -k 10 "$time_limit" "$wine" "$exe" --gtest_color=no) >"$out" 2>&1 </dev/null
  rc=$?
  cat "$out"
  summary=$(grep -E '^\[  (PASSED|FAILED)  \] [0-9]+ tests?' "$out" | tr '\n' ' ')
  if ((rc == 0)) && grep -q '^\[  PASSED  \]' "$out"; then
    ((passed++))
    echo "wine: $name passed: ${summary:-no summary}"
  else
    ((failed++)); failed_names+=("$name")
    ((rc == 124)) && echo "wine: $name timed out after $time_limit s"
    echo "wine: $name FAILED (exit $rc): ${summary:-no summary}"
  fi
done

for script in "$repo"/tests/wine/*.sh; do
  [[ -f "$script" ]] || continue
  name=$(basename "$script")
  selected "$name" || continue
  out="$run_dir/$name.out"
  echo "wine: ==== $name"
  timeout -k 10 "$time_limit" bash "$script" >"$out" 2>&1 </dev/null
  rc=$?
  cat "$out"
  if ((rc == 0)); then
    ((passed++))
    echo "wine: $name passed"
  else
    ((failed++)); failed_names+=("$name")
    echo "wine: $name FAILED (exit $rc)"
  fi
done

((passed + failed == 0)) && echo "wine: no test binaries found under $build/tests"
((failed)) && echo "wine: failed: ${failed_names[*]}"
echo "wine: $passed passed, $failed failed"
((failed == 0 && passed > 0)) && exit 0
exit 1
