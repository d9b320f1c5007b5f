#!/usr/bin/env bash
# zerlin-service.exe under Wine's service manager, from a program folder whose path
# holds Cyrillic letters and blanks: install, the service's registry key, start,
# the start lines of the service log, stop, remove.
#
# Run by scripts/wine-test.sh, which provides the Wine prefix and its server;
# run alone, it asks scripts/wine-test.sh to do that (tests/wine/setup.bash).
set -uo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/setup.bash"

name=KV_Zerlin
service_key='HKLM\System\CurrentControlSet\Services\KV_Zerlin'
source_key='HKLM\System\CurrentControlSet\Services\EventLog\Application\KV_Zerlin'
win_folder='C:\Касса\zerlin тест'
unix_folder="$WINEPREFIX/drive_c/Касса/zerlin тест"
win_exe="$win_folder\\zerlin-service.exe"
work=$(mktemp -d /tmp/zerlin-service-test.XXXXXX)
out="$work/out.txt"

source "$repo/tests/wine/helpers.bash"

finish() {
  # Leave no service behind in the prefix, whatever failed.
  "$wine" "$win_exe" remove >/dev/null 2>&1 </dev/null
  rm -rf "$work"
}
trap finish EXIT

# --- the program folder -------------------------------------------------------
fresh_program_folder "$unix_folder"

# --- the version resource -----------------------------------------------------
if python3 - "$unix_folder/zerlin-service.exe" >"$work/version.txt" 2>&1 <<'EOF'
import struct, sys

data = open(sys.argv[1], "rb").read()
expected = {
    "FileDescription": "Check Fiscal Service", "FileVersion": "2.1.1.6",
    "ProductVersion": "2.1.1.6", "ProductName": "Zerlin",
    "OriginalFilename": "zerlin-service.exe", "CompanyName": "", "LegalCopyright": "",
    "InternalName": "", "Comments": "",
}
table = data.find("040904B0".encode("utf-16-le") + b"\0\0")
assert table > 0, "no English (United States), Unicode string table"
found = {}
pos = table - 6                       # the table's header: length, value length, type
table_end = pos + struct.unpack_from("<H", data, pos)[0]
pos = (table + 18 + 3) & ~3           # its first string
while pos < table_end:
    length, value_len, _ = struct.unpack_from("<HHH", data, pos)
    if length == 0:
        break
    key_end = data.index(b"\0\0", pos + 6)
    while (key_end - pos - 6) % 2:
        key_end = data.index(b"\0\0", key_end + 1)
    key = data[pos + 6:key_end].decode("utf-16-le")
    value_at = (key_end + 2 + 3) & ~3
    value = data[value_at:value_at + 2 * value_len].decode("utf-16-le").rstrip("\0")
    found[key] = value
    pos = (pos + length + 3) & ~3
for key, want in expected.items():
    assert found.get(key) == want, f"{key}: {found.get(key)!r}, expected {want!r}"
fixed = data.find(struct.pack("<I", 0xFEEF04BD))
assert fixed > 0, "no fixed file information"
_, _, fms, fls, pms, pls = struct.unpack_from("<IIIIII", data, fixed)
assert (fms, fls, pms, pls) == (0x00020001, 0x00010006, 0x00020001, 0x00010006), "numeric versions"
print("strings:", found)
EOF
then pass "version resource"; else fail "version resource" "$work/version.txt"; fi

# --- outside the service manager ------------------------------------------------
# Wine's service manager can, rarely, hand a console-started process the control pipe
# of a service it is starting at that moment (Windows checks the process; Wine does
# not): a run that got in that way is tried once more.
w "$win_exe"; rc=$?
if [[ $rc -eq 0 ]]; then sleep 2; w "$win_exe"; rc=$?; fi
if [[ $rc -ne 0 ]]; then pass "no arguments outside the service manager: non-zero exit"; else fail "no arguments outside the service manager exited 0" "$out"; fi
w "$win_exe" --version
if grep -q '2\.1\.1\.6' "$out"; then pass "--version"; else fail "--version" "$out"; fi

# --- install ----------------------------------------------------------------------
if w "$win_exe" install; then pass "install"; else fail "install" "$out"; fi

if export_key "$service_key"; then
  if missing_values "$work/key.reg" "${service_identity_values[@]}" \
      '"ImagePath"="\"C:\\Касса\\zerlin тест\\zerlin-service.exe\""'; then
    pass "service key"
  else
    fail "service key" "$work/key.reg"
  fi
else
  fail "service key: not found" "$out"
fi

if event_source_registered "$win_exe"; then
  pass "event-log source"
