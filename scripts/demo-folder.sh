#!/usr/bin/env bash
# Lays out the demo's program folder: the service, the simulated driver as the
# priority library with two registers, connect.json for them, a cash-server log in
# which the first register pairs with its FN and the second does not, service.json
# pointing at that log with the FN watch on, a stand-in updater and reboot script.
# The first register's FN holds documents that have waited a week for the fiscal
# data operator: the FN watch warns of them at the collection.
#
#   scripts/demo-folder.sh [options] FOLDER SERVICE_BINARY DRIVER_LIBRARY
#     --api-port PORT   notifications on, sent to https://127.0.0.1:PORT
#     --ca FILE         the CA that signed that server's certificate (copied as ca.pem)
#     --logs-dir TEXT   validation_fn.logs_dir (default: FOLDER/cashserver/logs)
#
# The driver library keeps its system's name: fptr10.dll, or libfptr10.so.
# Used by scripts/demo.sh and by the end-to-end tests (Linux and Wine).
set -euo pipefail

api_port="" ca="" logs_dir=""
while (($#)); do
  case $1 in
    --api-port) api_port=$2; shift 2 ;;
    --ca) ca=$2; shift 2 ;;
    --logs-dir) logs_dir=$2; shift 2 ;;
    --) shift; break ;;
    -*) echo "demo-folder: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
(($# == 3)) || { sed -n '7,11p' "$0" >&2; exit 2; }
folder=$1 service=$2 library=$3

mkdir -p "$folder/updater" "$folder/cashserver/logs"
folder=$(cd "$folder" && pwd)
cp "$service" "$folder/"
case $library in
  *.dll) driver_name=fptr10.dll ;;
  *) driver_name=libfptr10.so ;;
esac
cp "$library" "$folder/$driver_name"
[[ -n "$ca" ]] && cp "$ca" "$folder/ca.pem"
[[ -n "$logs_dir" ]] || logs_dir="$folder/cashserver/logs"

# The two registers. Their serial and FN numbers are the demo's facts; the tests
# read them back from here.
export DEMO_SERIAL_1=00106900123456 DEMO_FN_1=7281440500123456
export DEMO_SERIAL_2=00106900654321 DEMO_FN_2=7281440500654321 DEMO_LOG_FN_2=7281440500999999

DEMO_FOLDER=$folder DEMO_LOGS_DIR=$logs_dir DEMO_API_PORT=$api_port DEMO_CA=${ca:+ca.pem} \
  python3 - <<'EOF'
import datetime, json, os

env = os.environ
folder = env["DEMO_FOLDER"]
now = datetime.datetime.now().replace(microsecond=0)
# Valid for more than a year from today, so that no FN is near its end.
validity = (now + datetime.timedelta(days=400)).strftime("%Y-%m-%d 00:00:00")


def write(name, doc):
    with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
        json.dump(doc, f, ensure_ascii=False, indent=4)


def register(serial, fn, model, org, inn, match):
    return {
        "match": match,
        "model_name": model,
        "serial_number": serial,
        "rnm": "000000000" + serial[-7:],
        "ofd_name": "ООО \"Такском\"",
        "organization_name": org,
        "inn": inn,
        "excise": False,
        "marked": True,
        "fn_serial": fn,
        "fn_execution": "ФН-1.1М исп. 15",
        "registrations": 1,
        "last_registration": "2024-03-01 10:20:30",
        "first_document": "2024-03-01 10:20:30",
        "validity": validity,
        "unit_version": "5.8.100",
        "ffd_version": 120,
        "licenses": [{"number": 7, "name": "Маркировка", "from": "2024-01-01 00:00:00",
                      "until": "2034-01-01 00:00:00"}],
    }


# Slot 0: a register on serial port COM5; slot 1: a register on the network. The
# first has three documents the operator has not acknowledged, the first a week old.
unsent = {"unsent_documents": 3, "first_unsent_number": 1205,
          "first_unsent": (now - datetime.timedelta(days=7)).strftime("%Y-%m-%d %H:%M:%S"),
          "registrations_remain": 11}
write("fptr-sim.json", {
    "version": "10.9.5.0",
    "registers": [
        dict(register(env["DEMO_SERIAL_1"], env["DEMO_FN_1"], "АТОЛ 30Ф", "ООО \"Ромашка\"", "7701234567",
                      {"Port": 0, "ComFile": "COM5"}), **unsent),
        register(env["DEMO_SERIAL_2"], env["DEMO_FN_2"], "АТОЛ 55Ф", "ИП Иванов И. И.", "770912345678",
                 {"Port": 2, "IPAddress": "127.0.0.1"}),
    ],
})

# timeout_to_ip_port 1: the network register is read a second after the first one,
# so that a confirmation's new v_time always differs from the collection's.
write("connect.json", {
    "timeout_to_ip_port": 1,
    "atol": [
        {"type_connect": 1, "com_port": "COM5", "com_baudrate": "115200", "ip": "192.168.0.10", "ip_port": "5555"},
        {"type_connect": 2, "com_port": "COM10", "com_baudrate": "115200", "ip": "127.0.0.1", "ip_port": "5555"},
    ],
})

notify = bool(env.get("DEMO_API_PORT"))
notification = {
    "enabled": notify,
    "authentication": {"encryption": False, "bot_token": "123456:demo-token", "chat_id": "-1001234567890"},
    "max_attempts": 2,
    "delay": 1,
}
if notify:
    notification["api_url"] = "https://127.0.0.1:" + env["DEMO_API_PORT"]
if env.get("DEMO_CA"):
    notification["ca_file"] = env["DEMO_CA"]

# trigger_days 0: the registers just collected (v_time = now) are due at once.
write("service.json", {
    "service": {"updater_mode": 1, "updater_name": "updater.bat", "reboot_file": "reboot.bat",
                "log_level": "info", "log_days": 7},
    "validation_fn": {"enabled": True, "interval": 12, "trigger_days": 0, "target_time": "05:30",
                      "delete_days": 21, "logs_mask_name": "AtolFiscalRegister", "logs_dir": env["DEMO_LOGS_DIR"],
                      "serialNumber_key": "serialNumber=", "fnNumber_key": "fnNumber="},
    "notification": notification,
    "fiscals": [],
    "fn_watch": {"enabled": 1, "expiry_days": 30, "unsent_days": 5, "repeat_hours": 24},
})
EOF

# The cash server's log: the first register works with its recorded FN, the
# second with another one.
log="$folder/cashserver/logs/AtolFiscalRegister.log"
{
  echo "2024-05-01 07:30:05,042 [INFO] Cashserver started"
  echo "2024-05-01 07:30:06,118 [INFO] Connected: serialNumber=$DEMO_SERIAL_1, model=АТОЛ 30Ф, fnNumber=$DEMO_FN_1 ok"
  echo "2024-05-01 07:30:07,250 [INFO] Connected: serialNumber=$DEMO_SERIAL_2, model=АТОЛ 55Ф, fnNumber=$DEMO_LOG_FN_2 ok"
} >"$log"
# With trigger_days 0 only a log modified after the check counts as recent: the
# log's time is set an hour ahead, as if the cash server were still writing it.
touch -d "@$(($(date +%s) + 3600))" "$log"

# Stand-ins for the programs the service launches: each appends a line to a marker
# in its working folder. A .bat runs under cmd.exe on Windows and /bin/sh here.
printf 'echo started>>updater.started\n' >"$folder/updater/updater.bat"
printf 'echo started>>reboot.started\n' >"$folder/reboot.bat"
