#!/usr/bin/env bash
# The demo's program folder (scripts/demo-folder.sh) run by the real binary in the
# foreground: both registers collected into records, the first confirmed against
# the cash-server log (v_time refreshed in service.json and its record), the second
# a mismatch (unchanged, notice sent to a Telegram stand-in), the updater launched
# after the collection and after the confirming cycle, the reboot script not yet.
# The FN watch is on: the first register's week-old unsent documents give a warning
# at the collection, the first notice to reach the stand-in.
source "$(dirname "$0")/lib.sh"
binary=$1 driver=$2 fixtures=$3
repo=$(cd "$(dirname "$0")/../.." && pwd)
[[ -n "$driver" && -f "$driver" ]] || { echo "FAIL: no simulated driver given"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zerlin-e2e-демо.XXXXXX")
PROGRAM="$work/касса 1"
tg="$work/tg"
mkdir -p "$tg"
pid="" server=""
cleanup() {
  [[ -n "$pid" ]] && kill -KILL "$pid" 2>/dev/null
  [[ -n "$server" ]] && kill "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

bash "$fixtures/notify/make_certs.sh" "$tg" >/dev/null 2>&1
ok='{"status": 200, "body": "{\"ok\": true, \"result\": {\"message_id\": 1}}"}'
echo "[$ok, $ok]" >"$tg/scenario.json"
python3 "$fixtures/notify/tg_server.py" "$tg/server.pem" "$tg/server.key" "$tg/scenario.json" "$tg" &
server=$!
for ((i = 0; i < 100; i++)); do [[ -f "$tg/port" ]] && break; sleep 0.1; done
check "the Telegram stand-in listens" test -f "$tg/port"

source <(grep -E '^export DEMO_' "$repo/scripts/demo-folder.sh")
bash "$repo/scripts/demo-folder.sh" --api-port "$(cat "$tg/port")" --ca "$tg/ca.pem" "$PROGRAM" "$binary" "$driver"
exe="$PROGRAM/$(basename "$binary")"

(cd / && exec "$exe" run >"$work/console.txt" 2>&1) &
pid=$!
check "the reboot wait begins" wait_for_line "$PROGRAM/logs/service.log" "будет запущен файл 'reboot.bat'" 90
kill -TERM "$pid"; wait "$pid"; rc=$?; pid=""
check "a stop request during the reboot wait ends the run with code 0 (rc=$rc)" test "$rc" -eq 0

# --- records and the fiscals register -----------------------------------------
python3 "$(dirname "$0")/demo_check.py" "$PROGRAM" "$(hostname)" || fail "records and service.json (above)"

# --- launches -----------------------------------------------------------------------
for ((i = 0; i < 50; i++)); do [[ $(wc -l <"$PROGRAM/updater/updater.started" 2>/dev/null) -ge 2 ]] && break; sleep 0.1; done
check "the updater ran after the collection and after the confirming cycle" \
  test "$(cat "$PROGRAM/updater/updater.started" 2>/dev/null)" = $'started\nstarted'
check "the reboot script did not run (stopped during the reboot wait)" test ! -e "$PROGRAM/reboot.started"

# --- log lines ----------------------------------------------------------------------
messages "$PROGRAM/logs/service.log" >"$work/service.txt"
for line in "Соответствие ФР и ФН проверено: True" "Соответствие ФР и ФН проверено: False" \
    "Для ФР№$DEMO_SERIAL_2, актуальным является ФН№$DEMO_LOG_FN_2" \
    "Уведомление о не соответствии будет отправлено в ТГ" "Уведомление в телеграм успешно отправлено" \
    "Будет запущен '$PROGRAM/updater/updater.bat'" "Служба остановлена"; do
  check "service log: $line" grep -qxF -- "$line" "$work/service.txt"
done
check "collector log: both records' data read" test "$(grep -c 'Данные от ККТ получены' "$PROGRAM/logs/zerlin.log")" -eq 2

# --- the notices ----------------------------------------------------------------
check "two requests reached the Telegram stand-in" test "$(wc -l <"$tg/requests" 2>/dev/null)" = 2
# notice N: its path, chat and text.
notice() {
  python3 - "$tg/requests" "$1" <<'EOF'
import sys, urllib.parse
line = open(sys.argv[1], encoding="utf-8").readlines()[int(sys.argv[2]) - 1]
path, _, query = line.strip().partition("?")
fields = urllib.parse.parse_qs(query)
print(path)
print(fields["chat_id"][0])
print(fields["text"][0], end="")
EOF
}
notice 1 >"$work/warning.txt"
notice 2 >"$work/notice.txt"
for n in warning notice; do
  check "$n: the request goes to the bot's sendMessage" test "$(head -n 1 "$work/$n.txt")" = "/bot123456:demo-token/sendMessage"
  check "$n: to the configured chat" test "$(sed -n 2p "$work/$n.txt")" = "-1001234567890"
  check "$n: the identifier block" python3 -c 'import re, sys; sys.exit(not re.search(r"[^\n]\n\nRMS: .*\nTV: .*\nAD: .*\nLM: .*$", sys.stdin.read()))' <"$work/$n.txt"
done
warning=$(sed -n 3p "$work/warning.txt")
check "warning: the week-old unsent documents, 23 days before the block" grep -qE \
  "^ФР №$DEMO_SERIAL_1 не передал в ОФД документы \(3 шт\.\): первый из них, №1205 от [0-9-]+ [0-9:]+, ждёт отправки 7 дн\. До блокировки печати чеков осталось 23 дн\. Проверьте связь ФР с ОФД\.$" <<<"$warning"
check "service log: the warning" grep -qxF -- "$warning" "$work/service.txt"
check "service log: the warning goes to Telegram" grep -qxF -- "Уведомление о состоянии ФН будет отправлено в ТГ" "$work/service.txt"
check "the state file holds when it was given" python3 -c "import json, sys; d = json.load(open(sys.argv[1], encoding='utf-8')); sys.exit(list(d) != [sys.argv[2]] or list(d[sys.argv[2]]) != ['unsent'])" "$PROGRAM/fn_warnings_sent.json" "$DEMO_SERIAL_1"
notice=$(tail -n +3 "$work/notice.txt")
first_line="ФР №$DEMO_SERIAL_2 больше не соответствует ФН №$DEMO_FN_2, актуальный для него ФН №$DEMO_LOG_FN_2."
check "notice: the mismatch line" test "$(head -n 1 <<<"$notice")" = "$first_line"
check "notice: the reboot line" grep -qE '^Система будете перезагружена через [0-9]+ч\. [0-9]+м\.$' <<<"$notice"
finish
