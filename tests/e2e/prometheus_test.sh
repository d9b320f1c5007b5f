#!/usr/bin/env bash
# The monitoring file end to end: the real binary runs the demo's program folder
# with metrics.textfile_dir set, in a zone five hours east of UTC; promtool accepts
# the file; a real node_exporter (textfile collector only) serves it and a real
# Prometheus server scrapes it, both on loopback ports of their own; its HTTP API
# gives the first register's FN validity end as the record's dateTime_end in Unix
# seconds, and the mismatch for the second. Every process started is stopped.
source "$(dirname "$0")/lib.sh"
binary=$1 driver=$2
repo=$(cd "$(dirname "$0")/../.." && pwd)
[[ -n "$driver" && -f "$driver" ]] || { echo "FAIL: no simulated driver given"; exit 1; }
for tool in promtool prometheus prometheus-node-exporter; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/setup.sh installs it)"; exit 1; }
done
export TZ=Asia/Yekaterinburg

work=$(mktemp -d "${TMPDIR:-/tmp}/zerlin-e2e-метрики.XXXXXX")
PROGRAM="$work/касса 1"
textdir="$work/textfile inputs"
pid="" exporter="" server=""
cleanup() {
  [[ -n "$pid" ]] && kill -KILL "$pid" 2>/dev/null
  for p in $exporter $server; do kill "$p" 2>/dev/null; done
  for p in $exporter $server; do wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

source <(grep -E '^export DEMO_' "$repo/scripts/demo-folder.sh")
bash "$repo/scripts/demo-folder.sh" "$PROGRAM" "$binary" "$driver"
python3 - "$PROGRAM/service.json" "$textdir" <<'EOF'
import json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    doc = json.load(f)
doc["metrics"] = {"textfile_dir": sys.argv[2]}
with open(sys.argv[1], "w", encoding="utf-8") as f:
    json.dump(doc, f, ensure_ascii=False, indent=4)
EOF
exe="$PROGRAM/$(basename "$binary")"

(cd / && exec "$exe" run >"$work/console.txt" 2>&1) &
pid=$!
# The reboot wait follows the first validation cycle, whose end wrote the file.
check "the first validation cycle ends" wait_for_line "$PROGRAM/logs/service.log" "будет запущен файл 'reboot.bat'" 90
prom="$textdir/zerlin_service.prom"
check "the file is in the folder" test -f "$prom"
check "promtool check metrics accepts it" bash -c 'promtool check metrics <"$1"' _ "$prom"
check "it ends with a line break" test "$(tail -c 1 "$prom" | od -An -c | tr -d ' ')" = '\n'
check "no temporary is left beside it" test "$(ls -A "$textdir")" = zerlin_service.prom
check "service log: where the file goes" grep -qF "Файл мониторинга: '$prom'" "$PROGRAM/logs/service.log"
check "service log: no error about the file" bash -c '! grep -q "Не удалось записать файл мониторинга" "$1"' _ "$PROGRAM/logs/service.log"

# --- node_exporter and Prometheus -----------------------------------------------
eport=$(free_port)
prometheus-node-exporter --collector.disable-defaults --collector.textfile \
  --collector.textfile.directory="$textdir" --web.listen-address="127.0.0.1:$eport" >"$work/exporter.log" 2>&1 &
exporter=$!
pport=$(free_port)
cat >"$work/prometheus.yml" <<EOF
global:
  scrape_interval: 1s
  evaluation_interval: 1s
rule_files:
  - $repo/packaging/prometheus/zerlin_service.rules.yml
scrape_configs:
  - job_name: pos
    static_configs:
      - targets: ["127.0.0.1:$eport"]
EOF
prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/data" \
  --web.listen-address="127.0.0.1:$pport" >"$work/prometheus.log" 2>&1 &
server=$!

# query PROMQL: the value of its one sample, or nothing.
query() {
  python3 - "$pport" "$1" <<'EOF'
import json, sys, urllib.parse, urllib.request
url = "http://127.0.0.1:%s/api/v1/query?%s" % (sys.argv[1], urllib.parse.urlencode({"query": sys.argv[2]}))
try:
    with urllib.request.urlopen(url, timeout=5) as r:
        result = json.load(r)["data"]["result"]
except Exception:
    sys.exit(0)
if len(result) == 1:
    print(result[0]["value"][1])
EOF
}
serial1=$DEMO_SERIAL_1 serial2=$DEMO_SERIAL_2
for ((i = 0; i < 300; i++)); do
  [[ -n $(query "zerlin_register_fn_validity_end_timestamp_seconds{serial=\"$serial1\"}") ]] && break
  sleep 0.2
done
end_text=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1], encoding="utf-8"))["dateTime_end"])' "$PROGRAM/date/$serial1.json")
expected=$(date -d "$end_text" +%s)
got=$(query "zerlin_register_fn_validity_end_timestamp_seconds{serial=\"$serial1\"}")
check "first register: FN validity end $got = dateTime_end '$end_text' in $TZ ($expected)" test "$got" = "$expected"
got=$(query "zerlin_register_validation_outcome{serial=\"$serial2\",outcome=\"mismatch\"}")
check "second register: the outcome is mismatch ($got)" test "$got" = 1
got=$(query "zerlin_register_validation_outcome{serial=\"$serial1\",outcome=\"confirmed\"}")
check "first register: the outcome is confirmed ($got)" test "$got" = 1
got=$(query "zerlin_register_fn_unsent_documents{serial=\"$serial1\"}")
check "first register: 3 unsent documents ($got)" test "$got" = 3
got=$(query 'node_textfile_scrape_error')
check "the exporter parsed every file ($got)" test "$got" = 0
got=$(query 'count(node_textfile_mtime_seconds{file=~"(.*/)?zerlin_service.prom"})')
check "the stale-file rule's selector finds the exporter's series ($got)" test "$got" = 1
for ((i = 0; i < 100; i++)); do
  got=$(query "count(ALERTS{alertname=\"ZerlinValidationMismatch\",serial=\"$serial2\"})")
  [[ -n "$got" ]] && break
  sleep 0.2
done
check "the shipped mismatch rule fires for the second register ($got)" test "$got" = 1

kill -TERM "$pid"; wait "$pid"; rc=$?; pid=""
check "the service stops with code 0 (rc=$rc)" test "$rc" -eq 0
check "the stopped service says so in the file" grep -qx 'zerlin_service_up 0' "$prom"
finish