else
  fail "event-log source" "$work/key.reg" "$out"
fi

w "$win_exe" install
if [[ $? -ne 0 ]]; then pass "second install refused"; else fail "second install succeeded" "$out"; fi

# --- start ------------------------------------------------------------------------
# Wine's service manager gives up on a service process that has not connected to it
# within its time limit, which a busy machine can exceed at the first start (the
# process was seen writing its defaults, then "Internal error", code 1359): once more.
if w "$win_exe" start; then
  pass "start"
elif grep -q "(code 1359)" "$out" && sleep 2 && w "$win_exe" start; then
  pass "start (the second time: Wine's service manager gave up waiting for the first process)"
else
  fail "start" "$out"
fi
if wait_for_state "$win_exe" running 60; then pass "status: running"; else fail "status never running" "$out"; fi

start_lines=("Служба запущена" "Версия исполянемого файла: 2.1.1.6" "Рабочая директория: '$win_folder'")
# The three lines follow each other, from the first line of the start on.
deadline=$((SECONDS + 60))
while ((SECONDS < deadline)); do
  mapfile -t lines < <(log_messages "$unix_folder" | grep -A2 -xF "${start_lines[0]}" | head -n 3)
  ((${#lines[@]} >= 3)) && break
  sleep 0.5
done
if [[ "${lines[0]:-}" == "${start_lines[0]}" && "${lines[1]:-}" == "${start_lines[1]}" &&
      "${lines[2]:-}" == "${start_lines[2]}" ]]; then
  pass "service log: the three start lines in order"
else
  fail "service log: the start lines" "$unix_folder/logs/service.log"
fi

# The default settings collect (no driver here), then validate: it keeps running.
w "$win_exe" status
if grep -q ": running" "$out"; then pass "still running after the start"; else fail "not running after the start" "$out" "$unix_folder/logs/service.log"; fi

# --- stop -------------------------------------------------------------------------
if w "$win_exe" stop; then pass "stop"; else fail "stop" "$out"; fi
if wait_for_state "$win_exe" stopped 60; then pass "status: stopped"; else fail "status never stopped" "$out"; fi
if log_messages "$unix_folder" | grep -qxF "Служба остановлена"; then
  pass "service log: Служба остановлена"
else
  fail "service log: no stop line" "$unix_folder/logs/service.log"
fi

# --- remove -----------------------------------------------------------------------
if w "$win_exe" remove; then pass "remove"; else fail "remove" "$out"; fi
deadline=$((SECONDS + 30))
gone=0
while ((SECONDS < deadline)); do
  if ! w reg query "$service_key"; then gone=1; break; fi
  sleep 0.5
done
if ((gone)); then pass "service key removed"; else fail "service key still there" "$out"; fi
if ! w reg query "$source_key"; then pass "event-log source removed"; else fail "event-log source still there" "$out"; fi
w "$win_exe" status
if [[ $? -ne 0 ]]; then pass "status after remove: not installed"; else fail "status after remove" "$out"; fi

# --- the same routine in the foreground: Ctrl+C (SIGINT, which Wine turns into
# CTRL_C_EVENT) is the stop request ---------------------------------------------
starts_before=$(log_messages "$unix_folder" | grep -cxF "${start_lines[0]}")
"$wine" "$win_exe" run >"$work/run.txt" 2>&1 </dev/null &
run_pid=$!
deadline=$((SECONDS + 60))
while ((SECONDS < deadline)) && (($(log_messages "$unix_folder" | grep -cxF "${start_lines[2]}") <= starts_before)); do
  sleep 0.5
done
if kill -0 "$run_pid" 2>/dev/null; then
  pass "run: started in the foreground"
  kill -INT "$run_pid"
  deadline=$((SECONDS + 60))
  while ((SECONDS < deadline)) && kill -0 "$run_pid" 2>/dev/null; do sleep 0.5; done
  if kill -0 "$run_pid" 2>/dev/null; then
    fail "run: still running after Ctrl+C" "$work/run.txt"
    kill -KILL "$run_pid" 2>/dev/null
  elif log_messages "$unix_folder" | awk -v s="${start_lines[0]}" '$0 == s { n = NR } { m[NR] = $0 }
      END { for (i = n; i <= NR; i++) print m[i] }' | grep -qxF "Служба остановлена"; then
    pass "run: Ctrl+C stopped it, Служба остановлена"
  else
    fail "run: ended without the stop line" "$work/run.txt"
  fi
else
  fail "run: not running in the foreground" "$work/run.txt"
fi
wait "$run_pid" 2>/dev/null

echo "service manager test: $failures failed step(s)"
((failures == 0))
