#!/usr/bin/env bash
# The command line's usage errors: an unknown command names itself, the command it
# most likely meant (a slip of a letter or two) and the usage, with exit code 2; it
# never runs the service.
source "$(dirname "$0")/lib.sh"
binary=$1
new_program_folder "$binary"
exe="$PROGRAM/$(basename "$binary")"

# run ARGS...: stdout and stderr in $out, exit code in $rc.
run() { out=$(cd / && timeout 20 "$exe" "$@" 2>&1); rc=$?; }

for row in "instal:install" "stat:start" "diagnos:diagnose" "keygne:keygen" "Install:install"; do
  typed=${row%%:*} meant=${row#*:}
  run "$typed"
  check "$typed: exit code 2 (rc=$rc)" test "$rc" -eq 2
  check "$typed: names what was typed and what was meant" grep -qxF \
    "zerlin-service: unknown command '$typed'; did you mean $meant?" <<<"$out"
  check "$typed: prints the usage" grep -qF "Usage:" <<<"$out"
done

for typed in bogus x "status-all-of-it"; do
  run "$typed"
  check "$typed: exit code 2 (rc=$rc)" test "$rc" -eq 2
  check "$typed: named, with no guess" grep -qxF "zerlin-service: unknown command '$typed'" <<<"$out"
  check "$typed: prints the usage" grep -qF "Usage:" <<<"$out"
done
check "no run began: no service log line" bash -c "! grep -q 'Служба запущена' '$PROGRAM/logs/service.log' 2>/dev/null"

# A known command is not taken for a slip; --version is no command either.
run --version
check "--version still prints the version (rc=$rc)" test "$rc" -eq 0 -a "$out" = "2.1.1.6"
finish
