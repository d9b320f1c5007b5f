#!/usr/bin/env bash
# The monitoring file under Wine: the demo's program folder run by
# zerlin-service.exe `run` with metrics.textfile_dir set to a folder whose path holds
# Cyrillic letters and a blank (C:\Мониторинг POS\textfile inputs); after the first
# validation cycle the file is there, whole, in the exposition format that promtool
# accepts, with both registers; after the stop it says zerlin_service_up 0.
#
# Run by scripts/wine-test.sh, which provides the Wine prefix and its server;
# run alone, it asks scripts/wine-test.sh to do that (tests/wine/setup.bash).
set -uo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/setup.bash"
source "$repo/tests/e2e/lib.sh"

win_folder='C:\Касса\метрики'
PROGRAM="$WINEPREFIX/drive_c/Касса/метрики"
win_textdir='C:\Мониторинг POS\textfile inputs'
textdir="$WINEPREFIX/drive_c/Мониторинг POS/textfile inputs"
work=$(mktemp -d /tmp/zerlin-wine-metrics.XXXXXX)
run_pid=""
cleanup() {
  [[ -n "$run_pid" ]] && kill -KILL "$run_pid" 2>/dev/null
  rm -rf "$work" "$PROGRAM" "$WINEPREFIX/drive_c/Мониторинг POS"
}
trap cleanup EXIT

find_service_and_driver

source <(grep -E '^export DEMO_' "$repo/scripts/demo-folder.sh")
rm -rf "$PROGRAM" "$WINEPREFIX/drive_c/Мониторинг POS"
bash "$repo/scripts/demo-folder.sh" --logs-dir "$win_folder\\cashserver\\logs" "$PROGRAM" "$exe" "$dll"

# The setting as the package writes it: `configure --metrics-dir` (the service is not
# installed here, so its other steps fail; the setting is written all the same).
"$wine" "$win_folder\\zerlin-service.exe" configure --metrics-dir "$win_textdir" >"$work/configure.txt" 2>&1 </dev/null
check "configure wrote the folder into service.json" python3 -c '
import json, sys
doc = json.load(open(sys.argv[1], encoding="utf-8"))
sys.exit(doc.get("metrics", {}).get("textfile_dir") != sys.argv[2] or doc["fn_watch"]["enabled"] != 1)' \
  "$PROGRAM/service.json" "$win_textdir"

"$wine" "$win_folder\\zerlin-service.exe" run >"$work/run.txt" 2>&1 </dev/null &
run_pid=$!
if wait_for_line "$PROGRAM/logs/service.log" "будет запущен файл 'reboot.bat'" 120; then
  pass "the first validation cycle ended"
else
  fail "the first validation cycle never ended"
  sed 's/^/    | /' "$PROGRAM/logs/service.log" "$work/run.txt" 2>/dev/null
fi
prom="$textdir/zerlin_service.prom"
check "the file is in '$win_textdir'" test -f "$prom"
cp "$prom" "$work/running.prom" 2>/dev/null
check "no temporary beside it" test "$(ls -A "$textdir" 2>/dev/null)" = zerlin_service.prom
if command -v promtool >/dev/null; then
  check "promtool check metrics accepts it" bash -c 'promtool check metrics <"$1"' _ "$work/running.prom"
fi
check "it ends with a line break (LF only)" python3 -c '
import sys
b = open(sys.argv[1], "rb").read()
sys.exit(not b.endswith(b"\n") or b"\r" in b)' "$work/running.prom"
for serial in "$DEMO_SERIAL_1" "$DEMO_SERIAL_2"; do
  check "register $serial is in it" grep -q "^zerlin_register_fn_validity_end_timestamp_seconds{serial=\"$serial\"} [0-9]" "$work/running.prom"
done
check "the second register's mismatch" grep -qx "zerlin_register_validation_outcome{serial=\"$DEMO_SERIAL_2\",outcome=\"mismatch\"} 1" "$work/running.prom"
check "service log: where the file goes" grep -qF "Файл мониторинга: '$win_textdir\\zerlin_service.prom'" "$PROGRAM/logs/service.log"

kill -INT "$run_pid"
for ((i = 0; i < 600; i++)); do kill -0 "$run_pid" 2>/dev/null || break; sleep 0.1; done
wait "$run_pid" 2>/dev/null
run_pid=""
check "after the stop: zerlin_service_up 0" grep -qx 'zerlin_service_up 0' "$prom"
finish
