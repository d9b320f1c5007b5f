#!/usr/bin/env bash
# The MSI package of scripts/package.sh under Wine's msiexec, quiet, as a fleet tool runs it:
#   install into a program folder whose path holds Cyrillic letters and a blank, with
#     METRICS_DIR: the program, the updater folder, the service as `install` registers
#     it, its failure actions, the event-log source; the service running, its start
#     lines logged; metrics.textfile_dir in service.json and the monitoring file there;
#   the settings edited, then a package of a newer build of the same version installed
#     without INSTALLDIR or METRICS_DIR: the new program in the same folder, the service
#     started on it, the settings (the monitoring folder too), key, records and logs
#     untouched;
#   a package of a later version replaces it too; an older one is refused;
#   msiexec /x without INSTALLDIR: the service, the program and their registry entries
#     gone, the data kept;
#   a POS installed by hand (`install`) in a folder named in ASCII letters: taken over by
#     the package, then removed by msiexec /x without INSTALLDIR;
#   a POS whose folder the 32-bit build remembered (the registry's 32-bit view): the
#     package installs there, and the settings stay.
#
# Run by scripts/wine-test.sh, which provides the Wine prefix and its server;
# run alone, it asks scripts/wine-test.sh to do that (tests/wine/setup.bash).
set -uo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/setup.bash"
work=$(mktemp -d /tmp/zerlin-msi-test.XXXXXX)
out="$work/out.txt"
source "$repo/tests/wine/helpers.bash"
test_started=$SECONDS

service_key='HKLM\System\CurrentControlSet\Services\KV_Zerlin'
source_key='HKLM\System\CurrentControlSet\Services\EventLog\Application\KV_Zerlin'
folder_key='HKLM\Software\Zerlin'
products_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
win_folder='C:\Касса\Zerlin сервис'
unix_folder="$WINEPREFIX/drive_c/Касса/Zerlin сервис"
win_exe="$win_folder\\zerlin-service.exe"
ascii_win='C:\Zerlin POS'
ascii_unix="$WINEPREFIX/drive_c/Zerlin POS"
x86_win='C:\Zerlin x86'
x86_unix="$WINEPREFIX/drive_c/Zerlin x86"
default_unix="$WINEPREFIX/drive_c/Program Files/Zerlin"
metrics_win='C:\Мониторинг POS\textfile inputs'
metrics_unix="$WINEPREFIX/drive_c/Мониторинг POS/textfile inputs"
msi_win='C:\zerlin-msi'
msi_unix="$WINEPREFIX/drive_c/zerlin-msi"
# SERVICE_FAILURE_ACTIONS: reset after 86400 s; three actions, each a restart after 60000 ms.
failure_actions=80510100000000000000000003000000140000000100000060ea00000100000060ea00000100000060ea0000

declare -A product_code=()
finish() {
  # The prefix as it was for the other tests: no product, service, key or folder of this one.
  local name
  for name in "${!product_code[@]}"; do
    registered "$name" && "$wine" msiexec /x "${product_code[$name]}" /qn >/dev/null 2>&1 </dev/null
  done
  if "$wine" reg query "$service_key" >/dev/null 2>&1 </dev/null; then
    "$wine" sc stop KV_Zerlin >/dev/null 2>&1 </dev/null
    sleep 2
    "$wine" sc delete KV_Zerlin >/dev/null 2>&1 </dev/null
  fi
  "$wine" reg delete "$source_key" /f >/dev/null 2>&1 </dev/null
  "$wine" reg delete "$folder_key" /f >/dev/null 2>&1 </dev/null
  "$wine" reg delete "$folder_key" /reg:32 /f >/dev/null 2>&1 </dev/null
  rm -rf "$unix_folder" "$ascii_unix" "$x86_unix" "$default_unix" "$msi_unix" "$work"
  rmdir "$WINEPREFIX/drive_c/Касса" 2>/dev/null
}
trap finish EXIT

