# Shared by the Wine script tests (sourced, not run: scripts/wine-test.sh runs *.sh only),
# with the checks of tests/checks.bash.
# The sourcing script sets $wine (the Wine loader), $work (its temporary folder) and
# $out (a file for the output of the last Wine command).

source "$(dirname "${BASH_SOURCE[0]}")/../checks.bash"

# Wine's output goes to files: its background processes inherit the streams.
w() { "$wine" "$@" >"$out" 2>&1 </dev/null; }

# wait_for_state EXE STATE SECONDS: polls `EXE status` until it reports STATE.
wait_for_state() {
  local exe=$1 want=$2 deadline=$((SECONDS + $3))
  while ((SECONDS < deadline)); do
    w "$exe" status
    grep -q ": $want" "$out" && return 0
    sleep 0.5
  done
  return 1
}

# export_key KEY: the registry key as UTF-8 text in $work/key.reg ("reg query" would
# write Cyrillic letters as '?').
export_key() {
  local file="$work/key.reg"
  rm -f "$file"
  "$wine" reg export "$1" 'C:\zerlin-key.reg' /y >"$out" 2>&1 </dev/null || return 1
  iconv -f UTF-16LE -t UTF-8 "$WINEPREFIX/drive_c/zerlin-key.reg" | sed 's/^\xEF\xBB\xBF//; s/\r$//' >"$file"
  rm -f "$WINEPREFIX/drive_c/zerlin-key.reg"
}

# reg_binary FILE NAME: the value NAME of an exported key, REG_BINARY (hex:) or
# REG_EXPAND_SZ (hex(2):, printed as text), or nothing.
reg_binary() {
  python3 - "$1" "$2" <<'PY'
import re, sys
text = open(sys.argv[1], encoding="utf-8").read().replace("\\\n", "")
m = re.search(r'^"%s"=hex(\(2\))?:([0-9a-f,\s]+)' % re.escape(sys.argv[2]), text, re.M)
if m:
    data = bytes(int(b, 16) for b in re.findall(r"[0-9a-f]{2}", m.group(2)))
    print(data.decode("utf-16-le").rstrip("\0") if m.group(1) else data.hex())
PY
}

# log_messages FOLDER: the messages of FOLDER\logs\service.log, one a line, in file
# order (continuation lines of a failure's details are dropped).
log_messages() {
  local log="$1/logs/service.log"
  [[ -f "$log" ]] || return 0
  sed 's/\r$//' "$log" |
    sed -nE 's/^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2},[0-9]{3} \[[A-Z]+\] //p'
}

# The service's identity as `zerlin-service.exe install` registers it: the values of its
# key as `reg export` writes them, the image path aside.
service_identity_values=(
  '"DisplayName"="KV_Zerlin"' '"Description"="Kovrida Check Fiscal Service"'
  '"Type"=dword:00000010' '"Start"=dword:00000002' '"ErrorControl"=dword:00000001'
  '"ObjectName"="LocalSystem"'
)

# missing_values FILE LINE...: prints each LINE that FILE does not hold; fails if one is missing.
missing_values() {
  local file=$1 line rc=0
  shift
  for line in "$@"; do
    grep -qxF "$line" "$file" || { echo "    missing: $line"; rc=1; }
  done
  return "$rc"
}

# event_source_registered EXE: the event-log source KV_Zerlin as `install` registers it, its
# messages in EXE (the key exported to $work/key.reg).
event_source_registered() {
  export_key 'HKLM\System\CurrentControlSet\Services\EventLog\Application\KV_Zerlin' &&
    grep -qxF '"TypesSupported"=dword:00000007' "$work/key.reg" &&
    [[ "$(reg_binary "$work/key.reg" EventMessageFile)" == "$1" ]]
}

# fresh_program_folder DIR: DIR made anew, holding the built zerlin-service.exe.
fresh_program_folder() {
  local exe
  exe=$(find "$build" -maxdepth 3 -name zerlin-service.exe -type f | head -n 1)
  if [[ -z "$exe" ]]; then
    echo "FAIL: no zerlin-service.exe under $build"
    exit 1
  fi
  rm -rf "$1"
  mkdir -p "$1"
  cp "$exe" "$1/"
}
