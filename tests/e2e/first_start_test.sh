#!/usr/bin/env bash
# A first start in an empty program folder: defaults written byte for byte, the
# three start lines in order, the stop request honoured.
source "$(dirname "$0")/lib.sh"
binary=$1 fixtures=$3
new_program_folder "$binary"
exe="$PROGRAM/$(basename "$binary")"

"$exe" --version > "$PROGRAM/version.txt"
check "--version prints the program version" grep -qx "2.1.1.6" "$PROGRAM/version.txt"
"$exe" no-such-command > /dev/null 2>&1; rc=$?
check "an unknown argument is refused (rc=$rc)" test "$rc" -ne 0
check "an unknown argument does not run the service" test ! -e "$PROGRAM/updater.started"

rm -rf "$PROGRAM/logs" "$PROGRAM/service.json"
(cd / && exec "$exe" run > "$PROGRAM/console.txt" 2>&1) &
pid=$!
check "the start lines are written" wait_for_line "$PROGRAM/logs/service.log" "Рабочая директория"
sleep 0.5
kill -TERM "$pid"; wait "$pid"; rc=$?
check "a stop request ends the run with exit code 0 (rc=$rc)" test "$rc" -eq 0

check "service.json holds the defaults byte for byte" cmp -s "$PROGRAM/service.json" "$fixtures/settings/service.json.default"
messages "$PROGRAM/logs/service.log" > "$PROGRAM/messages.txt"
expected=$(printf '%s\n' "Служба запущена" "Версия исполянемого файла: 2.1.1.6" "Рабочая директория: '$PROGRAM'")
check "the three start lines, in order" test "$(grep -E '^(Служба запущена|Версия|Рабочая)' "$PROGRAM/messages.txt")" = "$expected"
check "the first-start reports of the store are in the service log" \
  grep -qxF "Файл конфига '$PROGRAM/service.json' отсутствует." "$PROGRAM/messages.txt"
check "the stop request is logged" grep -qx "Служба остановлена" "$PROGRAM/messages.txt"
check "log lines have the layout" grep -qE '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2},[0-9]{3} \[INFO\] Служба запущена'$'\r''$' "$PROGRAM/logs/service.log"
check "the console shows the lines too" grep -q "\[INFO\] Служба запущена" "$PROGRAM/console.txt"
check "zerlin.log exists" test -f "$PROGRAM/logs/zerlin.log"
finish
