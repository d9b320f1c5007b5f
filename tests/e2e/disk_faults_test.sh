#!/usr/bin/env bash
# The real binary with one system call failed by strace at each step of writing a
# register's record (writing, flushing and renaming its temporary) and at the
# reads of service.json (just after the start, just before the collection), of a
# record, of the FN-warning state and of the outbox. Each row: the previous record
# is byte for byte what it was (a failed read leaves the file it could not read as it
# was; service.json is written by the run, never with the defaults), one ERROR
# line names the file with the system's reason and number, and nothing is taken
# for absent (no "missing file" warning, no defaults written, the service reports
# itself up).
#
# Which call to fail is found in a trace of a whole run (syscall_plan.py): strace
# counts per thread. Creating the temporary is left to the unit tests' seam: its
# random name leaves no path to aim at.
source "$(dirname "$0")/lib.sh"
binary=$1 driver=$2
repo=$(cd "$(dirname "$0")/../.." && pwd)
[[ -n "$driver" && -f "$driver" ]] || { echo "FAIL: no simulated driver given"; exit 1; }
command -v strace >/dev/null || { echo "FAIL: strace is not installed (scripts/setup.sh installs it)"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zerlin-e2e-disk.XXXXXX")
pid=""
cleanup() {
  [[ -n "$pid" ]] && kill -KILL "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

folder="$work/касса"
bash "$repo/scripts/demo-folder.sh" "$folder" "$binary" "$driver" >/dev/null
source <(grep -E '^export DEMO_' "$repo/scripts/demo-folder.sh")
exe="$folder/$(basename "$binary")"
edit_json "$folder/connect.json" 'doc["timeout_to_ip_port"] = 0'
edit_json "$folder/service.json" 'doc["metrics"] = {"textfile_dir": "metrics"}; doc["notification"]["outbox_days"] = 3'
printf '{\n    "notices": [\n        {\n            "time": "2024-04-30 10:00:00",\n            "text": "kept"\n        }\n    ]\n}' \
  >"$folder/notice_outbox.json"
record="$folder/date/$DEMO_SERIAL_1.json"
idle_line="будет запущен файл 'reboot.bat'"

# run [STRACE ARGS...]: one run until it idles (or ends), then a stop request.
run() {
  rm -rf "$folder/logs"
  if (($#)); then
    (cd / && exec strace -f -o "$work/strace.out" "$@" "$exe" run >/dev/null 2>&1) &
  else
    (cd / && exec "$exe" run >/dev/null 2>&1) &
  fi
  pid=$!
  local i
  rm -f "$work/prom-at-idle"
  for ((i = 0; i < 300; i++)); do
    if grep -qF "$idle_line" "$folder/logs/service.log" 2>/dev/null; then
      # What the fleet sees while the service runs (the stop writes it down).
      cp "$folder/metrics/zerlin_service.prom" "$work/prom-at-idle" 2>/dev/null
      break
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  # The service itself, not strace: strace ends with it.
  local service
  service=$(pgrep -f -n -x "$exe run" || true)
  [[ -n "$service" ]] && kill -TERM "$service" 2>/dev/null
  wait "$pid" 2>/dev/null
  pid=""
}

# A first run: the records, the register, the FN-warning state and the monitoring file.
run
check "a first run collects and idles" grep -qF "$idle_line" "$folder/logs/service.log"
check "the record is written" test -s "$record"
check "the FN-warning state is written" test -s "$folder/fn_warnings_sent.json"
cp -a "$folder" "$work/baseline"

# The whole run traced, to aim each fault.
run -y -xx -s 300 -e trace=openat,write,fsync,rename
cp "$work/strace.out" "$work/dry.txt"
python3 "$(dirname "$0")/syscall_plan.py" "$work/dry.txt" "$folder" "$DEMO_SERIAL_1" >"$work/plan.txt" ||
  { echo "FAIL: the trace shows no write of the record"; cat "$work/plan.txt"; exit 1; }
cat "$work/plan.txt"
check "every step can be aimed at" bash -c "! grep -q '^unusable' '$work/plan.txt'"
for row in record-write record-fsync record-rename read-config-at-start read-config-before-collection read-record \
  read-fn-state read-outbox; do
  check "the plan has the row $row" grep -q "^$row"$'\t' "$work/plan.txt"
done

errno_of() {
  case $1 in
    ENOSPC) echo 28 ;; EIO) echo 5 ;; EACCES) echo 13 ;; EROFS) echo 30 ;; EDQUOT) echo 122 ;;
  esac
}

