# Helpers for the end-to-end tests. Each test gets a fresh program folder.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/../edit_json.bash"
fails=0
pass() { echo "PASS: $*"; }
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
check() {  # check "what" command...
  local what=$1; shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}
new_program_folder() {
  PROGRAM=$(mktemp -d "${TMPDIR:-/tmp}/zerlin-e2e-тест.XXXXXX")
  cp "$1" "$PROGRAM/"
  trap 'rm -rf "$PROGRAM"' EXIT
}
# wait_for_line FILE TEXT [SECONDS]: polls a log file for a line containing TEXT.
wait_for_line() {
  local i
  for ((i = 0; i < ${3:-20} * 10; i++)); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
# The messages of a log, without date, time and level.
messages() { sed -E 's/^[0-9-]{10} [0-9:]{8},[0-9]{3} \[[A-Z]+\] //' "$1" | tr -d '\r'; }
finish() {
  if ((fails)); then echo "$fails check(s) failed"; exit 1; fi
  echo "all checks passed"
}

# json_files_parse FOLDER: every *.json of the program folder and of its record folder
# parses; prints the ones that do not.
json_files_parse() {
  python3 - "$1" <<'EOF'
import glob, json, os, sys
folder = sys.argv[1]
bad = []
for path in glob.glob(os.path.join(folder, "*.json")) + glob.glob(os.path.join(folder, "date", "*.json")):
    try:
        with open(path, encoding="utf-8") as f:
            json.load(f)
    except (ValueError, UnicodeDecodeError) as e:
        bad.append(f"{path}: {e}")
print("\n".join(bad))
sys.exit(1 if bad else 0)
EOF
}

# Milliseconds since the epoch.
ms() { echo $(($(date +%s%N) / 1000000)); }

# The Telegram stand-in of a row, in $work/tg-$row (the script sets $work, $row and
# $fixtures, and has made the certificates in $work).
# start_server SCENARIO_JSON: starts it with that scenario; sets $server and $port.
start_server() {
  local tg="$work/tg-$row"
  mkdir -p "$tg"
  printf '%s' "$1" >"$tg/scenario.json"
  python3 "$fixtures/notify/tg_server.py" "$work/server.pem" "$work/server.key" "$tg/scenario.json" "$tg" &
  server=$!
  for ((i = 0; i < 100; i++)); do [[ -f "$tg/port" ]] && break; sleep 0.1; done
  port=$(cat "$tg/port" 2>/dev/null)
}
stop_server() {
  [[ -n "$server" ]] || return 0
  rm -rf "$work/tg-$row"  # ends a held connection
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  server=""
}
# lines_at_least FILE N: the stand-in's FILE (requests, connections) has N lines.
lines_at_least() { [[ -f "$work/tg-$row/$1" ]] && (($(wc -l <"$work/tg-$row/$1") >= $2)); }
requests_at_least() { lines_at_least requests "$1"; }
