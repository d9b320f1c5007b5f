#!/usr/bin/env bash
# The service's main job end to end, against a simulated cash-register driver:
# installs what is missing, builds (Release), lays out a program folder in a
# temporary folder (scripts/demo-folder.sh), starts a Telegram stand-in on
# 127.0.0.1, and runs `zerlin-service run` in the foreground. The service
# collects two registers, writes their records (the FN watch is on: the first
# register's week-old unsent documents give a warning, sent to the Telegram
# stand-in), launches a stand-in updater,
# validates them against a sample cash-server log (one pairs with its FN, one does
# not), confirms the first and sends the mismatch notice for the second. This
# script stops it (SIGTERM) as soon as its first wait begins: after a mismatch
# that is the wait before the reboot script (until target_time tomorrow), else the
# interval wait. It ends by printing the records, the log lines and the notices
# that arrived. Nothing is left running.
#
# Usage: scripts/demo.sh [--keep]     --keep: keep the program folder afterwards
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

keep=0
for arg in "$@"; do
  case $arg in
    --keep) keep=1 ;;
    *) echo "usage: scripts/demo.sh [--keep]" >&2; exit 2 ;;
  esac
done

bash scripts/setup.sh

echo "== Building (Release): zerlin-service and the simulated driver"
mkdir -p build
cmake --preset linux-release >build/linux-release-configure.log 2>&1 || { cat build/linux-release-configure.log; exit 1; }
cmake --build build/linux-release -j "$(nproc)" --target zerlin-service fptr10
binary=build/linux-release/src/zerlin-service
driver=build/linux-release/tools/fptr-sim/libfptr10.so

work=$(mktemp -d /tmp/zerlin-demo.XXXXXX)
folder="$work/program"
tg="$work/telegram"
mkdir -p "$tg"
service_pid="" server_pid=""
cleanup() {
  [[ -n "$service_pid" ]] && kill -TERM "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  if ((keep)); then echo "The program folder is kept: $folder"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "== Telegram stand-in on 127.0.0.1 (HTTPS, with a test CA)"
bash tests/fixtures/notify/make_certs.sh "$tg" >/dev/null 2>&1
# Two answers: the FN watch's warning at the collection, the mismatch notice.
ok='{"status": 200, "body": "{\"ok\": true, \"result\": {\"message_id\": 1}}"}'
echo "[$ok, $ok]" >"$tg/scenario.json"
python3 tests/fixtures/notify/tg_server.py "$tg/server.pem" "$tg/server.key" "$tg/scenario.json" "$tg" &
server_pid=$!
for ((i = 0; i < 100; i++)); do [[ -f "$tg/port" ]] && break; sleep 0.1; done
[[ -f "$tg/port" ]] || { echo "the Telegram stand-in did not start" >&2; exit 1; }
port=$(cat "$tg/port")
echo "listening on https://127.0.0.1:$port"

echo "== Program folder: $folder"
bash scripts/demo-folder.sh --api-port "$port" --ca "$tg/ca.pem" "$folder" "$binary" "$driver"
(cd "$folder" && ls -1 -p . updater cashserver/logs | sed 's/^/  /')

echo "== Running: zerlin-service run (stopped when its first wait begins)"
log="$folder/logs/service.log"
(cd / && exec "$folder/zerlin-service" run) >"$work/console.txt" 2>&1 &
service_pid=$!
stopped_at=""
for ((i = 0; i < 1200; i++)); do
  if grep -q "будет запущен файл" "$log" 2>/dev/null; then stopped_at=reboot; break; fi
  if grep -q "До следующей проверки осталось" "$log" 2>/dev/null; then stopped_at=interval; break; fi
  kill -0 "$service_pid" 2>/dev/null || break
  sleep 0.1
done
case $stopped_at in
  reboot) echo "The reboot wait began (a mismatch was found); the reboot script would run at target_time tomorrow. Stopping the service." ;;
  interval) echo "The interval wait began. Stopping the service." ;;
  *) echo "The service did not reach a wait within two minutes (or ended); stopping it." ;;
esac
kill -TERM "$service_pid" 2>/dev/null || true
rc=0
wait "$service_pid" || rc=$?
service_pid=""
echo "The service ended with exit code $rc."

echo
echo "== Records (date/*.json)"
for f in "$folder"/date/*.json; do
  [[ -f "$f" ]] || continue
  echo "-- ${f#"$folder"/}"
  tr -d '\r' <"$f"
  echo
done
echo "== FN warnings given (fn_warnings_sent.json)"
tr -d '\r' <"$folder/fn_warnings_sent.json" 2>/dev/null || echo "(none)"
echo
echo "== Fiscals register (service.json)"
python3 -c 'import json,sys; print(json.dumps(json.load(open(sys.argv[1], encoding="utf-8"))["fiscals"], ensure_ascii=False, indent=4))' \
  "$folder/service.json"
echo "== Programs launched"
echo "updater runs: $(wc -l <"$folder/updater/updater.started" 2>/dev/null || echo 0) (after the collection, and after the confirming cycle)"
if [[ -f "$folder/reboot.started" ]]; then echo "reboot script: run"; else echo "reboot script: not run (the service was stopped during the reboot wait)"; fi
echo "== logs/service.log"
echo "(Here there is no C:\\Users, registry or remote-access program, so the host identifiers read"
echo " None, with the lines that say so; nor an installed driver beside the priority library.)"
tr -d '\r' <"$folder/logs/service.log"
echo "== logs/zerlin.log"
tr -d '\r' <"$folder/logs/zerlin.log"
echo "== The notices that arrived at the Telegram stand-in (the FN watch's warning, the mismatch)"
if [[ -s "$tg/requests" ]]; then
  python3 - "$tg/requests" <<'EOF'
import sys, urllib.parse
for line in open(sys.argv[1], encoding="utf-8"):
    path, _, query = line.strip().partition("?")
    fields = urllib.parse.parse_qs(query)
    print("request: GET " + path.split("/bot", 1)[0] + "/bot<token>/" + path.rsplit("/", 1)[-1])
    print("chat_id: " + fields.get("chat_id", ["?"])[0])
    print("text:")
    print(fields.get("text", [""])[0])
    print()
EOF
else
  echo "(none arrived)"
fi
