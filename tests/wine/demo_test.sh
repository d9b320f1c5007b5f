#!/usr/bin/env bash
# The demo's program folder (scripts/demo-folder.sh) run by zerlin-service.exe
# `run` under Wine, with the simulated fptr10.dll as the priority library: both
# device records, service.json after the first cycle (the confirmed register's
# v_time refreshed, the mismatched one's unchanged), the updater launched through
# cmd.exe, the reboot wait begun, the FN watch's warning in the service log.
# Notifications are off here: the Telegram part is covered by the Linux end-to-end
# test (tests/e2e/demo_test.sh).
#
# Run by scripts/wine-test.sh, which provides the Wine prefix and its server;
# run alone, it asks scripts/wine-test.sh to do that (tests/wine/setup.bash).
set -uo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/setup.bash"
source "$repo/tests/e2e/lib.sh"

win_folder='C:\Касса\демо'
PROGRAM="$WINEPREFIX/drive_c/Касса/демо"
work=$(mktemp -d /tmp/zerlin-wine-demo.XXXXXX)
run_pid=""
cleanup() {
  [[ -n "$run_pid" ]] && kill -KILL "$run_pid" 2>/dev/null
  rm -rf "$work" "$PROGRAM"
}
trap cleanup EXIT

find_service_and_driver

source <(grep -E '^export DEMO_' "$repo/scripts/demo-folder.sh")
rm -rf "$PROGRAM"
bash "$repo/scripts/demo-folder.sh" --logs-dir "$win_folder\\cashserver\\logs" "$PROGRAM" "$exe" "$dll"

# diagnose first: it finds everything and changes nothing.
listing() { (cd "$PROGRAM" && find . -printf '%p %y %s %T@\n' | LC_ALL=C sort); }
listing >"$work/before.txt"
"$wine" "$win_folder\\zerlin-service.exe" diagnose >"$work/diagnose.txt" 2>&1 </dev/null
rc=$?
listing >"$work/after.txt"
# Wine keeps no security descriptors for files: it makes each folder's owner the
# Unix user's account, which diagnose rightly names. That problem alone is let pass.
if ((rc == 1)) && tail -n 1 "$work/diagnose.txt" | tr -d '\r' |
    grep -qxE "Result: 1 problem\(s\): others than SYSTEM, Administrators and TrustedInstaller may change what the service runs: .*"; then
  rc=0
fi
if ((rc == 0)) && grep -qF "driver in use: $win_folder\\fptr10.dll, version 10.9.5.0" "$work/diagnose.txt"; then
  pass "diagnose: everything found (exit 0), the simulated fptr10.dll in use"
else
  fail "diagnose (exit $rc)"
  sed 's/^/    | /' "$work/diagnose.txt"
fi
check "diagnose changed no file" cmp -s "$work/before.txt" "$work/after.txt"

# Wine's output goes to files: its background processes inherit the streams.
"$wine" "$win_folder\\zerlin-service.exe" run >"$work/run.txt" 2>&1 </dev/null &
run_pid=$!
if wait_for_line "$PROGRAM/logs/service.log" "будет запущен файл 'reboot.bat'" 120; then
  pass "the reboot wait begins"
else
  fail "the reboot wait never began"
  sed 's/^/    | /' "$PROGRAM/logs/service.log" "$PROGRAM/logs/zerlin.log" "$work/run.txt" 2>/dev/null
fi
# Ctrl+C (SIGINT, which Wine turns into CTRL_C_EVENT) is the stop request.
kill -INT "$run_pid"
for ((i = 0; i < 600; i++)); do kill -0 "$run_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$run_pid" 2>/dev/null; then fail "still running after Ctrl+C"; else pass "Ctrl+C ended the run"; fi
wait "$run_pid" 2>/dev/null
run_pid=""

python3 "$repo/tests/e2e/demo_check.py" "$PROGRAM" || fail "records and service.json (above)"

for ((i = 0; i < 50; i++)); do [[ $(wc -l <"$PROGRAM/updater/updater.started" 2>/dev/null) -ge 2 ]] && break; sleep 0.1; done
check "the updater ran through cmd.exe after the collection and after the confirming cycle" \
  test "$(tr -d '\r' <"$PROGRAM/updater/updater.started" 2>/dev/null)" = $'started\nstarted'
check "the reboot script did not run (stopped during the reboot wait)" test ! -e "$PROGRAM/reboot.started"
messages "$PROGRAM/logs/service.log" >"$work/service.txt"
for line in "Соответствие ФР и ФН проверено: True" "Для ФР№$DEMO_SERIAL_2, актуальным является ФН№$DEMO_LOG_FN_2" \
    "Будет запущен '$win_folder\\updater\\updater.bat'" "Служба остановлена"; do
  check "service log: $line" grep -qxF -- "$line" "$work/service.txt"
done
check "service log: the FN watch's warning of the first register's unsent documents (notifications off: no notice)" \
  grep -qE "^ФР №$DEMO_SERIAL_1 не передал в ОФД документы \(3 шт\.\): .* ждёт отправки 7 дн\." "$work/service.txt"
check "... and no notice was prepared" bash -c "! grep -qF 'Уведомление о состоянии ФН будет отправлено в ТГ' '$work/service.txt'"
check "collector log: the priority library" \
  grep -qxF "Будет использоваться приоритетный файл библиотеки '$win_folder\\fptr10.dll'" <(messages "$PROGRAM/logs/zerlin.log")
finish
