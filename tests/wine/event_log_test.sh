#!/usr/bin/env bash
# The service log's errors in the event log, under Wine:
#   the message table of zerlin-service.exe (the event-log source's EventMessageFile)
#     renders both events: the start (0x40000001) and an error line (0xC0000002);
#   `run` in a program folder with Cyrillic letters writes its ERROR line (no updater)
#     as an error event of the source KV_Zerlin, and not the collector's (a driver
#     library that does not load);
#   under the service manager the service logs that error and keeps running.
#
# Wine's event log keeps nothing (RegisterEventSourceW and ReportEventW are stubs that
# answer success); ReportEventW prints an error event's strings on the debug channel
# "eventlog", which is where this test reads them back (its wevtutil prints nothing).
#
# Run by scripts/wine-test.sh, which provides the Wine prefix and its server;
# run alone, it asks scripts/wine-test.sh to do that (tests/wine/setup.bash).
set -uo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/setup.bash"

win_folder='C:\Касса\журнал событий'
unix_folder="$WINEPREFIX/drive_c/Касса/журнал событий"
win_exe="$win_folder\\zerlin-service.exe"
work=$(mktemp -d /tmp/zerlin-event-log-test.XXXXXX)
out="$work/out.txt"
source "$repo/tests/wine/helpers.bash"
run_pid=""

finish() {
  [[ -n "$run_pid" ]] && kill -KILL "$run_pid" 2>/dev/null
  "$wine" "$win_exe" remove >/dev/null 2>&1 </dev/null
  rm -rf "$work" "$unix_folder"
}
trap finish EXIT

exe="$build/src/zerlin-service.exe"
[[ -f "$exe" ]] || { echo "FAIL: no $exe"; exit 1; }
mkdir -p "$unix_folder"
cp "$exe" "$unix_folder/"
# A driver library that does not load: the collector's log gets an ERROR line.
printf 'not a library' >"$unix_folder/fptr10.dll"

# --- the message table -------------------------------------------------------------
python3 "$repo/tests/wine/message_table.py" "$unix_folder/zerlin-service.exe" >"$work/messages.txt" 2>&1
for want in '0409 40000001 The %1 service has started.%2\n' '0419 40000001 Служба %1 запущена.%2\n' \
    '0409 c0000002 %1\n' '0419 c0000002 %1\n'; do
  if grep -qxF -- "$want" "$work/messages.txt"; then pass "message table: $want"; else fail "message table: $want" "$work/messages.txt"; fi
done

# --- `run`: the error line as an event ---------------------------------------------------
# events FILE: the insertion strings of the error events in Wine's debug output, decoded
# (Wine shortens each to its first hundred characters or so, ending it with "...").
events() {
  python3 - "$1" <<'PY'
import re, sys
text = open(sys.argv[1], encoding="utf-8", errors="replace").read()
escapes = {"n": "\n", "r": "\r", "t": "\t", "\\": "\\", '"': '"'}
for m in re.finditer(r'err:eventlog:ReportEventW L"((?:[^"\\]|\\.)*)"(\.\.\.)?', text):
    s = re.sub(r"\\([0-9a-f]{4}|.)", lambda e: escapes.get(e.group(1), chr(int(e.group(1), 16)) if len(e.group(1)) == 4 else e.group(1)), m.group(1))
    print(s.replace("\n", "\\n") + ("..." if m.group(2) else ""))
PY
}

WINEDEBUG=-all,err+eventlog "$wine" "$win_exe" run >"$work/run.txt" 2>&1 </dev/null &
run_pid=$!
updater_error="Не удалось запустить '$win_folder\\updater\\updater.exe'"
deadline=$((SECONDS + 90))
until log_messages "$unix_folder" | grep -qxF "$updater_error"; do
  ((SECONDS < deadline)) || break
  sleep 0.5
done
sleep 1
kill -INT "$run_pid"
for ((i = 0; i < 600; i++)); do kill -0 "$run_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$run_pid" 2>/dev/null && { fail "run: still running after Ctrl+C" "$work/run.txt"; kill -KILL "$run_pid"; }
wait "$run_pid" 2>/dev/null
run_pid=""

events "$work/run.txt" >"$work/events.txt"
log_messages "$unix_folder" >"$work/service.txt"
if grep -qxF "$updater_error" "$work/service.txt"; then pass "run: the service log has the error line"; else fail "run: no error line" "$work/service.txt"; fi
# Each event is the start of an ERROR or CRITICAL message of the service log (Wine cuts it).
n_events=$(wc -l <"$work/events.txt")
if ((n_events >= 1)) && python3 - "$work/events.txt" "$unix_folder/logs/service.log" <<'PY'
import re, sys
events = [l.rstrip("\n") for l in open(sys.argv[1], encoding="utf-8")]
log = open(sys.argv[2], encoding="utf-8").read().replace("\r\n", "\n")
# Each ERROR/CRITICAL entry: its message and details (the lines up to the next entry).
entries = re.findall(r"^\S+ \S+ \[(?:ERROR|CRITICAL)\] (.*?)(?=\n\d{4}-\d\d-\d\d |\Z)", log, re.S | re.M)
entries = [e.rstrip("\n").replace("\n", "\\n") for e in entries]
ok = True
for e in events:
    head = e[:-3] if e.endswith("...") else e
    if not any(x.startswith(head) if e.endswith("...") else x == head for x in entries):
        print("not an error line of the service log:", e); ok = False
distinct = {x.split("\\n")[0] for x in entries}
if len(events) != len(distinct):
    print("events:", len(events), "distinct error messages:", len(distinct)); ok = False
sys.exit(0 if ok else 1)
PY
then
  pass "run: each distinct error line of the service log is one error event ($n_events)"
else
  fail "run: events" "$work/events.txt" "$work/run.txt"
fi
if events "$work/run.txt" | grep -q '^Не удалось запустить'; then pass "run: the updater's error is an event"; else fail "run: no event of the updater's error" "$work/events.txt"; fi
collector_error="Не удалось инициализировать драйвер"
if sed 's/\r$//' "$unix_folder/logs/zerlin.log" | grep -qE "^[0-9-]+ [0-9:,]+ \[ERROR\] $collector_error\$" &&
    ! grep -qF "$collector_error" "$work/events.txt"; then
  pass "run: the collector's error ($collector_error) is no event"
else
  fail "run: the collector's error line or its event" "$unix_folder/logs/zerlin.log" "$work/events.txt"
fi

# --- under the service manager: the error logged, the service running -------------------
if w "$win_exe" install && w "$win_exe" start && wait_for_state "$win_exe" running 60; then
  pass "service: installed and running"
else
  fail "service: install or start" "$out"
fi
errors_before=$(grep -cxF "$updater_error" "$work/service.txt")
deadline=$((SECONDS + 60))
until (($(log_messages "$unix_folder" | grep -cxF "$updater_error") > errors_before)); do
  ((SECONDS < deadline)) || break
  sleep 0.5
done
if (($(log_messages "$unix_folder" | grep -cxF "$updater_error") > errors_before)) && sleep 2 &&
    w "$win_exe" status && grep -q ': running' "$out"; then
  pass "service: logged the error and runs on"
else
  fail "service: after its error line" "$out" "$unix_folder/logs/service.log"
fi
w "$win_exe" stop && wait_for_state "$win_exe" stopped 60 || fail "service: stop" "$out"

echo "event log test: $failures failed step(s)"
((failures == 0))
