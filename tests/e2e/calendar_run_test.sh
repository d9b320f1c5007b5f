#!/usr/bin/env bash
# The real binary through days of validation cycles in seconds of wall time, with
# the calendar moving: ZERLIN_TEST_CLOCK starts the service's clock on Monday
# 2024-05-06 09:00:00 and each wait that runs out moves it by its whole length,
# while ZERLIN_TEST_HOUR_MS makes an hour of waiting 100 ms (builds with the test
# clock: the Linux builds, release included; never the Windows package).
#
# The demo's two registers; `target_time` 05:30, `interval` 12, `delete_days` 1, the
# FN watch on with the first register's FN ending on 05-20 (within `expiry_days`)
# and `repeat_hours` 24. The cash-server log is changed as the cycles go:
#   cycle 1 (05-06 09:00): register 2 is not in the log;
#   cycle 2 (05-06 21:00): it works with another FN: a mismatch;
#   after the reboot script ran: it is gone from the log again, and the expiry rule
#   drops it a day and a half later.
# Checked: the mismatch of the second cycle reboots at the next 05:30 (05-07, not
# 20 h 30 min after the mismatch, which a delay fixed at the loop's start would give); no ERROR
# line at all, so none after the drop; the FN warning is given again, never sooner
# than 24 hours after the last time; every JSON file parses.
source "$(dirname "$0")/lib.sh"
binary=$1 driver=$2 fixtures=$3
repo=$(cd "$(dirname "$0")/../.." && pwd)
[[ -n "$driver" && -f "$driver" ]] || { echo "FAIL: no simulated driver given"; exit 1; }
hour_ms=100
end_day="2024-05-11"

