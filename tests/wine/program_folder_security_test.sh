#!/usr/bin/env bash
# `install` locks the program folder down, under Wine, in a folder whose path holds
# Cyrillic letters and blanks. Before it, diagnose names the folder and the fix.
#
# Where Wine keeps security descriptors: read back apart from the code that wrote
# them (GetNamedSecurityInfoW, in the test binary's SecuredInstalledFolderTest), the
# folder has a protected DACL of exactly SYSTEM and Administrators (full control) and
# Users (read and execute), owner Administrators, and every entry below inherits just
# those (fernet.key: SYSTEM and Administrators only); diagnose and the service's start
# then find nothing; a file put there afterwards by another owner is named again and
# `secure` fixes it; `remove` leaves the rights as they are.
#
# Where it keeps none (Wine 8 keeps none for files: it makes them up from the Unix
# mode bits, and turns a DACL it is given into mode bits), the read-back says so and
# is skipped; what can be seen then is that mapping: every entry the walk changed
# shows the mode of the new DACL, what lies behind a link keeps its own, and the
# service's start warns about the made-up owner.
#
# Run by scripts/wine-test.sh, which provides the Wine prefix and its server;
# run alone, it asks scripts/wine-test.sh to do that.
set -uo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/setup.bash"

win_folder='C:\Касса\права тест'
unix_folder="$WINEPREFIX/drive_c/Касса/права тест"
elsewhere="$WINEPREFIX/drive_c/чужая папка"
win_exe="$win_folder\\zerlin-service.exe"
work=$(mktemp -d /tmp/zerlin-security-test.XXXXXX)
out="$work/out.txt"

source "$repo/tests/wine/helpers.bash"
finish() {
  "$wine" "$win_exe" remove >/dev/null 2>&1 </dev/null
  rm -rf "$work"
}
trap finish EXIT

exe=$(find "$build" -maxdepth 3 -name zerlin-service.exe -type f | head -n 1)
tests_exe=$(find "$build/tests" -maxdepth 2 -name zerlin_tests.exe -type f | head -n 1)
if [[ -z "$exe" || -z "$tests_exe" ]]; then
  echo "FAIL: zerlin-service.exe or zerlin_tests.exe missing under $build"
  exit 1
fi

# readback STEP: the descriptors of the folder and all below it, read back by the test
# binary. Sets $kept to 0 when they are not kept here.
kept=1
readback() {
  local log="$work/readback.txt"
  (cd "$(dirname "$tests_exe")" &&
    ZERLIN_SECURED_FOLDER="$win_folder" "$wine" "$tests_exe" --gtest_color=no \
      --gtest_filter='SecuredInstalledFolderTest.*') >"$log" 2>&1 </dev/null
  local rc=$?
  if grep -q "keeps no security descriptors" "$log"; then
    kept=0
    echo "SKIP: $1: Wine keeps no security descriptors for files here (file system" \
      "$(stat -f -c %T "$unix_folder"); it makes them up from the Unix mode bits): read-back skipped"
  elif ((rc == 0)) && grep -q '^\[  PASSED  \] 1 test' "$log" && ! grep -q '^\[  SKIPPED \]' "$log"; then
    pass "$1: read back with GetNamedSecurityInfoW: exactly the three entries, protected, inherited below"
  else
    fail "$1: read back" "$log"
  fi
}

# modes_changed STEP: without kept descriptors, Wine's image of the new DACL in the mode
# bits (SYSTEM and Administrators full control: the group's rwx; Users read and
# execute: the others' r-x) on every entry of the folder, none behind the link.
modes_changed() {
  ((kept)) && return
  local listing="$work/modes.txt"
  (cd "$unix_folder" && find . ! -type l -printf '%m %p\n' | LC_ALL=C sort) >"$listing"
  if [[ -s "$listing" ]] && ! grep -qv '^775 ' "$listing"; then
    pass "$1: every entry of the folder was given the new DACL (Wine's mode image: 775)"
  else
    fail "$1: entries the walk did not change" "$listing"
  fi
  (cd "$elsewhere" && find . -mindepth 1 -printf '%m %p\n' | LC_ALL=C sort) >"$work/elsewhere.txt"
  if cmp -s "$work/elsewhere.txt" "$work/elsewhere-before.txt"; then
    pass "$1: nothing the linked folder holds was changed"
  else
    fail "$1: the link was followed" "$work/elsewhere-before.txt" "$work/elsewhere.txt"
  fi
}

diagnose() { w "$win_exe" diagnose; tr -d '\r' <"$out" >"$work/diagnose.txt"; }
rights_problem() { grep -F "PROBLEM: " "$work/diagnose.txt" | grep -F "may change what the service runs"; }