while IFS=$'\t' read -r name syscall when filter file; do
  [[ $name == unusable* ]] && continue
  case $name in
    record-create | record-write) errors="ENOSPC EDQUOT" ;;
    record-fsync) errors="EIO" ;;
    record-rename) errors="EROFS EACCES" ;;
    *) errors="EIO EACCES" ;;
  esac
  for err in $errors; do
    row="$name $err"
    rm -rf "$folder"
    cp -a "$work/baseline" "$folder"
    # A record's write rows end after the collection: the validation would write the
    # record again (its confirmation time) and hide what the failed write left.
    [[ $name == record-* ]] && edit_json "$folder/service.json" 'doc["validation_fn"]["enabled"] = 0'
    args=(-e "trace=$syscall" -e "inject=$syscall:error=$err:when=$when")
    if [[ $filter != - ]]; then
      IFS='|' read -ra paths <<<"$filter"
      for p in "${paths[@]}"; do args+=(-P "$p"); done
    fi
    run "${args[@]}"
    log="$folder/logs/service.log"
    n=$(errno_of "$err")
    # The ERROR entries that name the file with the reason's number (first lines and
    # their detail lines together).
    hits=$(python3 - "$log" "$file" "(errno $n)" <<'EOF'
import re, sys
log, path, reason = sys.argv[1:4]
entries = []
for line in open(log, encoding="utf-8", errors="replace").read().replace("\r", "").split("\n"):
    if re.match(r"^\d{4}-\d\d-\d\d ", line):
        entries.append([line])
    elif entries:
        entries[-1].append(line)
errors = ["\n".join(e) for e in entries if " [ERROR] " in e[0]]
print(sum(1 for e in errors if path in e and reason in e))
EOF
)
    check "$row: one ERROR entry names the file with errno $n" test "$hits" = 1
    case $name in
      record-*)
        check "$row: the previous record is byte for byte as it was" \
          cmp -s "$work/baseline/date/$DEMO_SERIAL_1.json" "$record"
        check "$row: the line says the record was kept" grep -qF "прежняя запись сохранена без изменений" "$log"
        check "$row: the other register's record is new" \
          bash -c "! cmp -s '$work/baseline/date/$DEMO_SERIAL_2.json' '$folder/date/$DEMO_SERIAL_2.json'"
        check "$row: the collection ended" grep -qF "Данные от ККТ получены" "$folder/logs/zerlin.log" ;;
      read-config-*)
        # Written by the run (its register, its confirmation), never with the defaults.
        check "$row: service.json keeps its own settings" grep -qF '"textfile_dir": "metrics"' "$file"
        check "$row: the service reached its idle point" grep -qF "$idle_line" "$log"
        check "$row: the monitoring file shows the service up" grep -qx "zerlin_service_up 1" "$work/prom-at-idle" ;;
      read-record)
        check "$row: the record is still the register's" grep -qF "\"serialNumber\": \"$DEMO_SERIAL_1\"" "$file"
        check "$row: the service reached its idle point" grep -qF "$idle_line" "$log" ;;
      *)
        check "$row: the file is byte for byte as it was" cmp -s "$work/baseline/${file#"$folder/"}" "$file"
        check "$row: the service reached its idle point" grep -qF "$idle_line" "$log" ;;
    esac
    check "$row: nothing is taken for missing" bash -c "! grep -qF 'отсутствует' '$log'"
    check "$row: nothing is taken for malformed" bash -c "! grep -qF 'некорректный формат' '$log'"
    check "$row: no temporary is left in the record folder" \
      bash -c "! ls '$folder/date' | grep -q '\.tmp-'"
  done
done <"$work/plan.txt"
finish