work=$(mktemp -d "${TMPDIR:-/tmp}/zerlin-e2e-календарь.XXXXXX")
PROGRAM="$work/касса"
pid=""
cleanup() {
  [[ -n "$pid" ]] && kill -KILL "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

source <(grep -E '^export DEMO_' "$repo/scripts/demo-folder.sh")
bash "$repo/scripts/demo-folder.sh" "$PROGRAM" "$binary" "$driver"
exe="$PROGRAM/$(basename "$binary")"
log="$PROGRAM/cashserver/logs/AtolFiscalRegister.log"

edit_json "$PROGRAM/fptr-sim.json" '
doc["registers"][0].update(validity="2024-05-20 00:00:00", first_unsent="2024-05-05 09:00:00")'
edit_json "$PROGRAM/service.json" '
doc["validation_fn"].update(interval=12, target_time="05:30", delete_days=1)
doc["fn_watch"].update(enabled=1, expiry_days=30, unsent_days=5, repeat_hours=24)'

# cash_log [FN of register 2]: the cash server's log; without an FN register 2 is
# not in it. Modified "in the future", so it stays the newest recent log all run.
cash_log() {
  {
    echo "2024-05-06 07:30:05,042 [INFO] Cashserver started"
    echo "2024-05-06 07:30:06,118 [INFO] Connected: serialNumber=$DEMO_SERIAL_1, model=АТОЛ 30Ф, fnNumber=$DEMO_FN_1 ok"
    [[ -n "${1:-}" ]] && echo "2024-05-06 07:30:07,250 [INFO] Connected: serialNumber=$DEMO_SERIAL_2, model=АТОЛ 55Ф, fnNumber=$1 ok"
  } >"$log.new"
  touch -d "2024-07-01 00:00:00" "$log.new"
  mv "$log.new" "$log"
}
cash_log

# The service log across its daily files, oldest first.
service_log() { cat $(ls "$PROGRAM"/logs/service.log.* 2>/dev/null | sort) "$PROGRAM/logs/service.log" 2>/dev/null; }
# wait_count TEXT N SECONDS: until N lines of the service log hold TEXT.
wait_count() {
  local i
  for ((i = 0; i < $3 * 20; i++)); do
    (($(service_log | grep -cF -- "$1") >= $2)) && return 0
    sleep 0.05
  done
  return 1
}

(cd / && ZERLIN_TEST_CLOCK="2024-05-06 09:00:00" ZERLIN_TEST_HOUR_MS=$hour_ms exec "$exe" run \
  >"$work/console.txt" 2>&1) &
pid=$!

# Cycle 1 ends with its interval wait (1.2 s here): then the mismatch goes in.
check "the first cycle ends" wait_count "До следующей проверки осталось 12 часов" 1 60
cash_log "$DEMO_LOG_FN_2"
check "the second cycle finds the mismatch" wait_count "будет запущен файл 'reboot.bat'" 1 20
check "the reboot script is launched" wait_count "Будет запущен файл 'reboot.bat'" 1 20
cash_log
check "the register not seen for over a day is dropped" \
  wait_count "С последней валидации ФР №$DEMO_SERIAL_2 прошло более 1 дней, запись будет удалена" 1 60
check "the calendar reaches $end_day" wait_count "$end_day " 1 60
kill -TERM "$pid"
wait "$pid"; rc=$?; pid=""
check "a stop ends the run with code 0 (rc=$rc)" test "$rc" -eq 0

service_log | tr -d '\r' >"$work/service.txt"
line_time() { grep -F -- "$1" "$work/service.txt" | head -1 | cut -c1-19; }
echo "cycles: $(grep -c 'До следующей проверки осталось' "$work/service.txt"), last line: $(tail -1 "$work/service.txt" | cut -c1-19)"

# --- the reboot at the next target_time ------------------------------------------------
mismatch_at=$(line_time "Для ФР№$DEMO_SERIAL_2, актуальным является ФН№$DEMO_LOG_FN_2")
announced=$(grep -F "будет запущен файл 'reboot.bat'" "$work/service.txt" | grep -F "Через" | head -1)
rebooted_at=$(line_time "Будет запущен файл 'reboot.bat'")
echo "mismatch found at $mismatch_at; $announced; launched at $rebooted_at"
check "the mismatch is found in the second cycle, 05-06 21:00" test "${mismatch_at:0:16}" = "2024-05-06 21:00"
# The announced wait: from the announcement's own second to 05-07 05:30:00.
want=$(python3 -c 'import datetime, sys
at = datetime.datetime.strptime(sys.argv[1][:19], "%Y-%m-%d %H:%M:%S")
s = int((datetime.datetime(2024, 5, 7, 5, 30) - at).total_seconds())
print(f"Через {s // 3600}ч.{s % 3600 // 60}м. будет запущен файл")' "$announced")
check "the wait is announced from then to the next 05:30 ($want)" grep -qF "[INFO] $want 'reboot.bat'" <<<"$announced"
check "the reboot script runs at the next 05:30 (05-07 05:30:0x), not 20 h 30 min later" \
  test "${rebooted_at:0:18}" = "2024-05-07 05:30:0"
check "the stand-in reboot script ran" test -s "$PROGRAM/reboot.started"
check "one mismatch, one reboot" test "$(grep -c "Будет запущен файл 'reboot.bat'" "$work/service.txt")" -eq 1

# --- nothing said of a dropped register ------------------------------------------------
dropped_at=$(line_time "прошло более 1 дней, запись будет удалена")
check "no ERROR or CRITICAL line in the whole run" bash -c '! grep -E "\[(ERROR|CRITICAL)\]" "$1"' _ "$work/service.txt"
after_drop=$(awk -v t="$dropped_at" 'substr($0, 1, 19) > t' "$work/service.txt" | grep -c "ФР №$DEMO_SERIAL_2\|ФР№$DEMO_SERIAL_2")
check "after the drop ($dropped_at) no line names register 2 ($after_drop)" test "$after_drop" -eq 0
check "cycles went on for days after the drop" \
  test "$(awk -v t="$dropped_at" 'substr($0, 1, 19) > t' "$work/service.txt" | grep -c 'До следующей проверки осталось')" -ge 4
check "register 2 is gone from the fiscals register" \
  python3 -c 'import json, sys
doc = json.load(open(sys.argv[1], encoding="utf-8"))
sys.exit(0 if [e["serialNumber"] for e in doc["fiscals"]] == [sys.argv[2]] else 1)' "$PROGRAM/service.json" "$DEMO_SERIAL_1"

# --- the FN warning, no more often than repeat_hours ---------------------------------------
grep -F "Срок действия ФН №$DEMO_FN_1 в ФР №$DEMO_SERIAL_1 заканчивается" "$work/service.txt" | cut -c1-19 >"$work/warned.txt"
echo "FN validity warnings at: $(tr '\n' ' ' <"$work/warned.txt")"
check "the FN warning is given again as days pass ($(wc -l <"$work/warned.txt") times)" test "$(wc -l <"$work/warned.txt")" -ge 3
check "never sooner than 24 hours after the last time" python3 - "$work/warned.txt" <<'EOF'
import datetime, sys
times = [datetime.datetime.strptime(l.strip(), "%Y-%m-%d %H:%M:%S") for l in open(sys.argv[1]) if l.strip()]
gaps = [(b - a).total_seconds() / 3600 for a, b in zip(times, times[1:])]
print("gaps in hours:", gaps)
sys.exit(0 if gaps and min(gaps) >= 24 else 1)
EOF

check "every JSON file parses" json_files_parse "$PROGRAM"
finish
