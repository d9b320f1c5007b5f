#!/usr/bin/env bash
# The real binary through many validation cycles in little wall time: the loop's
# hour is made 40 ms (ZERLIN_TEST_HOUR_MS, read by builds with the test clock), so
# the interval wait takes 40 ms and the reboot wait under a second; the calendar
# keeps to the wall clock (tests/e2e/calendar_run_test.sh moves it). Meanwhile the
# cash-server log flips the second register between confirmed, mismatched and
# unverifiable (not in the log), and the Telegram stand-in is taken away and given
# back (a relay in front of it stops listening, then listens again), so that notices
# fail, are kept in the outbox and go out later.
#
# Checked: the process's memory (RSS) and open descriptors stay flat, every JSON file
# parses, and every notice the service decided to send either reached the stand-in
# once or is still in the outbox: none lost, none duplicated.
source "$(dirname "$0")/lib.sh"
binary=$1 driver=$2 fixtures=$3
repo=$(cd "$(dirname "$0")/../.." && pwd)
[[ -n "$driver" && -f "$driver" ]] || { echo "FAIL: no simulated driver given"; exit 1; }
run_seconds=${ZERLIN_LONG_RUN_SECONDS:-30}

work=$(mktemp -d "${TMPDIR:-/tmp}/zerlin-e2e-долго.XXXXXX")
PROGRAM="$work/касса"
tg="$work/tg"
mkdir -p "$tg"
pid="" server="" relay=""
cleanup() {
  [[ -n "$pid" ]] && kill -KILL "$pid" 2>/dev/null
  [[ -n "$server" ]] && kill "$server" 2>/dev/null
  [[ -n "$relay" ]] && kill "$relay" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The stand-in answers every request it gets; failures come from the relay in front.
bash "$fixtures/notify/make_certs.sh" "$tg" >/dev/null 2>&1
ok='{"status": 200, "body": "{\"ok\": true, \"result\": {\"message_id\": 1}}"}'
python3 -c "import json, sys; print(json.dumps([json.loads(sys.argv[1])] * 5000))" "$ok" >"$tg/scenario.json"
python3 "$fixtures/notify/tg_server.py" "$tg/server.pem" "$tg/server.key" "$tg/scenario.json" "$tg" &
server=$!
for ((i = 0; i < 100; i++)); do [[ -f "$tg/port" ]] && break; sleep 0.1; done
check "the Telegram stand-in listens" test -f "$tg/port"
live_port=$(cat "$tg/port")
# The notices go through a relay that the test takes down (its port then refuses
# connections: no answer) and brings up again; the address in service.json stays the
# same, as the service rewrites that file itself.
python3 "$(dirname "$0")/relay.py" "$live_port" "$work/relay.down" "$work/relay.port" "$work/relay.stop" &
relay=$!
for ((i = 0; i < 100; i++)); do [[ -f "$work/relay.port" ]] && break; sleep 0.1; done
check "the relay listens" test -f "$work/relay.port"
relay_port=$(cat "$work/relay.port")

source <(grep -E '^export DEMO_' "$repo/scripts/demo-folder.sh")
bash "$repo/scripts/demo-folder.sh" --api-port "$relay_port" --ca "$tg/ca.pem" "$PROGRAM" "$binary" "$driver"
exe="$PROGRAM/$(basename "$binary")"
log="$PROGRAM/cashserver/logs/AtolFiscalRegister.log"

# set_phase N: the cash-server log, and whether the stand-in can be reached, in phase N.
set_phase() {
  local fn2
  case $(($1 % 3)) in
    0) fn2=$DEMO_FN_2 ;;      # confirmed
    1) fn2=$DEMO_LOG_FN_2 ;;  # mismatched: a notice and the reboot wait
    2) fn2="" ;;              # unverifiable: the register is not in the log
  esac
  if (($1 % 2)); then touch "$work/relay.down"; else rm -f "$work/relay.down"; fi
  {
    echo "2024-05-01 07:30:05,042 [INFO] Cashserver started"
    echo "2024-05-01 07:30:06,118 [INFO] Connected: serialNumber=$DEMO_SERIAL_1, model=АТОЛ 30Ф, fnNumber=$DEMO_FN_1 ok"
    [[ -n "$fn2" ]] && echo "2024-05-01 07:30:07,250 [INFO] Connected: serialNumber=$DEMO_SERIAL_2, model=АТОЛ 55Ф, fnNumber=$fn2 ok"
  } >"$log.new"
  touch -d "@$(($(date +%s) + 3600))" "$log.new"
  mv "$log.new" "$log"
}