# --- a program folder as one made by hand, with a link to a folder elsewhere -----------
rm -rf "$unix_folder" "$elsewhere"
mkdir -p "$unix_folder/updater" "$unix_folder/date/старые" "$elsewhere/внутри"
cp "$exe" "$unix_folder/"
cp "$exe" "$unix_folder/updater/updater.exe"
printf '@echo off\r\n' >"$unix_folder/reboot.bat"
printf '{}' >"$unix_folder/date/старые/запись.json"
printf 'x' >"$elsewhere/внутри/файл.txt"
ln -s "$elsewhere" "$unix_folder/ссылка"
# The link itself is changed; Wine, which cannot open a Unix link itself, changes the
# mode of the folder it leads to. What that folder holds is never entered.
(cd "$elsewhere" && find . -mindepth 1 -printf '%m %p\n' | LC_ALL=C sort) >"$work/elsewhere-before.txt"
w "$win_exe" keygen
if [[ -f "$unix_folder/fernet.key" ]]; then pass "keygen"; else fail "keygen" "$out"; fi

diagnose
problem=$(rights_problem)
if [[ "$problem" == *"'$win_folder' (owned by "* && "$problem" == *"Fix, as Administrator: \"$win_exe\" secure" ]]; then
  pass "before install: diagnose names the folder, its owner and the fix"
else
  fail "before install: no PROBLEM about the rights, or another one" "$work/diagnose.txt"
fi

# --- install ------------------------------------------------------------------------
w "$win_exe" install; rc=$?
tr -d '\r' <"$out" >"$work/install.txt"
if ((rc == 0)) && grep -qxF "install: done" "$work/install.txt" &&
    grep -qxF "securing the program folder: done" "$work/install.txt"; then
  pass "install: registered and secured"
else
  fail "install (rc=$rc)" "$work/install.txt"
fi
readback "after install"
modes_changed "after install"

diagnose
if ((kept)); then
  if [[ -z "$(rights_problem)" ]] && ! grep -q "(untrusted)" "$work/diagnose.txt"; then
    pass "after install: diagnose finds nothing"
  else
    fail "after install: diagnose still finds something" "$work/diagnose.txt"
  fi
fi

# --- the service's start --------------------------------------------------------------
log="$unix_folder/logs/service.log"
w "$win_exe" start
deadline=$((SECONDS + 60))
until grep -q "Рабочая директория" "$log" 2>/dev/null || ((SECONDS > deadline)); do sleep 0.5; done
sleep 2  # the check follows the start lines at once
messages=$(sed 's/\r$//' "$log" 2>/dev/null | sed -nE 's/^[0-9-]{10} [0-9:]{8},[0-9]{3} \[[A-Z]+\] //p')
if ! grep -q "Рабочая директория" <<<"$messages"; then
  fail "the service did not start" "$out" "$log"
elif ((kept)); then
  if grep -q "Папка программы доступна\|Не удалось проверить права" <<<"$messages"; then
    fail "start: a WARNING about the rights of a locked-down folder" "$log"
  else
    pass "start: no WARNING about the rights"
  fi
else
  # The made-up owner is the Unix user's account: the service names it.
  if grep -A1 -F "Рабочая директория: '$win_folder'" <<<"$messages" |
      grep -q "^Папка программы доступна для записи посторонним: '$(sed 's/[\\]/\\&/g' <<<"$win_folder")' (владелец: "; then
    pass "start: the service's WARNING names the folder and its owner, after the start lines"
  else
    fail "start: no WARNING after the start lines" "$log"
  fi
fi
w "$win_exe" stop
deadline=$((SECONDS + 60))
until { w "$win_exe" status && grep -q ": stopped" "$out"; } || ((SECONDS > deadline)); do sleep 0.5; done

# --- a file put there afterwards from outside Windows: another owner, another mode ---
rm -f "$unix_folder/updater/updater.exe"
cp "$exe" "$unix_folder/updater/updater.exe"
chmod 644 "$unix_folder/updater/updater.exe"
diagnose
if ((kept)); then
  if rights_problem | grep -qF "'$win_folder\\updater\\updater.exe' (owned by "; then
    pass "a file added afterwards: diagnose names it"
  else
    fail "a file added afterwards: not named" "$work/diagnose.txt"
  fi
fi
w "$win_exe" secure; rc=$?
if ((rc == 0)) && tr -d '\r' <"$out" | grep -qxF "secure: done"; then pass "secure"; else fail "secure (rc=$rc)" "$out"; fi
readback "after secure"
modes_changed "after secure"
diagnose
if ((kept)) && [[ -n "$(rights_problem)" ]]; then
  fail "after secure: diagnose still finds something" "$work/diagnose.txt"
fi

# --- remove leaves the rights --------------------------------------------------------
if w "$win_exe" remove; then pass "remove"; else fail "remove" "$out"; fi
readback "after remove"
modes_changed "after remove"

echo "program folder security test: $failures failed step(s)"
((failures == 0))
