#!/usr/bin/env bash
# Links in the program folder under Wine, run by zerlin-service.exe `run` (collect,
# then stop): the record folder's deletion before a collection never deletes what a
# link leads to, and service.json that is a link stays one, the file it leads to
# getting the new register.
#
# Which links: Wine 8's CreateSymbolicLinkW reports success and makes nothing, and
# its FSCTL_SET_REPARSE_POINT fails (not supported), so no junction or Windows
# symbolic link can be made here. Unix symbolic links made from the Linux side in
# the prefix's drive are what Wine shows instead: a link to a folder as a folder with
# FILE_ATTRIBUTE_REPARSE_POINT (tag 0), a link to a file as a plain file; opened
# with FILE_FLAG_OPEN_REPARSE_POINT, both open what they lead to, and deleting them
# deletes that. So Wine cannot delete them as links at all: the service leaves them
# and says so; what must hold is that nothing behind them is deleted.
#
# Run by scripts/wine-test.sh, which provides the Wine prefix and its server;
# run alone, it asks scripts/wine-test.sh to do that (tests/wine/setup.bash).
set -uo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/setup.bash"
source "$repo/tests/e2e/lib.sh"

win_folder='C:\Касса\ссылки'
PROGRAM="$WINEPREFIX/drive_c/Касса/ссылки"
outside="$WINEPREFIX/drive_c/чужая папка"
work=$(mktemp -d /tmp/zerlin-wine-links.XXXXXX)
cleanup() { rm -rf "$work" "$PROGRAM" "$outside"; }
trap cleanup EXIT

find_service_and_driver
source <(grep -E '^export DEMO_' "$repo/scripts/demo-folder.sh")

# run_once: `run` in mode 0 collects and stops by itself.
run_once() {
  "$wine" "$win_folder\\zerlin-service.exe" run >"$work/run.txt" 2>&1 </dev/null &
  local pid=$! i
  for ((i = 0; i < 1200; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid"
    fail "the run did not end by itself" "$work/run.txt" "$PROGRAM/logs/service.log"
  fi
  wait "$pid" 2>/dev/null
}
# The files behind the links, with their contents: they must stay as they are.
make_outside() {
  rm -rf "$outside"
  mkdir -p "$outside/папка/внутри" "$outside/вторая" "$outside/настройки"
  echo "чужое" >"$outside/папка/файл.txt"
  echo "глубже" >"$outside/папка/внутри/файл.txt"
  echo "рядом" >"$outside/вторая/файл.txt"
  echo '{"чужая": 1}' >"$outside/запись.json"
  (cd "$outside" && find . -type f -exec md5sum {} + | LC_ALL=C sort) >"$work/outside-before.txt"
}
outside_kept() {
  (cd "$outside" && find . -type f -exec md5sum {} + | LC_ALL=C sort) >"$work/outside-after.txt"
  cmp -s "$work/outside-before.txt" "$work/outside-after.txt"
}
records_written() { [[ -f "$PROGRAM/date/$DEMO_SERIAL_1.json" && -f "$PROGRAM/date/$DEMO_SERIAL_2.json" ]]; }

rm -rf "$PROGRAM"
bash "$repo/scripts/demo-folder.sh" "$PROGRAM" "$exe" "$dll" >/dev/null
python3 - "$PROGRAM/service.json" <<'EOF'
import json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    doc = json.load(f)
doc["service"]["updater_mode"] = 0
with open(sys.argv[1], "w", encoding="utf-8") as f:
    json.dump(doc, f, ensure_ascii=False, indent=4)
EOF

# --- links inside the record folder; service.json a link to a file elsewhere ----------
make_outside
mkdir -p "$PROGRAM/date/старая"
echo '{}' >"$PROGRAM/date/старая/00000000000001.json"
ln -s "$outside/папка" "$PROGRAM/date/ссылка"                # absolute, to a folder
ln -s "../../../чужая папка/вторая" "$PROGRAM/date/рядом"   # relative, to a folder
ln -s "$outside/запись.json" "$PROGRAM/date/запись.json"     # to a file
mv "$PROGRAM/service.json" "$outside/настройки/service.json"
ln -s "../../чужая папка/настройки/service.json" "$PROGRAM/service.json"
(cd "$outside" && find . -type f ! -path './настройки/*' -exec md5sum {} + | LC_ALL=C sort) >"$work/outside-before.txt"

run_once
(cd "$outside" && find . -type f ! -path './настройки/*' -exec md5sum {} + | LC_ALL=C sort) >"$work/outside-after.txt"
check "links in the record folder: nothing behind them was deleted" cmp -s "$work/outside-before.txt" "$work/outside-after.txt"
messages "$PROGRAM/logs/zerlin.log" >"$work/zerlin.txt"
if grep -qxF "Старые данные успешно удалены" "$work/zerlin.txt"; then
  check "links in the record folder: deleted as links" \
    test ! -e "$PROGRAM/date/ссылка" -a ! -L "$PROGRAM/date/ссылка" -a ! -L "$PROGRAM/date/запись.json"
else
  check "links in the record folder: Wine cannot delete a link itself, and the collector log says which" \
    grep -qF "is a link that this system cannot open as itself" "$PROGRAM/logs/zerlin.log"
fi
check "links in the record folder: both device records written" records_written
check "service.json is still a link" test -L "$PROGRAM/service.json"
check "the file it leads to holds the collected register" python3 - "$outside/настройки/service.json" \
  "$DEMO_SERIAL_1" "$DEMO_SERIAL_2" <<'EOF'
import json, sys
with open(sys.argv[1], encoding="utf-8-sig") as f:
    serials = {e.get("serialNumber") for e in json.load(f)["fiscals"]}
sys.exit(0 if set(sys.argv[2:]) <= serials else 1)
EOF
check "no temporary left in either folder" \
  test -z "$(find "$PROGRAM" "$outside/настройки" -maxdepth 1 -name '*.tmp-*')"

# --- the record folder itself a link ------------------------------------------------
make_outside
rm -f "$PROGRAM/service.json"
python3 - "$PROGRAM/service.json" <<'EOF'
import json, sys
doc = {"service": {"updater_mode": 0, "log_level": "info", "log_days": 7}, "validation_fn": {"enabled": False},
       "fiscals": []}
with open(sys.argv[1], "w", encoding="utf-8") as f:
    json.dump(doc, f, ensure_ascii=False, indent=4)
EOF
rm -rf "$PROGRAM/date"
ln -s "$outside/папка" "$PROGRAM/date"
run_once
check "the record folder a link: nothing behind it was deleted" \
  test "$(cat "$outside/папка/файл.txt" "$outside/папка/внутри/файл.txt" 2>/dev/null)" = $'чужое\nглубже'
finish
