#!/usr/bin/env bash
# The real binary killed (SIGKILL) at random moments while it collects from the
# simulated driver and writes its records and service.json, a few hundred times:
# afterwards every JSON file parses, the fiscals register is still there, and the
# temporaries of interrupted writes do not pile up (each start removes those of the
# runs before; a clean start leaves none).
#
# Two program folders are worked in parallel, so that the kills fit in well under a
# minute; the kills aim at the part of a run that writes (after the start lines,
# before the run idles), measured on a first run.
source "$(dirname "$0")/lib.sh"
binary=$1 driver=$2
repo=$(cd "$(dirname "$0")/../.." && pwd)
[[ -n "$driver" && -f "$driver" ]] || { echo "FAIL: no simulated driver given"; exit 1; }

kills_per_folder=${ZERLIN_KILLS_PER_FOLDER:-150}
time_budget=${ZERLIN_KILL_SECONDS:-35}

work=$(mktemp -d "${TMPDIR:-/tmp}/zerlin-e2e-kill.XXXXXX")
pid=""
cleanup() {
  [[ -n "$pid" ]] && kill -KILL "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The temporaries of the folders the service writes: "<name>.tmp-<digits>".
temporaries() {
  find "$1" "$1/date" -maxdepth 1 -type f -regextype posix-extended -regex '.*\.tmp-[0-9]{1,10}' 2>/dev/null | wc -l
}
# The run's idle point: the validation cycle ended and the reboot wait began.
idle_line="будет запущен файл 'reboot.bat'"

first="$work/касса 1"
bash "$repo/scripts/demo-folder.sh" "$first" "$binary" "$driver" >/dev/null
source <(grep -E '^export DEMO_' "$repo/scripts/demo-folder.sh")
# No wait before the network register: every part of a run is writing or reading.
python3 - "$first/connect.json" <<'EOF'
import json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    doc = json.load(f)
doc["timeout_to_ip_port"] = 0
with open(sys.argv[1], "w", encoding="utf-8") as f:
    json.dump(doc, f, ensure_ascii=False, indent=4)
EOF
exe_name=$(basename "$binary")

# --- a first, whole run: the register filled, and the moments to aim at ---------------
t0=$(ms)
(cd / && exec "$first/$exe_name" run >/dev/null 2>&1) &
pid=$!
started=""
for ((i = 0; i < 1500; i++)); do
  [[ -z "$started" ]] && grep -qF "Рабочая директория" "$first/logs/service.log" 2>/dev/null && started=$(($(ms) - t0))
  grep -qF "$idle_line" "$first/logs/service.log" 2>/dev/null && break
  sleep 0.02
done
idle=$(($(ms) - t0))
kill -TERM "$pid"; wait "$pid"; pid=""
check "a first run collects and idles" grep -qF "$idle_line" "$first/logs/service.log"
started=${started:-0}
low=$((started * 8 / 10)) span=$((idle - started * 8 / 10 + 1))
echo "a run starts after ${started} ms and idles after ${idle} ms: kills between ${low} and $((low + span)) ms"

second="$work/касса 2"
cp -a "$first" "$second"

# worker FOLDER: starts the service and kills it after a random delay, again and
# again; writes "kills, kills that left a temporary, most temporaries seen at once".
worker() {
  local folder=$1 kills=0 hits=0 most=0 n p delay
  while ((kills < kills_per_folder && $(date +%s) < deadline)); do
    (cd / && exec "$folder/$exe_name" run >/dev/null 2>&1) &
    p=$!
    delay=$((low + (RANDOM * 32768 + RANDOM) % (span * round)))
    sleep "$((delay / 1000)).$(printf '%03d' $((delay % 1000)))"
    kill -KILL "$p" 2>/dev/null
    wait "$p" 2>/dev/null
    kills=$((kills + 1))
    n=$(temporaries "$folder")
    ((n > 0)) && hits=$((hits + 1))
    ((n > most)) && most=$n
  done
  echo "$kills $hits $most" >"$folder.stats"
}
SECONDS=0
total=0 interrupted=0
# A few hundred kills on a free machine; the time budget caps them on a busy one,
# where a later round makes up for one in which no kill landed during a write. The
# first run was timed alone: runs killed two at a time, beside other tests, write
# later, so each later round also aims later (up to two and three times the span).
for round in 1 2 3; do
  deadline=$(($(date +%s) + time_budget))
  worker "$first" &
  w1=$!
  worker "$second" &
  w2=$!
  wait "$w1" "$w2"
  for folder in "$first" "$second"; do
    read -r kills hits most <"$folder.stats"
    total=$((total + kills)) interrupted=$((interrupted + hits))
    echo "$(basename "$folder"), round $round: $kills kills, $hits left a temporary behind, at most $most at once"
    check "$(basename "$folder"): temporaries do not pile up (at most one at once, seen: $most)" test "$most" -le 1
    cat "$folder.stats" >>"$folder.all-stats"
  done
  ((interrupted > 0)) && break
done
echo "killed for ${SECONDS} s"
# What counts is how many landed during a write.
check "kills landed during writes ($interrupted of $total left a temporary)" test "$interrupted" -gt 0

for folder in "$first" "$second"; do
  name=$(basename "$folder")
  check "$name: every JSON file parses" json_files_parse "$folder"
  check "$name: the fiscals register holds both registers" python3 - "$folder/service.json" "$DEMO_SERIAL_1" "$DEMO_SERIAL_2" <<'EOF'
import json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    serials = {e.get("serialNumber") for e in json.load(f)["fiscals"]}
sys.exit(0 if set(sys.argv[2:]) <= serials else 1)
EOF
  check "$name: service.json was never found malformed or missing" \
    bash -c '! compgen -G "$1/service.json.corrupt-*" >/dev/null &&
             ! grep -qE "service.json. (имеет некорректный формат данных|отсутствует)" "$1/logs/service.log"' _ "$folder"

  # A clean start after the kills leaves no temporary.
  (cd / && exec "$folder/$exe_name" run >/dev/null 2>&1) &
  pid=$!
  before=$(grep -cF "$idle_line" "$folder/logs/service.log")
  for ((i = 0; i < 1500; i++)); do
    (($(grep -cF "$idle_line" "$folder/logs/service.log") > before)) && break
    sleep 0.02
  done
  kill -TERM "$pid"; wait "$pid"; pid=""
  check "$name: after a clean start no temporary is left ($(temporaries "$folder"))" test "$(temporaries "$folder")" -eq 0
  hits=$(awk '{ n += $2 } END { print n + 0 }' "$folder.all-stats")
  if ((hits > 0)); then
    check "$name: each temporary left was removed by a later start, which said so" \
      grep -qF "Удалён временный файл прерванной записи" "$folder/logs/service.log"
  fi
done
finish
