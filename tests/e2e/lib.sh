# Helpers for the end-to-end tests. Each test gets a fresh program folder.
set -u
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
