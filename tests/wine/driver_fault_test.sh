#!/usr/bin/env bash
# zerlin-service.exe under Wine's service manager with a simulated fptr10.dll that
# crashes (an access violation), aborts, exits or hangs on the first register (COM5)
# of the demo folder: the service stays up, writes one ERROR line naming the call,
# the register and the cause (0xC0000005 for the crash), collects the second
# register, launches the updater and starts the validation loop; `net stop` then
# gives STOPPED within the wait hint, also while a driver call hangs, and no driver
# host is left running. Killed from outside, the service takes its host with it
# (the job object).
#
# Run by scripts/wine-test.sh, which provides the Wine prefix and its server;
# run alone, it asks scripts/wine-test.sh to do that (tests/wine/setup.bash).
set -uo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/setup.bash"

win_folder='C:\Касса\драйвер'
unix_folder="$WINEPREFIX/drive_c/Касса/драйвер"
win_exe="$win_folder\\zerlin-service.exe"
work=$(mktemp -d /tmp/zerlin-wine-driver.XXXXXX)
out="$work/out.txt"
run_pid=""

source "$repo/tests/wine/helpers.bash"
source "$repo/tests/edit_json.bash"

finish() {
  [[ -n "$run_pid" ]] && kill -KILL "$run_pid" 2>/dev/null
  "$wine" "$win_exe" remove >/dev/null 2>&1 </dev/null
  rm -rf "$work" "$unix_folder"
}
trap finish EXIT

find_service_and_driver
source <(grep -E '^export DEMO_' "$repo/scripts/demo-folder.sh")

# The demo folder with one fault on COM5 and the call timeout given.
folder() {
  rm -rf "$unix_folder"
  bash "$repo/scripts/demo-folder.sh" --logs-dir "$win_folder\\cashserver\\logs" "$unix_folder" "$exe" "$dll" >/dev/null
  edit_json "$unix_folder/service.json" "doc['fn_watch']['enabled'] = 0; doc['driver'] = {'call_timeout': $2}"
  edit_json "$unix_folder/fptr-sim.json" "doc['faults'] = [{'call': '${1%%-*}', 'action': '${1#*-}', 'port': 'COM5'}]"
}

# Linux processes of Wine running a driver host of this folder (Wine's tasklist lists none).
hosts() { pgrep -f "zerlin-service.exe.* driver-host" || true; }

messages_of() { sed 's/\r$//' "$unix_folder/logs/$1" | sed -nE 's/^[0-9-]{10} [0-9:]{8},[0-9]{3} \[[A-Z]+\] //p'; }

start_service() {
  w "$win_exe" start && return 0
  grep -q "(code 1359)" "$out" && sleep 2 && w "$win_exe" start
}

# stop_in_time: `net stop`, STOPPED within the wait hint (5 s), no host left.
stop_in_time() {
  local started stopped
  started=$(date +%s%N)
  w net stop KV_Zerlin
  wait_for_state "$win_exe" stopped 60
  stopped=$((($(date +%s%N) - started) / 1000000))
  if ((stopped <= 5000)); then pass "$row: STOPPED within the wait hint (${stopped} ms)"; else fail "$row: STOPPED after ${stopped} ms" "$out"; fi
  sleep 1
  if [[ -z "$(hosts)" ]]; then pass "$row: no driver host left"; else fail "$row: a driver host is left: $(hosts)"; fi
}

folder open-hang 3  # the executable in place for `install`
if w "$win_exe" install; then pass "install"; else fail "install" "$out"; fi

# The simulated fptr10.dll is built with MinGW, whose runtime in the library turns an
# access violation of its own code into exit code 3 (as abort() does) before the
# host's handler sees it: a crash of the stand-in reads as either.
rows=("open-crash:(аварийное завершение, исключение 0xC0000005|процесс драйвера завершился с кодом 3)"
      "open-abort:процесс драйвера завершился с кодом 3"
      "query_data-exit:процесс драйвера завершился с кодом 0"
      "open-hang:нет ответа за 3 s, процесс драйвера завершён")
for fault_row in "${rows[@]}"; do
  row=${fault_row%%:*} cause=${fault_row#*:}
  folder "$row" 3
  if start_service; then pass "$row: start"; else fail "$row: start" "$out"; continue; fi
  deadline=$((SECONDS + 120))
  until [[ -s "$unix_folder/updater/updater.started" ]] && messages_of service.log | grep -qF "По логам будет" ||
    ((SECONDS >= deadline)); do sleep 0.5; done
  if [[ -s "$unix_folder/updater/updater.started" ]]; then pass "$row: the updater was launched"; else
    fail "$row: no updater" "$unix_folder/logs/zerlin.log"; fi
  if messages_of service.log | grep -qF "По логам будет"; then pass "$row: the validation loop began"; else
    fail "$row: no validation" "$unix_folder/logs/service.log"; fi
  w "$win_exe" status
  if grep -q ": running" "$out"; then pass "$row: still running"; else fail "$row: not running" "$out"; fi
  call=${row%%-*}
  if [[ "$(messages_of zerlin.log | grep -c '^Сбой драйвера ККТ')" == 1 ]] &&
      messages_of zerlin.log | grep -qxE "Сбой драйвера ККТ \(COM5\), вызов libfptr_$call: $cause"; then
    pass "$row: one ERROR line with the call, the register and the cause"
  else
    fail "$row: the fault line" "$unix_folder/logs/zerlin.log"
  fi
  if [[ -s "$unix_folder/date/$DEMO_SERIAL_2.json" && ! -e "$unix_folder/date/$DEMO_SERIAL_1.json" ]]; then
    pass "$row: the second register collected, the first not"
  else
    fail "$row: records: $(ls "$unix_folder/date" 2>/dev/null | tr '\n' ' ')"
  fi
  stop_in_time
done

# A stop while a driver call hangs, the watchdog far away.
row="stop-in-a-hanging-call"
folder open-hang 600
if start_service; then pass "$row: start"; else fail "$row: start" "$out"; fi
deadline=$((SECONDS + 60))
until [[ -n "$(hosts)" ]] || ((SECONDS >= deadline)); do sleep 0.5; done
sleep 3  # inside libfptr_open by now
if [[ -n "$(hosts)" ]]; then pass "$row: a driver host runs"; else fail "$row: no driver host seen"; fi
stop_in_time
if [[ ! -e "$unix_folder/date/$DEMO_SERIAL_2.json" ]]; then pass "$row: nothing read after the stop"; else
  fail "$row: the second register was read after the stop"; fi

# The service killed from outside during a hanging call (as Task Manager would):
# the job object takes the host with it.
row="killed-in-a-hanging-call"
folder open-hang 600
"$wine" "$win_exe" run >"$work/run.txt" 2>&1 </dev/null &
run_pid=$!
deadline=$((SECONDS + 60))
until [[ -n "$(hosts)" ]] || ((SECONDS >= deadline)); do sleep 0.5; done
sleep 2
service_pids=$(pgrep -f "zerlin-service.exe run" || true)
if [[ -n "$service_pids" && -n "$(hosts)" ]]; then
  kill -KILL $service_pids
  deadline=$((SECONDS + 20))
  until [[ -z "$(hosts)" ]] || ((SECONDS >= deadline)); do sleep 0.5; done
  if [[ -z "$(hosts)" ]]; then pass "$row: the host ended with the service"; else fail "$row: the host outlived the service"; fi
else
  fail "$row: the service or its host was not seen running"
fi
kill -KILL "$run_pid" 2>/dev/null
run_pid=""

echo "driver fault test: $failures failed step(s)"
((failures == 0))
