#!/usr/bin/env bash
# The program folder on a small file system of its own (tmpfs), filled to the brim
# after a first run: the next start can write nothing. The registers' records and
# the settings stay byte for byte as they were (a record of a register that is gone
# is removed, as after any collection), no temporary is left, the failed writes
# are told with the system's reason (on the console, as the log files cannot grow
# either), and the run goes on. With room again, the next start replaces the
# records and the folder holds exactly the new set.
#
# Needs to mount a file system (root, and a machine that allows it): skipped with
# its reason otherwise.
source "$(dirname "$0")/lib.sh"
binary=$1 driver=$2
repo=$(cd "$(dirname "$0")/../.." && pwd)
[[ -n "$driver" && -f "$driver" ]] || { echo "FAIL: no simulated driver given"; exit 1; }
skip() { echo "SKIP: $*"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zerlin-e2e-full.XXXXXX")
mnt="$work/mnt"
pid=""
cleanup() {
  [[ -n "$pid" ]] && kill -KILL "$pid" 2>/dev/null
  mountpoint -q "$mnt" 2>/dev/null && umount "$mnt"
  rm -rf "$work"
}
trap cleanup EXIT

((EUID == 0)) || skip "mounting a small file system needs root"
staging="$work/staging"
bash "$repo/scripts/demo-folder.sh" "$staging" "$binary" "$driver" >/dev/null
source <(grep -E '^export DEMO_' "$repo/scripts/demo-folder.sh")
edit_json "$staging/connect.json" 'doc["timeout_to_ip_port"] = 0'
# Collection only: the run ends by itself once the records are written.
edit_json "$staging/service.json" 'doc["validation_fn"]["enabled"] = 0'

# Room for the folder as it is and a first run's files, not much more.
size_kb=$(($(du -sk "$staging" | cut -f1) + 2048))
mkdir -p "$mnt"
mount -t tmpfs -o "size=${size_kb}k" tmpfs "$mnt" 2>"$work/mount.err" ||
  skip "this machine does not let the test mount a tmpfs: $(cat "$work/mount.err")"
folder="$mnt/касса"
cp -a "$staging" "$folder"
exe="$folder/$(basename "$binary")"

# run NAME: one start until it ends by itself; its console in $work/NAME.out.
run() {
  (cd / && exec "$exe" run >"$work/$1.out" 2>&1) &
  pid=$!
  local i
  for ((i = 0; i < 300; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -TERM "$pid" 2>/dev/null
  wait "$pid"
  local rc=$?
  pid=""
  return "$rc"
}

check "a first run with room ends cleanly" run first
check "the first run wrote both records" test -s "$folder/date/$DEMO_SERIAL_1.json" -a -s "$folder/date/$DEMO_SERIAL_2.json"
# A record of a register that is gone, which a good collection removes.
printf '{}' >"$folder/date/gone.json"
cp -a "$folder" "$work/before"

# Filled to the brim: a file as large as the room left, then single blocks until none fits.
dd if=/dev/zero of="$mnt/filler" bs=64k 2>/dev/null || true
dd if=/dev/zero of="$mnt/filler2" bs=512 2>/dev/null || true
check "the file system is full" bash -c "! printf x >'$mnt/probe' 2>/dev/null"
rm -f "$mnt/probe"

run full
check "a start on a full disk ends without a crash" test $? -eq 0
for f in "date/$DEMO_SERIAL_1.json" "date/$DEMO_SERIAL_2.json" service.json connect.json; do
  check "full: $f is byte for byte as it was" cmp -s "$work/before/$f" "$folder/$f"
done
check "full: no temporary is left" bash -c "! find '$folder' -name '*.tmp-*' | grep -q ."
check "full: every JSON file parses" json_files_parse "$folder"
for serial in "$DEMO_SERIAL_1" "$DEMO_SERIAL_2"; do
  check "full: the failed write of $serial names the file, the reason and the kept record" \
    grep -qF "Не удалось записать данные в '$folder/date/$serial.json'. " "$work/full.out"
done
check "full: the reason is the system's, with its number" grep -qF "No space left on device (errno 28); прежняя запись сохранена без изменений" "$work/full.out"
# The collection itself went well: what it did not read goes, what it read and could
# not write stays.
check "full: the record of a register that was not read is removed" test ! -e "$folder/date/gone.json"
check "full: the records it could not write are still there" \
  test "$(ls "$folder/date" | sort | tr '\n' ' ')" = "$DEMO_SERIAL_1.json $DEMO_SERIAL_2.json "

rm -f "$mnt/filler" "$mnt/filler2"
check "with room again a start ends cleanly" run room
check "room: the folder holds exactly the new records" \
  test "$(ls "$folder/date" | sort | tr '\n' ' ')" = "$DEMO_SERIAL_1.json $DEMO_SERIAL_2.json "
check "room: the first record is new" bash -c "! cmp -s '$work/before/date/$DEMO_SERIAL_1.json' '$folder/date/$DEMO_SERIAL_1.json'"
check "room: no write failed" bash -c "! grep -qF 'Не удалось записать данные' '$work/room.out'"
finish
