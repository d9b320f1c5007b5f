#!/usr/bin/env bash
# A cash-register driver that crashes, aborts, exits or hangs, in the real binary.
# One row a fault, limited to the first register (COM5) of the demo folder: the
# service stays up, writes one ERROR line naming the call, the register and the
# cause, collects the second register, launches the updater and starts the
# validation loop; a stop request then ends it within 2 s with no process of it
# left. A driver that prints junk on its standard streams changes no record.
source "$(dirname "$0")/lib.sh"
binary=$1 driver=$2 fixtures=$3
repo=$(cd "$(dirname "$0")/../.." && pwd)
[[ -n "$driver" && -f "$driver" ]] || { echo "FAIL: no simulated driver given"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zerlin-e2e-драйвер.XXXXXX")
pid=""
cleanup() {
  [[ -n "$pid" ]] && kill -KILL "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

source <(grep -E '^export DEMO_' "$repo/scripts/demo-folder.sh")
exe_name=$(basename "$binary")
folder() {
  folder="$work/$row касса"
  bash "$repo/scripts/demo-folder.sh" "$folder" "$binary" "$driver" >/dev/null
  # No FN watch: its reads would be more calls to fault; the rows name their call.
  edit_json "$folder/service.json" 'doc["fn_watch"]["enabled"] = 0'
}

# faulty_folder CALL ACTION PORT [CALL_TIMEOUT]: the row's folder, the simulated
# driver faulting in CALL (at PORT; "" for every port), the watchdog at CALL_TIMEOUT.
faulty_folder() {
  folder
  edit_json "$folder/fptr-sim.json" "doc['faults'] = [dict(call='$1', action='$2', **({'port': '$3'} if '$3' else {}))]"
  [[ -n "${4:-}" ]] && edit_json "$folder/service.json" "doc['driver'] = {'call_timeout': $4}"
  return 0
}

# Processes of the service's executable in $folder (the service or a driver host).
processes_of_folder() {
  local p
  for p in /proc/[0-9]*; do
    [[ "$(readlink "$p/exe" 2>/dev/null)" == "$folder/$exe_name" ]] && echo "${p#/proc/}"
  done
  return 0
}

row_check() {
  local what=$1
  shift
  if "$@"; then pass "$row: $what"; else fail "$row: $what"; fi
}

# start: the service in the foreground; waits until the validation loop has begun
# (the updater's marker and the loop's first scan line), at most 60 s.
start() {
  (cd / && exec "$folder/$exe_name" run >"$folder.console" 2>&1) &
  pid=$!
  for ((i = 0; i < 600; i++)); do
    [[ -e "$folder/updater/updater.started" ]] && grep -qF "По логам будет" "$folder/logs/service.log" 2>/dev/null &&
      return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# start_or_fail: start, or the row's failure with the collector log's end.
start_or_fail() {
  start && return 0
  fail "$row: the validation loop did not begin"
  sed 's/^/    /' "$folder/logs/zerlin.log" 2>/dev/null | tail -n 15
  [[ -n "$pid" ]] && kill -KILL "$pid" 2>/dev/null
  pid=""
  return 1
}

# start_in_open: the service started, returning once the simulated driver is inside
# libfptr_open (its call log, at most 30 s).
start_in_open() {
  export FPTR_SIM_LOG="$folder/sim-calls.log"
  (cd / && exec "$folder/$exe_name" run >"$folder.console" 2>&1) &
  pid=$!
  unset FPTR_SIM_LOG
  for ((i = 0; i < 300; i++)); do grep -q '^open' "$folder/sim-calls.log" 2>/dev/null && break; sleep 0.1; done
}

# stop_within_2s: SIGTERM, then the checks of the end.
stop_within_2s() {
  local t0 elapsed rc
  t0=$(ms)
  kill -TERM "$pid"
  while kill -0 "$pid" 2>/dev/null && (($(ms) - t0 < 10000)); do sleep 0.02; done
  elapsed=$(($(ms) - t0))
  kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null
  wait "$pid"
  rc=$?
  pid=""
  row_check "ends within 2 s of the stop request (${elapsed} ms)" test "$elapsed" -le 2000
  row_check "exit code 0 (rc=$rc)" test "$rc" -eq 0
  sleep 0.2
  row_check "no process of the service is left" test -z "$(processes_of_folder)"
}

fault_rows=(
  # call action expected cause text
  "open crash процесс драйвера завершён сигналом SIGSEGV"
  "open abort процесс драйвера завершён сигналом SIGABRT"
  "open exit процесс драйвера завершился с кодом 0"
  "open hang нет ответа за 2 s, процесс драйвера завершён"
  "query_data crash процесс драйвера завершён сигналом SIGSEGV"
  "query_data hang нет ответа за 2 s, процесс драйвера завершён"
  "get_param_str exit процесс драйвера завершился с кодом 0"
)
for fault_row in "${fault_rows[@]}"; do
  read -r call action cause <<<"$fault_row"
  row="$call-$action"
  faulty_folder "$call" "$action" COM5 2
  start_or_fail || continue
  row_check "still running" kill -0 "$pid"
  messages "$folder/logs/zerlin.log" >"$folder.zerlin"
  row_check "one ERROR line for the fault" test "$(grep -c '^Сбой драйвера ККТ' "$folder.zerlin")" -eq 1
  row_check "it names the call, the register and the cause" \
    grep -qxF "Сбой драйвера ККТ (COM5), вызов libfptr_$call: $cause" "$folder.zerlin"
  row_check "the second register was collected" test -s "$folder/date/$DEMO_SERIAL_2.json"
  row_check "the first register has no record" test ! -e "$folder/date/$DEMO_SERIAL_1.json"
  row_check "the updater was launched" test -s "$folder/updater/updater.started"
  stop_within_2s
done

# A driver that crashes in libfptr_destroy: the 10.8 handle made to read the version
# is destroyed before the 10.9 one is made, and the 10.9 one after the last register.
# Both faults are lines of their own; both registers are recorded.
row="destroy-crash"
faulty_folder destroy crash ""
if start_or_fail; then
  row_check "still running" kill -0 "$pid"
  messages "$folder/logs/zerlin.log" >"$folder.zerlin"
  row_check "one ERROR line for each destroy" test "$(grep -c '^Сбой драйвера ККТ (.*), вызов libfptr_destroy: процесс драйвера завершён сигналом SIGSEGV$' "$folder.zerlin")" -eq 2
  row_check "both registers recorded" test -s "$folder/date/$DEMO_SERIAL_1.json" -a -s "$folder/date/$DEMO_SERIAL_2.json"
  stop_within_2s
fi

# A driver that starts a process of its own and then crashes: the crash is seen at
# once (not at the watchdog), and what the driver started ends with its host.
row="spawn-then-crash"
faulty_folder open spawn:crash COM5 600
t0=$(ms)
if start_or_fail; then
  row_check "the fault is seen at once, not after the 600 s watchdog ($(($(ms) - t0)) ms to the validation loop)" \
    test $(($(ms) - t0)) -lt 60000
  messages "$folder/logs/zerlin.log" >"$folder.zerlin"
  row_check "its cause is the crash" \
    grep -qxF "Сбой драйвера ККТ (COM5), вызов libfptr_open: процесс драйвера завершён сигналом SIGSEGV" "$folder.zerlin"
  row_check "what the driver started is gone with its host" test "$(processes_of_folder | wc -l)" -eq 1
  stop_within_2s
fi

# A host ended from outside (an administrator's kill): a fault like any other, and
# the host takes SIGTERM (the service's blocked stop signals are not its).
row="host-terminated"
faulty_folder open hang COM5 600
start_in_open
host=""
for p in $(processes_of_folder); do [[ "$p" != "$pid" ]] && host=$p; done
row_check "no signal of the host is blocked" \
  test "$(awk '/^SigBlk:/ {print $2}' "/proc/$host/status" 2>/dev/null)" = 0000000000000000
# A host starts for every collection: it must not pay for libcurl or libcrypto, which
# only a notice needs, nor for a shared PCRE2.
row_check "the host has the driver loaded and neither libcurl, libcrypto nor libpcre2" \
  bash -c 'grep -q "fptr10" "/proc/$1/maps" && ! grep -qE "libcurl|libcrypto|libpcre2" "/proc/$1/maps"' _ "$host"
# Nothing of the service's (its log files) is open in the host: the null device on
# the standard streams, the channel, and what the driver opened itself.
row_check "the host holds none of the service's files" \
  bash -c '[[ "$(readlink /proc/$1/fd/0)" == /dev/null && "$(readlink /proc/$1/fd/1)" == /dev/null &&
             "$(readlink /proc/$1/fd/2)" == /dev/null && "$(readlink /proc/$1/fd/3)" == socket:* ]] &&
           ! ls -l /proc/$1/fd | grep -q "/logs/"' _ "$host"
kill -TERM "$host" 2>/dev/null
for ((i = 0; i < 300; i++)); do [[ -s "$folder/updater/updater.started" ]] && break; sleep 0.1; done
messages "$folder/logs/zerlin.log" >"$folder.zerlin"
row_check "the host's end is the fault" \
  grep -qxF "Сбой драйвера ККТ (COM5), вызов libfptr_open: процесс драйвера завершён сигналом SIGTERM" "$folder.zerlin"
row_check "the second register was collected" test -s "$folder/date/$DEMO_SERIAL_2.json"
stop_within_2s

# A stop request while a driver call hangs (the watchdog far away).
row="stop-in-a-hanging-call"
faulty_folder open hang COM5 600
start_in_open
row_check "the driver is inside libfptr_open" grep -q '^open' "$folder/sim-calls.log"
row_check "a driver host runs beside the service" test "$(processes_of_folder | wc -l)" -ge 2
sleep 0.5
stop_within_2s
messages "$folder/logs/zerlin.log" >"$folder.zerlin"
row_check "a stop is no fault: no ERROR line" bash -c '! grep -q "^Сбой драйвера" "$1"' _ "$folder.zerlin"
row_check "no register read after the stop" test ! -e "$folder/date/$DEMO_SERIAL_2.json"

# The service killed from outside while a driver call hangs: its host dies with it.
row="service-killed-in-a-hanging-call"
faulty_folder open hang COM5
start_in_open
kill -KILL "$pid"
wait "$pid" 2>/dev/null
pid=""
for ((i = 0; i < 50; i++)); do [[ -z "$(processes_of_folder)" ]] && break; sleep 0.1; done
row_check "no driver host outlives the killed service" test -z "$(processes_of_folder)"

# The same with a process of the driver's own (forked inside libfptr_open, which then
# hangs): no death signal passes to it, its host's group takes it down.
row="service-killed-while-the-driver's-process-lives"
faulty_folder open spawn:hang COM5
start_in_open
for ((i = 0; i < 50; i++)); do (($(processes_of_folder | wc -l) >= 3)) && break; sleep 0.1; done
row_check "the service, its host and the driver's own process run" test "$(processes_of_folder | wc -l)" -ge 3
kill -KILL "$pid"
wait "$pid" 2>/dev/null
pid=""
for ((i = 0; i < 50; i++)); do [[ -z "$(processes_of_folder)" ]] && break; sleep 0.1; done
row_check "nothing of it outlives the killed service" test -z "$(processes_of_folder)"
for p in $(processes_of_folder); do kill -KILL "$p"; done

# The program's file deleted while it runs (as an upgrade may replace it): the next
# host still starts, from the running program's own file.
row="program-file-deleted"
faulty_folder open hang COM5 2
start_in_open
cp "$folder/$exe_name" "$folder.kept"
rm -f "$folder/$exe_name"
for ((i = 0; i < 300; i++)); do [[ -e "$folder/updater/updater.started" ]] && break; sleep 0.1; done
row_check "the second register was collected by a fresh host" test -s "$folder/date/$DEMO_SERIAL_2.json"
messages "$folder/logs/zerlin.log" >"$folder.zerlin"
row_check "no host failed to start" bash -c '! grep -q "cannot be started" "$1"' _ "$folder.zerlin"
kill -TERM "$pid"; wait "$pid"; rc=$?; pid=""
row_check "the stop ends it with code 0 (rc=$rc)" test "$rc" -eq 0
row_check "no process of the deleted program is left" \
  bash -c 'for p in /proc/[0-9]*; do [[ "$(readlink "$p/exe" 2>/dev/null)" == "$1 (deleted)" ]] && exit 1; done; exit 0' \
  _ "$folder/$exe_name"
mv "$folder.kept" "$folder/$exe_name"

# Started by a parent that ignores SIGCHLD (inherited across exec): the host's end is
# still read as it was, and what the driver started still ends with its host.
row="started-with-SIGCHLD-ignored"
faulty_folder open spawn:crash COM5 600
(cd / && exec python3 -c 'import os, signal, sys; signal.signal(signal.SIGCHLD, signal.SIG_IGN); os.execv(sys.argv[1], sys.argv[1:])' \
  "$folder/$exe_name" run >"$folder.console" 2>&1) &
pid=$!
for ((i = 0; i < 600; i++)); do [[ -e "$folder/updater/updater.started" ]] && break; sleep 0.1; done
messages "$folder/logs/zerlin.log" >"$folder.zerlin"
row_check "the crash reads as the crash" \
  grep -qxF "Сбой драйвера ККТ (COM5), вызов libfptr_open: процесс драйвера завершён сигналом SIGSEGV" "$folder.zerlin"
row_check "the driver's own process is gone with its host" test "$(processes_of_folder | wc -l)" -eq 1
stop_within_2s

# Junk on the driver's standard streams: the same records as without it.
normalised_records() {
  python3 - "$1" <<'EOF'
import glob, json, os, sys
for path in sorted(glob.glob(os.path.join(sys.argv[1], "date", "*.json"))):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    doc = json.loads(text)
    for key in ("current_time", "v_time"):
        if key in doc:
            text = text.replace(doc[key], "<time>")
    print(os.path.basename(path))
    print(text)
EOF
}
row="quiet"
folder
start_or_fail && stop_within_2s
normalised_records "$folder" >"$work/quiet.records"
messages "$folder/logs/zerlin.log" | sed "s|$folder|<folder>|g" >"$work/quiet.zerlin"
row="noise"
folder
edit_json "$folder/fptr-sim.json" 'doc["noise"] = True'
start_or_fail && stop_within_2s
normalised_records "$folder" >"$work/noise.records"
row_check "both registers recorded" test "$(grep -c '\.json$' "$work/noise.records")" -eq 2
row_check "the records are byte-identical to those of a quiet driver" cmp -s "$work/quiet.records" "$work/noise.records"
messages "$folder/logs/zerlin.log" | sed "s|$folder|<folder>|g" >"$work/noise.zerlin"
row_check "the collector log says what it says for a quiet driver" cmp -s "$work/quiet.zerlin" "$work/noise.zerlin"

finish
