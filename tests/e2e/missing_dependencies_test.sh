#!/usr/bin/env bash
# What the Linux program needs from the system, missing for real in a mount
# namespace of its own.
# - libcurl and libcrypto, loaded when first needed, not at the start: with either
#   unloadable (the real file replaced by an empty one), the demo still starts,
#   collects both registers through the driver host and runs its validation cycle; a
#   notice then fails naming the library and is kept in the outbox, and `keygen` and
#   `encrypt` fail naming it too.
# - /dev/null, the driver host's standard streams: a host that cannot start says
#   which file is missing, and the service goes on.
source "$(dirname "$0")/lib.sh"
binary=$1 driver=$2
repo=$(cd "$(dirname "$0")/../.." && pwd)
[[ -n "$driver" && -f "$driver" ]] || { echo "FAIL: no simulated driver given"; exit 1; }
if [[ $(id -u) -ne 0 ]] || ! unshare -m true 2>/dev/null; then
  echo "SKIP: a mount namespace needs root"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/zerlin-e2e-библиотеки.XXXXXX")
pid=""
cleanup() {
  [[ -n "$pid" ]] && kill -KILL "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
source <(grep -E '^export DEMO_' "$repo/scripts/demo-folder.sh")

# The file the loader finds for a library's name.
library_file() { readlink -f "$(ldconfig -p | awk -v n="$1" '$1 == n && /x86-64/ {print $NF; exit}')"; }

# unshare -m bash -c "$hide" _ LIBRARY_FILE COMMAND...: COMMAND with LIBRARY_FILE empty.
hide='mount --bind /dev/null "$1" && shift && exec "$@"'
without() { unshare -m bash -c "$hide" _ "$@"; }

# run_until WHAT LINE NAMESPACE_SCRIPT ARG: the folder's service run in a mount
# namespace that NAMESPACE_SCRIPT prepares (ARG its $1, then the command) until its
# service log has LINE, then stopped: both checked.
run_until() {
  local what=$1 line=$2 script=$3 arg=$4
  # exec all the way down: $pid is the service's own.
  (cd / && exec unshare -m bash -c "$script" _ "$arg" "$exe" run >"$folder.console" 2>&1) &
  pid=$!
  check "$what: the run reaches \"$line\"" wait_for_line "$folder/logs/service.log" "$line" 90
  kill -TERM "$pid"; wait "$pid"; rc=$?; pid=""
  check "$what: the stop ends the run with code 0 (rc=$rc)" test "$rc" -eq 0
}

for name in libcurl.so.4 libcrypto.so.3; do
  file=$(library_file "$name")
  check "$name: the loader finds it ($file)" test -f "$file"
  [[ -f "$file" ]] || continue
  folder="$work/$name касса"
  # Port 9 (discard): nothing answers, and no notice could be delivered anyway.
  bash "$repo/scripts/demo-folder.sh" --api-port 9 "$folder" "$binary" "$driver" >/dev/null
  edit_json "$folder/service.json" 'doc["notification"]["outbox_days"] = 3'
  exe="$folder/$(basename "$binary")"
  check "$name: empty in the namespace" without "$file" /usr/bin/test ! -s "$file"

  # The validation cycle gets as far as the reboot wait.
  run_until "$name" "будет запущен файл 'reboot.bat'" "$hide" "$file"
  check "$name: both registers collected through the driver host" \
    test -s "$folder/date/$DEMO_SERIAL_1.json" -a -s "$folder/date/$DEMO_SERIAL_2.json"
  # libcurl itself needs libcrypto: either way the transfer's library is what fails.
  check "$name: a notice fails naming the library" \
    grep -qE "libcurl cannot be loaded: libcurl.so.4: .*${name//./\\.}" "$folder/logs/service.log"
  check "$name: the notices are kept for a later attempt" grep -qF '"text"' "$folder/notice_outbox.json"

  rm -f "$folder/fernet.key"
  without "$file" "$exe" keygen >"$folder.out" 2>"$folder.err"; rc=$?
  if [[ $name == libcrypto.so.3 ]]; then
    check "$name: keygen fails (rc=$rc)" test "$rc" -eq 1
    check "$name: ... naming the library" grep -qF "keygen: no random bytes for a key: libcrypto.so.3: " "$folder.err"
    check "$name: ... writing no key" test ! -e "$folder/fernet.key"
    ZERLIN_FERNET_KEY=$(python3 -c 'import base64, os; print(base64.urlsafe_b64encode(os.urandom(32)).decode())') \
      without "$file" "$exe" encrypt "текст" >"$folder.out" 2>"$folder.err"; rc=$?
    check "$name: encrypt fails (rc=$rc)" test "$rc" -eq 1
    check "$name: ... naming the library" grep -qF "libcrypto.so.3: " "$folder.err"
    check "$name: ... printing no token" test ! -s "$folder.out"
  else
    check "$name: keygen needs no libcurl (rc=$rc)" test "$rc" -eq 0 -a -s "$folder/fernet.key"
  fi
done

# An empty /dev: no /dev/null for the host's standard streams.
folder="$work/без dev касса"
bash "$repo/scripts/demo-folder.sh" --api-port 9 "$folder" "$binary" "$driver" >/dev/null
exe="$folder/$(basename "$binary")"
# No register is read, so the cycle has nothing to check: it goes to its wait.
run_until "no /dev/null" "До следующей проверки осталось" 'mount -t tmpfs none /dev && shift && exec "$@"' -
check "no /dev/null: the host's failed start names the file" \
  grep -qF "the driver host cannot be started: open /dev/null: No such file or directory" "$folder/logs/zerlin.log"
finish