# msi ACTION NAME [PROPERTY=VALUE...]: msiexec /ACTION of the package NAME, quiet, with a
# verbose log whose last lines are $work/msi.txt.
msi() {
  local action=$1 name=$2 rc
  shift 2
  "$wine" msiexec "/$action" "$msi_win\\$name.msi" /qn /l*v "$msi_win\\$name-$action.log" "$@" \
    >"$out" 2>&1 </dev/null
  rc=$?
  { cat "$out"; tail -n 30 "$msi_unix/$name-$action.log" 2>/dev/null; } >"$work/msi.txt"
  return "$rc"
}

# registered NAME: whether the package NAME is installed (its product's uninstall entry).
registered() { "$wine" reg query "$products_key\\${product_code[$1]}" >/dev/null 2>&1 </dev/null; }

# wait_until SECONDS COMMAND...: polls COMMAND until it succeeds.
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.5
  done
}

version=$(sed -nE 's/^project\([^)]*VERSION ([0-9]+\.[0-9]+\.[0-9]+\.[0-9]+).*/\1/p' "$repo/CMakeLists.txt")

# starts FOLDER WIN_FOLDER: how many starts the service log shows (the three start lines in order).
starts() {
  log_messages "$1" | awk -v a="Служба запущена" -v b="Версия исполянемого файла: $version" \
    -v c="Рабочая директория: '$2'" '{ m[NR] = $0 }
    END { n = 0; for (i = 1; i + 2 <= NR; i++) if (m[i] == a && m[i + 1] == b && m[i + 2] == c) n++; print n }'
}
# settled FOLDER: the last start has reached the validation loop's wait (the service is idle).
settled() {
  log_messages "$1" | awk '$0 == "Служба запущена" { s = 0 } /^До следующей проверки осталось/ { s = 1 } END { exit !s }'
}
# started FOLDER WIN_FOLDER N: the Nth start is logged and settled.
started() { (($(starts "$1" "$2") >= $3)) && settled "$1"; }

# check_installed LABEL WIN_FOLDER UNIX_FOLDER EXE: the package's program EXE in the folder,
# the updater folder, the service's key, failure actions and event-log source, the service running.
check_installed() {
  local label=$1 win=$2 unix=$3 want=$4
  if cmp -s "$unix/zerlin-service.exe" "$want"; then
    pass "$label: the package's program in $win"
  else
    fail "$label: the program in $win is not the package's" "$work/msi.txt"
  fi
  if [[ -d "$unix/updater" ]]; then pass "$label: updater folder"; else fail "$label: no updater folder"; fi

  # Windows Installer puts quotes round the image path (as `install` does); Wine's does not.
  local esc=${win//\\/\\\\} image
  if export_key "$service_key" && missing_values "$work/key.reg" "${service_identity_values[@]}" &&
      image=$(grep -xF -e "$(printf '"ImagePath"="\\"%s\\\\zerlin-service.exe\\""' "$esc")" \
        -e "$(printf '"ImagePath"="%s\\\\zerlin-service.exe"' "$esc")" "$work/key.reg"); then
    pass "$label: service registered as install registers it ($image)"
  else
    fail "$label: service key" "$work/key.reg" "$out"
  fi
  if [[ "$(reg_binary "$work/key.reg" FailureActions)" == "$failure_actions" ]] &&
      grep -qxF '"FailureActionsOnNonCrashFailures"=dword:00000001' "$work/key.reg"; then
    pass "$label: failure actions (restart after 60 s, three times, reset after a day; also after an error stop)"
  else
    fail "$label: failure actions" "$work/key.reg"
  fi
  if event_source_registered "$win\\zerlin-service.exe"; then
    pass "$label: event-log source"
  else
    fail "$label: event-log source" "$work/key.reg" "$out"
  fi
  if wait_for_state "$win\\zerlin-service.exe" running 60; then
    pass "$label: service running"
  else
    fail "$label: service not running" "$out" "$unix/logs/service.log"
  fi
}

# The files the service keeps, as they were before: $work/kept.sha256 and copies of the logs.
snapshot_kept() {
  (cd "$unix_folder" && find . -type f ! -name zerlin-service.exe -print0 | LC_ALL=C sort -z |
    xargs -0 sha256sum) >"$work/kept.sha256"
  mkdir -p "$work/logs-before"
  cp "$unix_folder/logs/"*.log "$work/logs-before/"
}
# kept_intact: every file of the snapshot still there, byte for byte. The service itself only
# appends to its current logs and writes the host record anew at each collecting start.
kept_intact() {
  local sum file now rc=0
  while read -r sum file; do
    now="$unix_folder/${file#./}"
    case "$file" in
      ./logs/*.log)
        local before="$work/logs-before/${file##*/}"
        head -c "$(stat -c %s "$before")" "$now" 2>/dev/null | cmp -s - "$before" ||
          { echo "    changed: $file"; rc=1; } ;;
      ./date/TV*_AD*.json)
        [[ -f "$now" ]] || { echo "    missing: $file"; rc=1; } ;;
      *)
        [[ "$(sha256sum <"$now" 2>/dev/null | cut -d' ' -f1)" == "$sum" ]] ||
          { echo "    changed or missing: $file"; rc=1; } ;;
    esac
  done <"$work/kept.sha256"
  return "$rc"
}

