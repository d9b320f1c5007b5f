#!/usr/bin/env bash
# A console that goes away does not end the run: with standard output a pipe whose
# reader has gone (`zerlin-service run | head -1`), or with no standard descriptors at
# all, a run in mode 2 still collects, writes mode 333 back and launches the updater,
# and ends normally.
source "$(dirname "$0")/lib.sh"
binary=$1
new_program_folder "$binary"
exe="$PROGRAM/$(basename "$binary")"

prepare() {
  rm -rf "$PROGRAM/logs" "$PROGRAM/date" "$PROGRAM/updater"
  mkdir -p "$PROGRAM/updater"
  # Here a .bat is run by the shell, from the updater folder.
  echo 'echo started >> updater.started' >"$PROGRAM/updater/updater.bat"
  "$exe" --version >/dev/null  # writes the default service.json
  python3 - "$PROGRAM/service.json" <<'EOF'
import json, sys
path = sys.argv[1]
doc = json.load(open(path, encoding="utf-8"))
doc["service"]["updater_mode"] = 2
doc["service"]["updater_name"] = "updater.bat"
json.dump(doc, open(path, "w", encoding="utf-8"), ensure_ascii=False, indent=4)
EOF
}

mode() { python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["service"]["updater_mode"])' "$PROGRAM/service.json"; }

# 1. The reader end is closed before the run writes its first line: every echo fails.
prepare
rc=$(python3 - "$exe" <<'EOF'
import os, subprocess, sys
r, w = os.pipe()
os.close(r)
done = subprocess.run([sys.argv[1], "run"], stdout=w, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                      cwd="/", timeout=60)
print(done.returncode)
EOF
)
check "a closed console: the run ends normally (exit code $rc; -13 is SIGPIPE)" test "$rc" = 0
check "a closed console: mode 333 is written back" test "$(mode)" = 333
check "a closed console: the updater is launched" wait_for_line "$PROGRAM/updater/updater.started" started 10
check "a closed console: the service log has the whole run" \
  grep -qF "Будет запущен '$PROGRAM/updater/updater.bat'" "$PROGRAM/logs/service.log"

# 2. As a user types it: the first line reaches head, which then goes away.
prepare
(cd / && "$exe" run | head -1 >"$PROGRAM/first.txt"; echo "${PIPESTATUS[0]}" >"$PROGRAM/rc.txt")
check "run | head -1: the run ends normally (exit code $(cat "$PROGRAM/rc.txt"))" test "$(cat "$PROGRAM/rc.txt")" = 0
check "run | head -1: head got the first line" grep -qF "[INFO]" "$PROGRAM/first.txt"
check "run | head -1: mode 333 is written back" test "$(mode)" = 333
check "run | head -1: the updater is launched" wait_for_line "$PROGRAM/updater/updater.started" started 10
# 3. No console at all: standard input, output and error closed. The log files must
# not take their numbers: each line is in its own log once, and no echo in the other.
prepare
(cd / && "$exe" run <&- >&- 2>&-; echo $? >"$PROGRAM/rc.txt")
check "closed descriptors: the run ends normally (exit code $(cat "$PROGRAM/rc.txt"))" test "$(cat "$PROGRAM/rc.txt")" = 0
check "closed descriptors: the updater is launched" wait_for_line "$PROGRAM/updater/updater.started" started 10
check "closed descriptors: 'Служба запущена' once in the service log" \
  test "$(grep -c "Служба запущена" "$PROGRAM/logs/service.log")" = 1
check "closed descriptors: no service line in the driver log" \
  bash -c '! grep -qF "Служба запущена" "$1"' _ "$PROGRAM/logs/zerlin.log"
finish
