#!/usr/bin/env bash
# `diagnose` on the demo's program folder (everything found: exit 0) and on a broken
# one (malformed settings, no driver, no log folder: each named, exit 1); neither
# run changes, creates or removes any file.
source "$(dirname "$0")/lib.sh"
binary=$1 driver=$2
repo=$(cd "$(dirname "$0")/../.." && pwd)
[[ -n "$driver" && -f "$driver" ]] || { echo "FAIL: no simulated driver given"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zerlin-e2e-диагноз.XXXXXX")
trap 'rm -rf "$work"' EXIT
source <(grep -E '^export DEMO_' "$repo/scripts/demo-folder.sh")

# Every file and folder with its size and modification time.
listing() { (cd "$1" && find . -printf '%p %y %s %T@\n' | LC_ALL=C sort); }

# run_diagnose FOLDER: output in $work/out.txt, exit code in $rc, listing compared.
run_diagnose() {
  listing "$1" >"$work/before.txt"
  (cd / && "$1/$(basename "$binary")" diagnose) >"$work/out.txt" 2>&1
  rc=$?
  listing "$1" >"$work/after.txt"
  check "$2: no file changed" cmp -s "$work/before.txt" "$work/after.txt"
  if ! cmp -s "$work/before.txt" "$work/after.txt"; then diff "$work/before.txt" "$work/after.txt"; fi
}
has() { grep -qF -- "$1" "$work/out.txt"; }

# --- a sound program folder ----------------------------------------------------------
good="$work/касса"
bash "$repo/scripts/demo-folder.sh" "$good" "$binary" "$driver"
# A collected register, so that the register and the log lookup show something.
python3 - "$good/service.json" <<EOF
import json, sys
doc = json.load(open(sys.argv[1], encoding="utf-8"))
doc["fiscals"] = [{"serialNumber": "$DEMO_SERIAL_2", "fn_serial": "$DEMO_FN_2", "v_time": "2000-01-01 00:00:00"}]
json.dump(doc, open(sys.argv[1], "w", encoding="utf-8"), ensure_ascii=False, indent=4)
EOF
# Two kept notices, the oldest from long ago.
printf '{"notices": [{"time": "2000-01-01 00:00:00", "text": "a"}, {"time": "2000-01-02 00:00:00", "text": "b"}]}' \
  >"$good/notice_outbox.json"
# That register's device record, with the FN watch's values: its FN ends in ten days
# and the operator's acknowledgement is overdue.
python3 - "$good" "$DEMO_SERIAL_2" "$DEMO_FN_2" <<'EOF'
import datetime, json, os, sys
folder, serial, fn = sys.argv[1:4]
end = (datetime.datetime.now() + datetime.timedelta(days=10, hours=1)).strftime("%Y-%m-%d %H:%M:%S")
health = {"unsent_documents": "0", "first_unsent_number": "0", "first_unsent_time": "None", "fn_flags": "8",
          "need_replacement": "False", "resource_exhausted": "False", "memory_overflow": "False",
          "ofd_timeout": "True", "critical_error": "False", "registrations_remain": "11"}
os.makedirs(os.path.join(folder, "date"))
with open(os.path.join(folder, "date", serial + ".json"), "w", encoding="utf-8") as f:
    json.dump({"serialNumber": serial, "fn_serial": fn, "dateTime_end": end, "vc": "2.1.1.6", "fn_health": health},
              f, ensure_ascii=False, indent=4)
EOF
run_diagnose "$good" "sound folder"
cat "$work/out.txt"
check "sound folder: exit code 0 (rc=$rc)" test "$rc" -eq 0
check "sound folder: the final line says all was found" test "$(tail -n 1 "$work/out.txt")" = "Result: everything the service needs was found."
check "shows the program folder" has "$good"
check "service.json ok" has "state: ok ($good/service.json)"
check "an integer setting with what it reads as" has "validation_fn.trigger_days = 0 -> reads as 0"
check "an absent text setting reads as its fallback" has 'notification.api_url = (absent) -> "https://api.telegram.org" (fallback)'
check "the bot token is masked" has "notification.authentication.bot_token: set (masked)"
check "the token itself is never shown" bash -c "! grep -q 'demo-token' '$work/out.txt'"
check "the driver in use and its version" has "driver in use: $good/libfptr10.so, version 10.9.5.0, interface generation 10.9"
check "the slot's driver settings" has 'driver settings: {"Model": 500, "Port": 0, "ComFile": "COM5", "BaudRate": 115200}'
check "the host name" has "hostname: \"$(hostname)\""
check "the newest recent log" has "newest recent log: $good/cashserver/logs/AtolFiscalRegister.log"
check "the log's pairing of the register" has "register $DEMO_SERIAL_2: the log pairs it with FN $DEMO_LOG_FN_2 (recorded: \"$DEMO_FN_2\": mismatch)"
check "the fiscals entry with its age" grep -qE "serialNumber \"$DEMO_SERIAL_2\".*: [0-9]+ day\(s\) old, due" "$work/out.txt"
check "the updater found" has "updater: $good/updater/updater.bat (present)"
check "the FN watch's switch" has "fn_watch.enabled = 1 -> reads as 1; the watch runs only when 1"
check "the outbox's setting" has "notification.outbox_days = (absent) -> reads as 0 (fallback); days a notice without answer is kept; 0: none is kept"
check "the outbox's size and its oldest notice's age" grep -qE "^ *outbox .*notice_outbox.json: 2 notice\(s\) kept, the oldest from 2000-01-01 00:00:00 \([0-9]+ day\(s\) old\)$" "$work/out.txt"
check "whether the outbox is sent" has "  not sent: outbox_days is 0"
check "no proxy: a direct connection" has "notification.proxy = (absent) -> a direct connection (the environment's proxy is not used)"
check "the register's FN health from its record" has "fn_health: unsent_documents \"0\", first_unsent_number \"0\", first_unsent_time \"None\", fn_flags \"8\""
check "the expiry warning due" grep -qE "due: Срок действия ФН №$DEMO_FN_2 в ФР №$DEMO_SERIAL_2 заканчивается .*, осталось 10 дн\..* \(given at the next check\)$" "$work/out.txt"
check "the flag warning due" has "due: ФН №$DEMO_FN_2 в ФР №$DEMO_SERIAL_2 сообщает: превышено время ожидания ответа от ОФД. (given at the next check)"

# --- values the service refuses or ignores -------------------------------------------
odd="$work/odd"
bash "$repo/scripts/demo-folder.sh" "$odd" "$binary" "$driver"
python3 - "$odd/service.json" <<'EOF2'
import json, sys
doc = json.load(open(sys.argv[1], encoding="utf-8"))
doc["service"]["updater_name"] = ""
doc["service"]["log_days"] = 99999999999
doc["notification"]["delay"] = "10s"
doc["notification"]["proxy"] = "http://127.0.0.1"
doc["notification"]["proxy_ca_file"] = "proxy-ca.pem"
doc["metrics"] = {"textfile_dir": "metrics"}
doc["driver"] = {"call_timeout": 99999999}
json.dump(doc, open(sys.argv[1], "w", encoding="utf-8"), ensure_ascii=False, indent=4)
EOF2
run_diagnose "$odd" "refused values"
cat "$work/out.txt"
check "refused values: exit code 1 (rc=$rc)" test "$rc" -eq 1
check "an integer setting that does not convert reads as its fallback" has 'notification.delay = "10s" -> reads as 10 (fallback); seconds'
check "... and is a problem" has 'PROBLEM: notification.delay = "10s" is not a whole number: the service uses 10'
check "log_days beyond 32 bits reads as the clamped value" \
  has "service.log_days = 99999999999 -> reads as 2147483647 (clamped to the 32-bit range)"
check "a proxy without a port is refused" grep -qE '^  notification.proxy = "http://127.0.0.1" -> refused: .+' "$work/out.txt"
check "... with a problem line" grep -qE '^  PROBLEM: notification.proxy is not a usable proxy address \(.+\): nothing is sent$' "$work/out.txt"
check "the proxy's CA file is shown" has "notification.proxy_ca_file = \"proxy-ca.pem\" ($odd/proxy-ca.pem, missing); not used: the proxy is not https://"
check "the monitoring folder is shown" \
  has "metrics.textfile_dir = \"metrics\" -> $odd/metrics/zerlin_service.prom (the folder is missing: the service creates it)"
check "a call timeout over a day is shown as written" has "driver.call_timeout = 99999999 -> reads as 99999999; seconds a driver call may take"
check "... and as the day it is taken for" has "PROBLEM: driver.call_timeout = 99999999 is over a day: the service uses 86400"
check "an empty updater name is a problem" has "PROBLEM: service.updater_name is empty: it names the updater folder itself, not a program"
check "the updater folder is not taken for the updater" grep -qE "^  updater: $odd/updater/? \(a folder, not a program\)$" "$work/out.txt"
check "... nor called present" bash -c "! grep -qE '^  updater: .*\(present\)' '$work/out.txt'"
check "no monitoring file or folder was made" test ! -e "$odd/metrics"
# The sound folder's monitoring setting and an https proxy with its CA file.
python3 - "$odd/service.json" <<'EOF2'
import json, sys
doc = json.load(open(sys.argv[1], encoding="utf-8"))
doc["notification"]["proxy"] = "https://kassa:secret@proxy.example:3128"
doc["metrics"]["textfile_dir"] = ""
json.dump(doc, open(sys.argv[1], "w", encoding="utf-8"), ensure_ascii=False, indent=4)
EOF2
run_diagnose "$odd" "an https proxy"
check "an https proxy is shown masked" has 'notification.proxy = "https://kassa:********@proxy.example:3128"'
check "... and its password never" bash -c "! grep -q secret '$work/out.txt'"
check "its missing CA file is a problem" has "PROBLEM: the proxy's CA file $odd/proxy-ca.pem is missing"
check "an empty monitoring folder is off" has 'metrics.textfile_dir = "" -> off: no monitoring file'

# --- a broken one ------------------------------------------------------------------
broken="$work/broken"
bash "$repo/scripts/demo-folder.sh" "$broken" "$binary" "$driver"
printf '{"service": {"updater_mode": 1,' >"$broken/service.json"
printf '{"timeout_to_ip_port": 15, "atol": [{"type_connect": 1}]}' >"$broken/connect.json"
rm -rf "$broken/libfptr10.so" "$broken/cashserver"
run_diagnose "$broken" "broken folder"
cat "$work/out.txt"
check "broken folder: exit code 1 (rc=$rc)" test "$rc" -eq 1
final=$(tail -n 1 "$work/out.txt")
for problem in "service.json is malformed" "connect.json does not have two device slots" "no driver can be loaded" \
    "the cash-server log folder was not found"; do
  check "the final line names: $problem" grep -qF -- "$problem" <<<"$final"
done
check "a malformed file is shown as such" has "state: malformed ($broken/service.json)"
check "no .corrupt copy and no logs folder were made" test ! -e "$broken/logs"

# The version rule is the collection's: parts of any length, compared by value.
sed -i 's/"version": "10.9.5.0"/"version": "10.0000000009.0.0"/' "$good/fptr-sim.json"
run_diagnose "$good" "a long version part"
check "a long version part selects generation 10.9" has "version 10.0000000009.0.0, interface generation 10.9"
sed -i 's/"version": "10.0000000009.0.0"/"version": "10.9.x.0"/' "$good/fptr-sim.json"
run_diagnose "$good" "a version that is no number"
check "a version part that is no number is named" has "driver version 10.9.x.0: not four whole numbers ('x' is not a version number)"

"$good/$(basename "$binary")" diagnose extra >/dev/null 2>&1; rc=$?
check "diagnose with an argument is a usage error (rc=$rc)" test "$rc" -eq 2
check "... that creates no logs either" test ! -e "$good/logs"
finish