# --- the packages: this build, a newer build of the same version, a later version -------------
exe="$build/src/zerlin-service.exe"
[[ -f "$exe" && -n "$version" ]] || { echo "FAIL: no $exe or no version in CMakeLists.txt"; exit 1; }
mkdir -p "$msi_unix"
# A newer build of the same version: the same program linked at another time.
python3 - "$exe" "$work/rebuilt.exe" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
pe = struct.unpack_from("<I", data, 0x3C)[0]
assert data[pe:pe + 4] == b"PE\0\0"
struct.pack_into("<I", data, pe + 8, struct.unpack_from("<I", data, pe + 8)[0] + 1)  # TimeDateStamp
open(sys.argv[2], "wb").write(data)
PY
package() {
  ZERLIN_PACKAGE_EXE=$2 ZERLIN_DIST="$work/$1" bash "$repo/scripts/package.sh" >"$out" 2>&1 &&
    cp "$work/$1"/zerlin-service-"$version"-x64.msi "$msi_unix/$1.msi"
}
t=$SECONDS
if package first "$exe" && package rebuilt "$work/rebuilt.exe"; then
  pass "scripts/package.sh: two builds of $version packaged in $((SECONDS - t)) s"
else
  fail "scripts/package.sh" "$out"
  exit 1
fi
IFS=. read -r major minor patch _ <<<"$version"
later="$major.$minor.$((patch + 1)).0"
if (cd "$work/first" && wixl -a x64 -D Version="$later" -D UpgradeBelow="$major.$minor.$((patch + 2))" \
    -D Arch=x64 -D Exe=zerlin-service-x64.exe -o "$msi_unix/later.msi" "$repo/packaging/zerlin-service.wxs") >"$out" 2>&1; then
  pass "a package of version $later"
else
  fail "wixl: a package of version $later" "$out"
fi
for name in first rebuilt later; do
  product_code[$name]=$(msiinfo export "$msi_unix/$name.msi" Property | tr -d '\r' | sed -n 's/^ProductCode\t//p')
done
if [[ -n "${product_code[first]}" && "${product_code[first]}" != "${product_code[rebuilt]}" ]]; then
  pass "a new product code for each build"
else
  fail "product codes: ${product_code[*]}"
fi

# --- install: quiet, into a Cyrillic folder with a blank ------------------------------------------
t=$SECONDS
if msi i first "INSTALLDIR=$win_folder" "METRICS_DIR=$metrics_win"; then
  pass "msiexec /i INSTALLDIR=$win_folder METRICS_DIR=$metrics_win ($((SECONDS - t)) s)"
else
  fail "msiexec /i" "$work/msi.txt"
fi
check_installed install "$win_folder" "$unix_folder" "$work/first/zerlin-service-x64.exe"
if wait_until 60 started "$unix_folder" "$win_folder" 1; then
  pass "service log: the three start lines, from '$win_folder'"
