#!/usr/bin/env bash
# A program folder that others may write: the WARNING at start (the run goes on)
# and diagnose's PROBLEM line, each naming the path and the account; chmod 755, or
# the command diagnose prints, clears both.
source "$(dirname "$0")/lib.sh"
binary=$1
new_program_folder "$binary"
exe="$PROGRAM/$(basename "$binary")"
work=$(mktemp -d "${TMPDIR:-/tmp}/zerlin-e2e-права.XXXXXX")
trap 'rm -rf "$PROGRAM" "$work"' EXIT
group=$(id -gn)

warning_of() {
  echo "Папка программы доступна для записи посторонним: $1. Они могут запустить свой код от имени службы; как это исправить, показывает команда diagnose"
}

# start: one run in the foreground, stopped once the collection has begun (the
# check comes before it); its service log's messages in $work/messages.txt.
start() {
  rm -rf "$PROGRAM/logs"
  (cd / && exec "$exe" run >"$work/console.txt" 2>&1) &
  local pid=$!
  wait_for_line "$PROGRAM/logs/service.log" "Рабочая директория" &&
    wait_for_line "$PROGRAM/logs/zerlin.log" "" 20
  running=0
  kill -0 "$pid" 2>/dev/null && running=1
  kill -TERM "$pid"; wait "$pid"
  messages "$PROGRAM/logs/service.log" >"$work/messages.txt"
}
warnings() { grep -c "^Папка программы доступна" "$work/messages.txt"; }
diagnose() { (cd / && "$exe" diagnose) >"$work/diagnose.txt" 2>&1; }
problem() { grep -F "PROBLEM: " "$work/diagnose.txt" | grep -F "may change what the service runs" | sed 's/^  PROBLEM: //'; }

# --- world-writable ------------------------------------------------------------------
chmod 777 "$PROGRAM"
start
check "world-writable: the service still runs after the check" test "$running" -eq 1
check "world-writable: one WARNING at start" test "$(warnings)" -eq 1
expected=$(printf '%s\n' "Служба запущена" "Версия исполянемого файла: 2.1.1.6" "Рабочая директория: '$PROGRAM'" \
  "$(warning_of "'$PROGRAM' (запись: group $group, others)")")
check "world-writable: the WARNING right after the three start lines" \
  test "$(grep -A3 -xF "Служба запущена" "$work/messages.txt")" = "$expected"
grep -q "WARNING\] Папка программы доступна" "$PROGRAM/logs/service.log"
check "world-writable: logged at level WARNING" test $? -eq 0
diagnose
cat "$work/diagnose.txt"
who="others than root"
[[ $(id -u) -ne 0 ]] && who="others than root and $(id -un)"
check "world-writable: diagnose names the path, the accounts and the fix" test "$(problem)" = \
  "$who may change what the service runs: '$PROGRAM' (writable by group $group, others). Fix: chmod -R go-w '$PROGRAM'"
check "world-writable: the last line lists it" bash -c "tail -n 1 '$work/diagnose.txt' | grep -qF 'may change what the service runs'"

# --- chmod 755 clears both -------------------------------------------------------------
chmod 755 "$PROGRAM"
start
check "755: no WARNING at start" test "$(warnings)" -eq 0
diagnose
check "755: no PROBLEM about the rights" test -z "$(problem)"
check "755: the section shows the folder with its owner" grep -qxF "  $PROGRAM: owner $(id -un); may write: the owner only" "$work/diagnose.txt"

# --- a group-writable updater and a world-writable reboot script: the printed fix ------
mkdir -p "$PROGRAM/updater"
printf '@echo off\n' >"$PROGRAM/updater/updater.exe"
printf '@echo off\n' >"$PROGRAM/reboot.bat"
chmod 775 "$PROGRAM/updater"
chmod 666 "$PROGRAM/reboot.bat"
start
check "updater and reboot script: one WARNING naming both" test "$(grep "^Папка программы доступна" "$work/messages.txt")" = \
  "$(warning_of "'$PROGRAM/updater' (запись: group $group), '$PROGRAM/reboot.bat' (запись: group $group, others)")"
diagnose
fix=$(problem | sed -n 's/.*\. Fix: //p')
check "the printed fix is a chmod of the folder ($fix)" test "$fix" = "chmod -R go-w '$PROGRAM'"
bash -c "$fix"
diagnose
check "after the printed fix: no PROBLEM" test -z "$(problem)"
start
check "after the printed fix: no WARNING" test "$(warnings)" -eq 0
finish