python3 - "$PROGRAM/service.json" <<'EOF'
import json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    doc = json.load(f)
doc["validation_fn"]["interval"] = 1
# One attempt each (no pause between attempts); what gets no answer waits in the outbox.
doc["notification"].update(max_attempts=1, delay=1, outbox_days=30)
with open(sys.argv[1], "w", encoding="utf-8") as f:
    json.dump(doc, f, ensure_ascii=False, indent=4)
EOF
set_phase 0

# ASan keeps freed memory in quarantine for a while; a small quarantine lets RSS show
# what the program itself holds.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=4:thread_local_quarantine_size_kb=64"
(cd / && ZERLIN_TEST_HOUR_MS=40 exec "$exe" run >"$work/console.txt" 2>&1) &
pid=$!
check "the first cycle ends" wait_for_line "$PROGRAM/logs/service.log" "До следующей проверки осталось" 30

samples="$work/samples.txt"
: >"$samples"
SECONDS=0
phase=0
while ((SECONDS < run_seconds)) && kill -0 "$pid" 2>/dev/null; do
  rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null)
  fds=$(ls "/proc/$pid/fd" 2>/dev/null | wc -l)
  echo "$SECONDS $rss $fds" >>"$samples"
  sleep 1
  # A new phase every two seconds.
  if ((SECONDS / 2 != phase)); then
    phase=$((SECONDS / 2))
    set_phase "$phase"
  fi
done
check "still running after ${run_seconds} s" kill -0 "$pid"
# The last phase gives the stand-in back, so the kept notices can go out before the end.
set_phase 0
sleep 2
kill -TERM "$pid"
wait "$pid"; rc=$?; pid=""
check "a stop ends the run with code 0 (rc=$rc)" test "$rc" -eq 0

messages "$PROGRAM/logs/service.log" >"$work/service.txt"
cycles=$(grep -c "^До следующей проверки осталось" "$work/service.txt")
reboot_waits=$(grep -c "будет запущен файл 'reboot.bat'$" "$work/service.txt")
echo "cycles: $cycles (reboot waits: $reboot_waits), phases: $((phase + 1))"
check "many cycles ($cycles)" test "$cycles" -ge 30
check "mismatches and their reboot waits ($reboot_waits)" test "$reboot_waits" -ge 3
check "confirmations, mismatches and registers not in the log, all seen" bash -c '
  grep -qxF "Соответствие ФР и ФН проверено: True" "$1" &&
  grep -qxF "Соответствие ФР и ФН проверено: False" "$1" &&
  grep -qF "Запись об ФР №$2, не найдена в файле" "$1"' _ "$work/service.txt" "$DEMO_SERIAL_2"
check "notices failed and were kept" grep -qxF "Уведомление сохранено для повторной отправки" "$work/service.txt"
check "kept notices went out later" grep -qF "Повторная отправка уведомления от" "$work/service.txt"
check "no failure reached the critical path" bash -c '! grep -q "CRITICAL" "$1"' _ "$PROGRAM/logs/service.log"

# --- memory and descriptors: the last third against the first third after warm-up
check "memory and descriptors stay flat" python3 - "$samples" <<'EOF'
import sys
rows = [tuple(map(int, line.split())) for line in open(sys.argv[1]) if len(line.split()) == 3]
rows = rows[3:]  # warm-up
third = max(1, len(rows) // 3)
early, late = rows[:third], rows[-third:]
rss_early, rss_late = max(r[1] for r in early), max(r[1] for r in late)
# Descriptors by their floor: a leak raises it for good, while a notice being sent or a
# file being replaced at the moment of a sample is only a passing peak.
fd_early, fd_late = min(r[2] for r in early), min(r[2] for r in late)
print(f"samples {len(rows)}: RSS {rss_early} -> {rss_late} KiB, descriptors {fd_early} -> {fd_late}")
ok = rss_late <= rss_early * 1.10 + 4096 and fd_late <= fd_early + 2
sys.exit(0 if ok else 1)
EOF

# --- every file parses ----------------------------------------------------------------
check "every JSON file parses" json_files_parse "$PROGRAM"

# --- no notice lost, none duplicated ------------------------------------------------------
decided=$(grep -cE "^Уведомление .* будет отправлено в ТГ$" "$work/service.txt")
received=$(wc -l <"$tg/requests" 2>/dev/null || echo 0)
kept=$(python3 -c 'import json, sys
try:
    print(len(json.load(open(sys.argv[1], encoding="utf-8"))["notices"]))
except FileNotFoundError:
    print(0)' "$PROGRAM/notice_outbox.json")
echo "notices: $decided decided, $received reached the stand-in, $kept still kept"
check "every notice reached the stand-in once or is still kept ($received + $kept = $decided)" \
  test "$((received + kept))" -eq "$decided"
check "notices went both ways (some failed, some arrived)" test "$received" -gt 0
finish
