#!/usr/bin/env bash
# A stop request (SIGTERM) to the real binary in each state where the service waits
# or works for long: the process ends within 2 s, and after "Служба остановлена"
# nothing new begins: no file written ("Данные записаны"), no notice (a request
# already sent may still get its answer), no launch of the updater or the reboot
# script, no query of a register.
#
# One row a state, each in a fresh program folder of the demo (two registers on the
# simulated driver, the second on TCP/IP).
source "$(dirname "$0")/lib.sh"
binary=$1 driver=$2 fixtures=$3
repo=$(cd "$(dirname "$0")/../.." && pwd)
[[ -n "$driver" && -f "$driver" ]] || { echo "FAIL: no simulated driver given"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zerlin-e2e-стоп.XXXXXX")
pid="" server=""
cleanup() {
  [[ -n "$pid" ]] && kill -KILL "$pid" 2>/dev/null
  [[ -n "$server" ]] && kill "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

source <(grep -E '^export DEMO_' "$repo/scripts/demo-folder.sh")
exe_name=$(basename "$binary")
bash "$fixtures/notify/make_certs.sh" "$work" >/dev/null 2>&1
ok='{"status": 200, "body": "{\"ok\": true, \"result\": {\"message_id\": 1}}"}'


# folder [demo-folder options]: a fresh program folder for the row in $folder.
folder() {
  folder="$work/$row касса"
  bash "$repo/scripts/demo-folder.sh" "$@" "$folder" "$binary" "$driver" >/dev/null
}

row_fail() { fail "$row: $*"; }
row_check() {
  local what=$1
  shift
  if "$@"; then pass "$row: $what"; else row_fail "$what"; fi
}

# run_row STATE_REACHED...: starts the service, waits until the command STATE_REACHED
# succeeds (the state of the row), sends SIGTERM (then runs $after_stop when set) and
# checks what followed.
run_row() {
  local log="$folder/logs/service.log" started=0 t0 elapsed=0 rc launches_before launches_after
  (cd / && exec "$folder/$exe_name" run >"$folder.console" 2>&1) &
  pid=$!
  for ((i = 0; i < 900; i++)); do
    if "$@"; then started=1; break; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if ((!started)); then
    fail "$row: the state was not reached"
    sed 's/^/    /' "$log" 2>/dev/null | tail -n 15
    kill -KILL "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; pid=""
    return
  fi
  sleep 0.3  # well inside the state
  launches_before=$(cat "$folder/updater/updater.started" "$folder/reboot.started" 2>/dev/null | wc -l)
  t0=$(ms)
  kill -TERM "$pid"
  [[ -n "${after_stop:-}" ]] && eval "$after_stop"
  while kill -0 "$pid" 2>/dev/null && (($(ms) - t0 < 10000)); do sleep 0.02; done
  elapsed=$(($(ms) - t0))
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid" 2>/dev/null
  fi
  wait "$pid"; rc=$?; pid=""
  sleep 0.3  # a launched script would have left its marker by now
  launches_after=$(cat "$folder/updater/updater.started" "$folder/reboot.started" 2>/dev/null | wc -l)
  row_check "ends within 2 s of the stop request (${elapsed} ms)" test "$elapsed" -le 2000
  row_check "exit code 0 (rc=$rc)" test "$rc" -eq 0
  messages "$log" >"$folder.messages"
  row_check "Служба остановлена" grep -qxF "Служба остановлена" "$folder.messages"
  # One stop request, one stop line (the repeated-stop row sends many requests).
  if [[ $row != repeated-stop ]]; then
    row_check "Служба остановлена once" test "$(grep -cxF "Служба остановлена" "$folder.messages")" -eq 1
  fi
  sed -n '/^Служба остановлена$/,$p' "$folder.messages" | tail -n +2 >"$folder.after"
  row_check "no write, notice, launch or query after the stop line" \
    bash -c '! grep -qE "^(Данные записаны|Будет запущен|Уведомление .*будет отправлено|Повторная отправка уведомления от|По логам будет)" "$1"' _ "$folder.after"
  # Only the answer to a request already sent when the stop came may still arrive.
  row_check "at most one notice delivered after the stop line" \
    test "$(grep -c "^Уведомление в телеграм успешно" "$folder.after")" -le 1
  row_check "no program launched after the stop request" test "$launches_after" -eq "$launches_before"
  if ! grep -qxF "Служба остановлена" "$folder.messages" || [[ -s "$folder.after" ]]; then
    echo "    service log after the stop request:"
    sed 's/^/      /' "$folder.after" | head -n 10
  fi
}

log_has() { grep -qF -- "$2" "$folder/logs/$1" 2>/dev/null; }

# --- the wait before a TCP/IP register (60 s) ----------------------------------------
row="tcp-ip-wait"
folder
edit_json "$folder/connect.json" 'doc["timeout_to_ip_port"] = 60'
# The first register is written, then the wait before the second (TCP/IP) one begins.
run_row log_has service.log "Данные записаны в 'service.json'"
row_check "the TCP/IP register was not queried" test ! -e "$folder/date/$DEMO_SERIAL_2.json"
row_check "the service log names what was cut short" \
  grep -qxF "Остановка службы, прервано: ожидание перед подключением к ККТ по TCP/IP и опрос ККТ" "$folder.messages"

# --- a pause between notice attempts (delay 1000) ------------------------- --
row="notice-retry-pause"
start_server '[{"status": 500, "body": "{\"ok\": false, \"description\": \"busy\"}"}]'
folder --api-port "$port" --ca "$work/ca.pem"
edit_json "$folder/service.json" 'doc["notification"].update(delay=1000, max_attempts=5)'
# The FN watch's warning at the collection, refused once: the pause begins.
run_row requests_at_least 1
stop_server

# --- a request to a server that accepts and never answers ------------------ --
row="silent-server"
start_server '[{"silent": "request"}]'
folder --api-port "$port" --ca "$work/ca.pem"
run_row requests_at_least 1
stop_server

# --- the start's outbox round ------------------------------------------------ --
row="outbox-round"
start_server "$(python3 -c "import json, sys; print(json.dumps([json.loads(sys.argv[1])] * 3000))" "$ok")"
folder --api-port "$port" --ca "$work/ca.pem"
edit_json "$folder/service.json" 'doc["notification"]["outbox_days"] = 30'
python3 - "$folder/notice_outbox.json" <<'EOF'
import datetime, json, sys
now = datetime.datetime.now().strftime("%Y-%m-%d %H:%M:%S")
notices = [{"time": now, "text": f"Уведомление {i}"} for i in range(3000)]
with open(sys.argv[1], "w", encoding="utf-8") as f:
    json.dump({"notices": notices}, f, ensure_ascii=False)
EOF
run_row requests_at_least 5
row_check "no collection after the round" bash -c '! grep -qF "Данные от ККТ получены" "$1"' _ "$folder/logs/zerlin.log"
row_check "no updater launched" test ! -e "$folder/updater/updater.started"
stop_server

# --- the scan of a large cash-server log ------------------------------------------------
row="log-scan"
folder
# Lines that name the first register but no FN: each is handed to the matcher, so the
# whole scan takes seconds; the deciding lines come last.
log="$folder/cashserver/logs/AtolFiscalRegister.log"
python3 - "$log" "$DEMO_SERIAL_1" <<'EOF'
import sys
path, serial = sys.argv[1:3]
with open(path, "rb") as f:
    tail = f.read()
line = f"2024-05-01 07:30:06,118 [INFO] Ping: serialNumber={serial}, model=АТОЛ 30Ф, state=ok".encode() + b"\n"
with open(path, "wb") as f:
    block = line * 10000
    for _ in range(80):  # 77 MB: about ten seconds to scan in the debug build
        f.write(block)
    f.write(tail)
EOF
touch -d "@$(($(date +%s) + 3600))" "$log"
run_row log_has service.log "Будет произведён поиск ФР №$DEMO_SERIAL_1"
row_check "the service log names the scan cut short" \
  grep -qxF "Остановка службы, прервано: поиск ФР №$DEMO_SERIAL_1 в логе кассового сервера" "$folder.messages"
row_check "the register is not confirmed (no v_time written)" \
  bash -c '! grep -qF "Соответствие ФР и ФН проверено" "$1"' _ "$folder.messages"

# --- the loop's interval wait -------------------------------------------------------------
row="interval-wait"
folder
# Both registers pair with their FN: no mismatch, no reboot wait.
sed -i "s/fnNumber=$DEMO_LOG_FN_2/fnNumber=$DEMO_FN_2/" "$folder/cashserver/logs/AtolFiscalRegister.log"
touch -d "@$(($(date +%s) + 3600))" "$folder/cashserver/logs/AtolFiscalRegister.log"
run_row log_has service.log "До следующей проверки осталось"

# --- the reboot wait ------------------------------------------------------------------------
row="reboot-wait"
folder
run_row log_has service.log "будет запущен файл 'reboot.bat'"
row_check "the reboot script did not run" test ! -e "$folder/reboot.started"
row_check "the service log names the dropped reboot" \
  log_has service.log "Остановка службы, прервано: ожидание запуска файла 'reboot.bat' и его запуск"

# --- the start, while the log set-up reads service.json ------------------------------------
# service.json is a pipe that the test feeds only after the stop request: the process
# is held in its log set-up when the request comes.
row="start"
folder
cp "$folder/service.json" "$work/start-service.json"
rm "$folder/service.json"
mkfifo "$folder/service.json"
# The process waits in its open of the pipe for a writer.
reading_settings() { [[ "$(cat "/proc/$pid/wchan" 2>/dev/null)" == wait_for_partner ]]; }
# Each read of the settings gets the whole file, until the pipe is taken away.
feeder=""
# A write that finds no reader gives up after a second.
after_stop='(while [[ -p "$folder/service.json" ]]; do
  timeout 1 sh -c '"'"'cat "$1" >"$2"'"'"' _ "$work/start-service.json" "$folder/service.json" 2>/dev/null
done) & feeder=$!'
run_row reading_settings
after_stop=""
rm -f "$folder/service.json"
[[ -n "$feeder" ]] && wait "$feeder" 2>/dev/null
row_check "no collection" bash -c '! grep -qF "Данные от ККТ получены" "$1"' _ "$folder/logs/zerlin.log"

# --- stop requests repeated until the process has ended ------------------------------------
row="repeated-stop"
folder
edit_json "$folder/connect.json" 'doc["timeout_to_ip_port"] = 60'
after_stop='(while kill -TERM "$pid" 2>/dev/null; do sleep 0.005; done) &'
run_row log_has service.log "Данные записаны в 'service.json'"
after_stop=""

finish
