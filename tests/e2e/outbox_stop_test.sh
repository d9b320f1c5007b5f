#!/usr/bin/env bash
# A stop request (SIGTERM) to the real binary during the start's round of kept
# notices, at each point of one notice's send, against the HTTPS stand-in: the
# process ends within 2 s, and across that stop and the next start each kept notice
# reaches the stand-in once. A request already sent when the stop comes gets its
# answer; only a server slower than the grace leaves its notice kept (and so sent
# again).
#
# One row a point, each with a fresh program folder of the demo and a fresh stand-in
# whose third connection is the row's.
source "$(dirname "$0")/lib.sh"
binary=$1 driver=$2 fixtures=$3
repo=$(cd "$(dirname "$0")/../.." && pwd)
[[ -n "$driver" && -f "$driver" ]] || { echo "FAIL: no simulated driver given"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zerlin-e2e-очередь.XXXXXX")
pid="" server=""
cleanup() {
  [[ -n "$pid" ]] && kill -KILL "$pid" 2>/dev/null
  [[ -n "$server" ]] && kill "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

exe_name=$(basename "$binary")
bash "$fixtures/notify/make_certs.sh" "$work" >/dev/null 2>&1
kept_count=6
prefix="kept-notice"

# start_server_third THIRD_STEP_JSON: the stand-in of the row, its third connection
# answered by THIRD_STEP_JSON and every other with ok: true; sets $port.
start_server_third() {
  local ok='{"status": 200, "body": "{\"ok\": true, \"result\": {\"message_id\": 1}}"}'
  start_server "$(python3 -c 'import json, sys; ok = json.loads(sys.argv[1]); print(json.dumps([ok, ok, json.loads(sys.argv[2])] + [ok] * 40))' \
    "$ok" "$1")"
}
connections_at_least() { lines_at_least connections "$1"; }

# The texts of the row's kept notices that the outbox holds, one a line.
kept_texts() {
  python3 - "$folder/notice_outbox.json" "$prefix" <<'EOF'
import json, os, sys
path, prefix = sys.argv[1:3]
if os.path.exists(path):
    with open(path, encoding="utf-8") as f:
        for n in json.load(f)["notices"]:
            if n["text"].startswith(prefix):
                print(n["text"])
EOF
}
# The texts of the row's kept notices that reached the stand-in, one a request.
sent_texts() {
  python3 - "$work/tg-$row/requests" "$prefix" <<'EOF'
import os, sys, urllib.parse
path, prefix = sys.argv[1:3]
if os.path.exists(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            text = urllib.parse.parse_qs(urllib.parse.urlsplit(line.strip()).query).get("text", [""])[0]
            if text.startswith(prefix):
                print(text)
EOF
}
# Cheap enough to poll: the texts are plain ASCII in the file.
outbox_drained() { ! grep -qF "$prefix" "$folder/notice_outbox.json"; }

row_check() {
  local what=$1
  shift
  if "$@"; then pass "$row: $what"; else fail "$row: $what"; fi
}

# run_until STATE_REACHED...: starts the service, sends SIGTERM once the command
# STATE_REACHED succeeds; sets $elapsed (ms from the request to the end) and $rc.
run_until() {
  local t0 reached=0
  (cd / && exec "$folder/$exe_name" run >>"$folder.console" 2>&1) &
  pid=$!
  for ((i = 0; i < 600; i++)); do
    if "$@"; then reached=1; break; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.02
  done
  ((reached)) || fail "$row: the state was not reached ($*)"
  t0=$(ms)
  kill -TERM "$pid"
  while kill -0 "$pid" 2>/dev/null && (($(ms) - t0 < 10000)); do sleep 0.02; done
  elapsed=$(($(ms) - t0))
  kill -KILL "$pid" 2>/dev/null
  wait "$pid"; rc=$?; pid=""
}

# run_row STOP_WHEN... : the row's two runs and its checks. $graced_out names the
# notice that the row's stop leaves both sent and kept (a server slower than the
# grace); $cut_line (yes, no or empty: either) whether a send cut short is logged.
run_row() {
  folder="$work/$row касса"
  bash "$repo/scripts/demo-folder.sh" --api-port "$port" --ca "$work/ca.pem" "$folder" "$binary" "$driver" >/dev/null
  python3 - "$folder" "$prefix" "$kept_count" <<'EOF'
import datetime, json, os, sys
folder, prefix, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
path = os.path.join(folder, "service.json")
with open(path, encoding="utf-8") as f:
    doc = json.load(f)
doc["notification"]["outbox_days"] = 30
with open(path, "w", encoding="utf-8") as f:
    json.dump(doc, f, ensure_ascii=False, indent=4)
now = datetime.datetime.now().strftime("%Y-%m-%d %H:%M:%S")
notices = [{"time": now, "text": f"{prefix}-{i}"} for i in range(1, count + 1)]
with open(os.path.join(folder, "notice_outbox.json"), "w", encoding="utf-8") as f:
    json.dump({"notices": notices}, f, ensure_ascii=False)
EOF
  local all both expected_both
  all=$(seq 1 "$kept_count" | sed "s/^/$prefix-/")

  run_until "$@"
  row_check "the stop ends the process within 2 s (${elapsed} ms)" test "$elapsed" -le 2000
  row_check "exit code 0 (rc=$rc)" test "$rc" -eq 0
  # Sent or kept, each notice; both only for the one whose answer did not come in time.
  local sent kept
  sent=$(sent_texts | sort) kept=$(kept_texts | sort)
  both=$(comm -12 <(echo "$sent") <(echo "$kept"))
  expected_both=${graced_out:+$prefix-$graced_out}
  row_check "after the stop each notice was sent or is kept, both: '${both}'" \
    bash -c '[[ "$1" == "$2" && "$(sort -u <(echo "$3") <(echo "$4") | grep -c .)" -eq "$5" ]]' _ \
    "$both" "$expected_both" "$sent" "$kept" "$kept_count"
  messages "$folder/logs/service.log" >"$folder.messages"
  case ${cut_line:-} in
    yes) row_check "the send cut short is logged" \
           grep -qxF "Отправка уведомления прервана: служба останавливается" "$folder.messages" ;;
    no) row_check "no send cut short" \
          bash -c '! grep -qxF "Отправка уведомления прервана: служба останавливается" "$1"' _ "$folder.messages" ;;
  esac

  # The next start sends the rest; the test stops it once the outbox is drained.
  run_until outbox_drained
  local expected
  expected=$( (echo "$all"; [[ -n "${graced_out:-}" ]] && echo "$prefix-$graced_out") | sort)
  sent=$(sent_texts | sort)
  row_check "across both starts each notice reached the stand-in as expected" test "$sent" == "$expected"
  [[ "$sent" == "$expected" ]] || sed 's/^/    sent: /' <<<"$sent"
  stop_server
}

# --- the pacing pause before the next connection -----------------------------------
row="pause"
start_server_third '{"status": 200, "body": "{\"ok\": true, \"result\": {\"message_id\": 1}}"}'
graced_out="" cut_line="" run_row requests_at_least 2

# --- a connection whose TLS handshake is never answered: nothing sent --------------
row="handshake"
start_server_third '{"silent": "handshake"}'
graced_out="" cut_line=yes run_row connections_at_least 3

# --- the request sent, its answer 0.2 s later ---------------------------------------
row="request-sent"
start_server_third '{"status": 200, "body": "{\"ok\": true, \"result\": {\"message_id\": 1}}", "delay": 0.2}'
graced_out="" cut_line=no run_row requests_at_least 3

# --- the answer's head sent, its body 0.3 s later ------------------------------------
row="slow-answer"
start_server_third '{"status": 200, "body": "{\"ok\": true, \"result\": {\"message_id\": 1}}", "body_delay": 0.3}'
graced_out="" cut_line=no run_row requests_at_least 3

# --- a server that answers later than the grace: the notice stays kept ----------------
row="beyond-grace"
start_server_third '{"silent": "request"}'
graced_out=3 cut_line=yes run_row requests_at_least 3

finish