else
  fail "service log: no start lines" "$unix_folder/logs/service.log"
fi
if [[ ! -e "$default_unix" ]]; then pass "nothing in the default folder"; else fail "files in C:\\Program Files\\Zerlin"; fi
if python3 -c 'import json, sys; sys.exit(json.load(open(sys.argv[1], encoding="utf-8"))["metrics"]["textfile_dir"] != sys.argv[2])' \
    "$unix_folder/service.json" "$metrics_win" 2>/dev/null; then
  pass "METRICS_DIR: metrics.textfile_dir in service.json"
else
  fail "METRICS_DIR: service.json" "$unix_folder/service.json"
fi
if wait_until 30 test -f "$metrics_unix/zerlin_service.prom"; then
  pass "METRICS_DIR: the service writes zerlin_service.prom there"
else
  fail "METRICS_DIR: no monitoring file" "$unix_folder/logs/service.log"
fi

# --- what the service keeps: settings edited, a credentials key, an older record and log ------------
python3 - "$unix_folder/service.json" <<'PY'
import json, sys
path = sys.argv[1]
settings = json.load(open(path, encoding="utf-8"))
settings["validation_fn"]["interval"] = 24
settings["notification"]["delay"] = 15
open(path, "w", encoding="utf-8", newline="\r\n").write(json.dumps(settings, ensure_ascii=False, indent=2) + "\n")
PY
w "$win_exe" keygen || fail "keygen" "$out"
printf '{\n    "serialNumber": "00106107612345",\n    "fn_serial": "7281440500123456"\n}\n' \
  >"$unix_folder/date/00106107612345.json"
printf '2020-01-01 10:00:00,000 [INFO] Служба запущена\r\n' >"$unix_folder/logs/service.log.2020-01-01"
for f in service.json connect.json fernet.key; do
  [[ -f "$unix_folder/$f" ]] || fail "no $f before the upgrade"
done
snapshot_kept

# --- a newer build of the same version, installed without INSTALLDIR --------------------------------
starts_before=$(starts "$unix_folder" "$win_folder")
t=$SECONDS
if msi i rebuilt; then pass "upgrade to a newer build of $version: msiexec /i ($((SECONDS - t)) s)"; else fail "upgrade: msiexec /i" "$work/msi.txt"; fi
if cmp -s "$work/first/zerlin-service-x64.exe" "$work/rebuilt/zerlin-service-x64.exe"; then
  fail "the rebuilt program has the same bytes"
fi
check_installed upgrade "$win_folder" "$unix_folder" "$work/rebuilt/zerlin-service-x64.exe"
if wait_until 60 started "$unix_folder" "$win_folder" $((starts_before + 1)); then
  pass "upgrade: the service started again on the new program"
else
  fail "upgrade: no new start" "$unix_folder/logs/service.log"
fi
if registered rebuilt && ! registered first; then
  pass "upgrade: the old product replaced"
else
  fail "upgrade: installed products" "$work/msi.txt"
fi
if kept_intact; then pass "upgrade: settings, key, records and logs untouched"; else fail "upgrade: kept files"; fi
if [[ ! -e "$default_unix" ]]; then pass "upgrade: in the installed folder, not the default"; else fail "upgrade: files in the default folder"; fi

# --- a later version replaces it; then this version is refused ------------------------------------
starts_before=$(starts "$unix_folder" "$win_folder")
if msi i later && registered later && ! registered rebuilt &&
    cmp -s "$unix_folder/zerlin-service.exe" "$work/first/zerlin-service-x64.exe" &&
    wait_until 60 started "$unix_folder" "$win_folder" $((starts_before + 1)); then
  pass "upgrade to version $later"
else
  fail "upgrade to version $later" "$work/msi.txt"
fi
if ! msi i first && registered later && ! registered first; then
  pass "an older version is refused"
else
  fail "an older version was installed over $later" "$work/msi.txt"
fi
if kept_intact; then pass "later version: kept files untouched"; else fail "later version: kept files"; fi

