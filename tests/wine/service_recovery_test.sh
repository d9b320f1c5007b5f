#!/usr/bin/env bash
# Recovery under Wine's service manager, from a program folder with Cyrillic letters
# and a blank: `install` sets the failure actions, `configure` sets them again and may
# run any number of times, `configure` without the service fails and says why.
#
# Wine's service manager takes ChangeServiceConfig2W(SERVICE_CONFIG_FAILURE_ACTIONS),
# answers success and keeps nothing (Wine 8: "not implemented"), and refuses the
# failure-actions flag as an unknown level; so the failure actions are checked in the
# registry only where the service manager wrote them, and the program's own part
# (the values it hands over) is checked by the unit tests with a fake of that call.
#
# Run by scripts/wine-test.sh, which provides the Wine prefix and its server;
# run alone, it asks scripts/wine-test.sh to do that (tests/wine/setup.bash).
set -uo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/setup.bash"

service_key='HKLM\System\CurrentControlSet\Services\KV_Zerlin'
win_folder='C:\Касса\восстановление службы'
unix_folder="$WINEPREFIX/drive_c/Касса/восстановление службы"
win_exe="$win_folder\\zerlin-service.exe"
work=$(mktemp -d /tmp/zerlin-recovery-test.XXXXXX)
out="$work/out.txt"
source "$repo/tests/wine/helpers.bash"

finish() {
  "$wine" "$win_exe" remove >/dev/null 2>&1 </dev/null
  rm -rf "$work" "$unix_folder"
}
trap finish EXIT

actions_line="failure actions (restart after 60 s, 60 s, 60 s; count reset after 86400 s): done"
flag_line="restart after a stop with an error code: "
failure_actions=80510100000000000000000003000000140000000100000060ea00000100000060ea00000100000060ea0000

exe="$build/src/zerlin-service.exe"
[[ -f "$exe" ]] || { echo "FAIL: no $exe"; exit 1; }
mkdir -p "$unix_folder"
cp "$exe" "$unix_folder/"

# configured LABEL: the output of the last command shows both recovery steps, and the
# service's key holds the failure actions if Wine's service manager kept them.
configured() {
  local label=$1
  tr -d '\r' <"$out" >"$work/lines.txt"
  if grep -qxF "$actions_line" "$work/lines.txt" && grep -qF "$flag_line" "$work/lines.txt" &&
      grep -qxF "securing the program folder: done" "$work/lines.txt"; then
    pass "$label: failure actions set ($(grep -F "$flag_line" "$work/lines.txt"))"
  else
    fail "$label: output" "$work/lines.txt"
  fi
  export_key "$service_key" || { fail "$label: no service key" "$out"; return; }
  local kept
  kept=$(reg_binary "$work/key.reg" FailureActions)
  if [[ -z "$kept" ]]; then
    echo "NOTE: $label: Wine's service manager kept no FailureActions (ChangeServiceConfig2W stores none)"
  elif [[ "$kept" == "$failure_actions" ]]; then
    pass "$label: FailureActions in the service's key"
  else
    fail "$label: FailureActions in the service's key: $kept" "$work/key.reg"
  fi
}

w "$win_exe" --help
if grep -q 'configure' "$out"; then pass "--help lists configure"; else fail "--help" "$out"; fi

if w "$win_exe" install; then pass "install"; else fail "install" "$out"; fi
configured install

# The MSI runs configure after every registration: again and again, the same result.
for n in 1 2; do
  if w "$win_exe" configure; then pass "configure ($n)"; else fail "configure ($n): exit code" "$out"; fi
  configured "configure ($n)"
done
if missing_values "$work/key.reg" "${service_identity_values[@]}"; then
  pass "configure left the service's identity as install registered it"
else
  fail "service key after configure" "$work/key.reg"
fi

# Without the service: the failure actions fail with the reason, the folder is still secured.
w "$win_exe" remove || fail "remove" "$out"
w "$win_exe" configure
rc=$?
tr -d '\r' <"$out" >"$work/lines.txt"
if ((rc == 1)) && grep -q '^failure actions (.*) failed: .*KV_Zerlin' "$work/lines.txt" &&
    ! grep -qF "$flag_line" "$work/lines.txt" && grep -qxF "securing the program folder: done" "$work/lines.txt"; then
  pass "configure without the service: exit 1, the reason, the folder secured"
else
  fail "configure without the service (exit $rc)" "$work/lines.txt"
fi

echo "service recovery test: $failures failed step(s)"
((failures == 0))
