#!/usr/bin/env bash
# Times the project's cash-server log scan against `grep -F` on the same 512 MiB
# log whose deciding line comes last, and reports peak memory of both.
#   bench/compare_scan.sh [size in MiB]   (default 512)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
size_mib="${1:-512}"
build="$root/build/bench-release"
work="${TMPDIR:-/tmp}/zerlin-compare-scan"
log="$work/AtolFiscalRegister.log"
serial="00106799999999"
fn="9960440399999999"
runs=5

if [[ ! -x /usr/bin/time ]]; then
  echo "compare_scan: /usr/bin/time is missing; run scripts/setup.sh" >&2
  exit 1
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZERLIN_BENCH=ON -DZERLIN_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target zerlin_scan_cli zerlin_gen_cashlog zerlin_scan_bench >/dev/null

mkdir -p "$work"
if [[ ! -f "$log" || $(stat -c %s "$log") -lt $((size_mib << 20)) ]]; then
  echo "generating a ${size_mib} MiB cash-server log in $log"
  "$build/bench/zerlin_gen_cashlog" "$log" "$size_mib" "$serial" "$fn"
fi
echo "log: $(stat -c %s "$log") bytes, $(wc -l <"$log") lines, $(grep -c 'serialNumber=' "$log") with the serial key"

scan=("$build/bench/zerlin_scan_cli" "$log" "$serial")
grepf=(grep -F "serialNumber=$serial," "$log")

# Both must find the line.
[[ "$("${scan[@]}")" == "$fn" ]] || { echo "compare_scan: the scan did not find $fn" >&2; exit 1; }
"${grepf[@]}" >/dev/null || { echo "compare_scan: grep did not find the line" >&2; exit 1; }

# Best of several warm runs, in seconds.
best_time() {
  local best="" t0 t1 t
  for ((i = 0; i < runs; i++)); do
    t0=$(date +%s%N)
    "$@" >/dev/null
    t1=$(date +%s%N)
    t=$((t1 - t0))
    [[ -z "$best" || $t -lt $best ]] && best=$t
  done
  awk -v ns="$best" 'BEGIN { printf "%.3f", ns / 1e9 }'
}
peak_kib() {
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }'
}

cat "$log" >/dev/null  # into the page cache
scan_s=$(best_time "${scan[@]}")
grep_s=$(best_time "${grepf[@]}")
scan_kib=$(peak_kib "${scan[@]}")
grep_kib=$(peak_kib "${grepf[@]}")

printf '%-28s %8s s   peak %6s KiB\n' "scan (zerlin_scan_cli)" "$scan_s" "$scan_kib"
printf '%-28s %8s s   peak %6s KiB\n' "grep -F (LANG=${LC_ALL:-${LANG:-C}})" "$grep_s" "$grep_kib"
ratio=$(awk -v a="$scan_s" -v b="$grep_s" 'BEGIN { printf "%.2f", a / b }')
echo "ratio scan/grep: $ratio (target <= 1.2); scan peak: $((scan_kib / 1024)) MiB (target < 16)"
awk -v r="$ratio" -v k="$scan_kib" 'BEGIN { exit !(r <= 1.2 && k < 16 * 1024) }' && echo "targets met" || {
  echo "targets NOT met"
  exit 1
}