# --- removal without INSTALLDIR ---------------------------------------------------------------------
t=$SECONDS
if msi x later; then pass "msiexec /x ($((SECONDS - t)) s)"; else fail "msiexec /x" "$work/msi.txt"; fi
if wait_until 30 eval '! "$wine" reg query "$service_key" >/dev/null 2>&1 </dev/null'; then
  pass "removal: service gone"
else
  fail "removal: the service is still registered"
fi
for key in "$source_key" "$folder_key" "$products_key\\${product_code[later]}"; do
  if ! w reg query "$key"; then pass "removal: $key gone"; else fail "removal: $key still there" "$out"; fi
done
if [[ ! -e "$unix_folder/zerlin-service.exe" && ! -e "$unix_folder/updater" ]]; then
  pass "removal: program and updater folder gone"
else
  fail "removal: program left in $win_folder" "$work/msi.txt"
fi
if kept_intact; then pass "removal: settings, key, records and logs kept"; else fail "removal: kept files"; fi

# --- a POS installed by hand, in a folder named in ASCII letters: taken over, then removed -----------
mkdir -p "$ascii_unix"
cp "$work/rebuilt/zerlin-service-x64.exe" "$ascii_unix/zerlin-service.exe"
if w "$ascii_win\\zerlin-service.exe" install && w "$ascii_win\\zerlin-service.exe" start &&
    wait_for_state "$ascii_win\\zerlin-service.exe" running 60; then
  pass "ascii: installed and started by hand"
else
  fail "ascii: hand installation" "$out"
fi
if msi i first "INSTALLDIR=$ascii_win"; then
  pass "msiexec /i INSTALLDIR=$ascii_win over the hand installation"
else
  fail "msiexec /i INSTALLDIR=$ascii_win" "$work/msi.txt"
fi
check_installed ascii "$ascii_win" "$ascii_unix" "$work/first/zerlin-service-x64.exe"
wait_until 60 started "$ascii_unix" "$ascii_win" 2 || fail "ascii: no start by the package" "$ascii_unix/logs/service.log"
if msi x first && [[ ! -e "$ascii_unix/zerlin-service.exe" && -f "$ascii_unix/service.json" ]] &&
    ! w reg query "$service_key"; then
  pass "ascii: msiexec /x removed the service and the program, kept service.json"
else
  fail "ascii: removal" "$work/msi.txt"
fi

# --- the folder that the 32-bit build remembered -----------------------------------------------------
# As the x86 package leaves it on a 64-bit Windows: the folder in the registry's 32-bit view,
# the settings in it. The x64 package installs there, not into its default folder.
w reg delete "$folder_key" /f
mkdir -p "$x86_unix"
python3 - "$ascii_unix/service.json" "$x86_unix/service.json" <<'PY'
import json, sys
settings = json.load(open(sys.argv[1], encoding="utf-8"))
settings["validation_fn"]["interval"] = 12
open(sys.argv[2], "w", encoding="utf-8").write(json.dumps(settings, ensure_ascii=False, indent=2) + "\n")
PY
if w reg add "$folder_key" /v InstallDir /t REG_SZ /d "$x86_win\\" /reg:32 /f && msi i first; then
  pass "msiexec /i where the 32-bit build's folder is remembered"
else
  fail "msiexec /i over the 32-bit build's folder" "$work/msi.txt" "$out"
fi
check_installed x86-folder "$x86_win" "$x86_unix" "$work/first/zerlin-service-x64.exe"
if [[ ! -e "$default_unix" ]] && python3 -c 'import json, sys
sys.exit(json.load(open(sys.argv[1], encoding="utf-8"))["validation_fn"]["interval"] != 12)' "$x86_unix/service.json"; then
  pass "x86-folder: installed in that folder, not the default; its setting kept"
else
  fail "x86-folder: folder or settings" "$x86_unix/service.json"
fi
msi x first >/dev/null

echo "msi test: $failures failed step(s) in $((SECONDS - test_started)) s"
((failures == 0))
