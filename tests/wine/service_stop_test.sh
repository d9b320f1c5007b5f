#!/usr/bin/env bash
# zerlin-service.exe under Wine's service manager: a stop during the 60 s wait before
# a TCP/IP register returns within the stop's wait hint (5 s), and a run that ends
# with an error stops the service with ERROR_SERVICE_SPECIFIC_ERROR and the cause's
# code, as `status` and `sc query` show it.
#
# Run by scripts/wine-test.sh, which provides the Wine prefix and its server;
# run alone, it asks scripts/wine-test.sh to do that (tests/wine/setup.bash).
set -uo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/setup.bash"

win_folder='C:\Касса\zerlin стоп'
unix_folder="$WINEPREFIX/drive_c/Касса/zerlin стоп"
win_exe="$win_folder\\zerlin-service.exe"
work=$(mktemp -d /tmp/zerlin-service-stop.XXXXXX)
out="$work/out.txt"

source "$repo/tests/wine/helpers.bash"

finish() {
  "$wine" "$win_exe" remove >/dev/null 2>&1 </dev/null
  rm -rf "$work"
}
trap finish EXIT

fresh_program_folder "$unix_folder"

# start_service: `start`, once more when Wine's service manager gave up on a slow first
# process (see service_manager_test.sh).
start_service() {
  w "$win_exe" start && return 0
  grep -q "(code 1359)" "$out" && sleep 2 && w "$win_exe" start
}

if w "$win_exe" install; then pass "install"; else fail "install" "$out"; fi

# --- a stop during the wait before a TCP/IP register ------------------------------
# Slot 0 on TCP/IP: the collection waits 60 s before it, with or without a driver.
cat >"$unix_folder/connect.json" <<'EOF'
{"timeout_to_ip_port": 60,
 "atol": [{"type_connect": 2, "com_port": "", "com_baudrate": "115200", "ip": "127.0.0.1", "ip_port": "5555"},
          {"type_connect": 0, "com_port": "", "com_baudrate": "115200", "ip": "", "ip_port": ""}]}
EOF
if start_service; then pass "start"; else fail "start" "$out"; fi
if wait_for_state "$win_exe" running 60; then pass "status: running"; else fail "status never running" "$out"; fi
# The wait begins right after the start lines.
deadline=$((SECONDS + 60))
until log_messages "$unix_folder" | grep -qF "Рабочая директория" || ((SECONDS >= deadline)); do sleep 0.5; done
sleep 2
started=$(date +%s%N)
w net stop KV_Zerlin
net_rc=$?
returned=$((($(date +%s%N) - started) / 1000000))
if ((net_rc == 0)); then pass "net stop"; else fail "net stop (exit code $net_rc)" "$out"; fi
cp "$out" "$work/net.txt"
# Wine's net stop may return before the service has stopped: the time counts until
# the stopped state is reported.
wait_for_state "$win_exe" stopped 60
stopped=$((($(date +%s%N) - started) / 1000000))
if ((returned <= 5000 && stopped <= 5000)); then
  pass "net stop returned (${returned} ms) and the service stopped (${stopped} ms) within the wait hint of 5 s"
else
  fail "net stop returned after ${returned} ms, stopped after ${stopped} ms: more than the wait hint of 5 s" \
    "$work/net.txt" "$out"
fi
w "$win_exe" status
if tr -d '\r' <"$out" | grep -qE ": stopped$"; then pass "a stop is no error: no exit code shown"; else fail "stop shows an error" "$out"; fi
if log_messages "$unix_folder" |
    grep -qxF "Остановка службы, прервано: ожидание перед подключением к ККТ по TCP/IP и опрос ККТ"; then
  pass "service log: the TCP/IP wait was cut short"
else
  fail "service log: no line for the cut-short wait" "$unix_folder/logs/service.log"
fi

# --- a run that ends with an error ----------------------------------------------------
# service.json that is not UTF-8: the run ends at once with code 4.
printf '{"service": {"updater_mode": "\xff"}}' >"$unix_folder/service.json"
if start_service; then pass "start with a service.json that is not UTF-8"; else fail "start (not UTF-8)" "$out"; fi
if wait_for_state "$win_exe" stopped 60; then pass "status: stopped by itself"; else fail "status never stopped" "$out"; fi
w "$win_exe" status
if grep -qF ": stopped, service-specific exit code 4" "$out"; then
  pass "status: the service-specific exit code 4"
else
  fail "status: no service-specific exit code 4" "$out" "$unix_folder/logs/service.log"
fi
w sc query KV_Zerlin
if grep -qiE "SERVICE_EXIT_CODE *: *4\b" "$out"; then
  pass "sc query: SERVICE_EXIT_CODE 4"
elif grep -qi "SERVICE_EXIT_CODE" "$out"; then
  fail "sc query shows another service exit code" "$out"
else
  echo "NOTE: Wine's sc query does not show the exit codes; status (QueryServiceStatus) did"
fi

echo "service stop test: $failures failed step(s)"
((failures == 0))
