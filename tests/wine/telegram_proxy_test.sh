#!/usr/bin/env bash
# The notifier of the Windows build (curl with Schannel) through proxies on the Linux
# side of 127.0.0.1, under Wine: the Bot API stand-in (tg_server.py, test CA) reached
# through an HTTP proxy with a user and password, through SOCKS5 with the name left
# to the proxy, and through an https:// proxy verified against proxy_ca_file; a wrong
# password refused; the password in no log line. Each case is one run of
# zerlin_tests.exe's StandInRequestTest with the settings in its environment.
#
# Run by scripts/wine-test.sh, which provides the Wine prefix and its server;
# run alone, it asks scripts/wine-test.sh to do that (tests/wine/setup.bash).
set -uo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/setup.bash"
work=$(mktemp -d /tmp/zerlin-proxy-test.XXXXXX)
out="$work/out.txt"
source "$repo/tests/wine/helpers.bash"
fixtures="$repo/tests/fixtures/notify"
pids=()

finish() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap finish EXIT

tests_exe=$(find "$build/tests" -maxdepth 1 -name zerlin_tests.exe -type f | head -n 1)
[[ -n "$tests_exe" ]] || { echo "FAIL: no zerlin_tests.exe under $build/tests"; exit 1; }
mkdir -p "$work/certs"
bash "$fixtures/make_certs.sh" "$work/certs" >"$work/certs.log" 2>&1 || { fail "test CA" "$work/certs.log"; exit 1; }
win_path() { "$wine" winepath -w "$1" 2>/dev/null </dev/null | tr -d '\r\n'; }
ca_win=$(win_path "$work/certs/ca.pem")

# start NAME SCRIPT ARGS...: the stand-in in $work/NAME (the token {dir}), its port in $port.
start() {
  local name=$1 script=$2 dir="$work/$1"
  shift 2
  mkdir -p "$dir"
  python3 "$fixtures/$script" "${@//\{dir\}/$dir}" >"$dir/process.log" 2>&1 &
  pids+=($!)
  for ((i = 0; i < 100; i++)); do [[ -f "$dir/port" ]] && break; sleep 0.1; done
  port=$(cat "$dir/port" 2>/dev/null)
}
accepted='[{"status": 200, "body": "{\"ok\": true, \"result\": {\"message_id\": 5}}"}]'

# notice LABEL EXPECT JSON: one notice with these notification members.
notice() {
  (cd "$(dirname "$tests_exe")" && ZERLIN_TEST_NOTIFICATION=$3 ZERLIN_TEST_EXPECT=$2 ZERLIN_TEST_SECRET='p@ss:wörd' \
    "$wine" "$tests_exe" --gtest_filter='StandInRequestTest.*' --gtest_color=no) >"$work/$1.txt" 2>&1 </dev/null
}
# tunnel NAME: the proxy NAME's accepted tunnel request as "kind target auth", if any.
tunnel() {
  python3 - "$work/$1/requests" <<'PY'
import json, sys
try:
    lines = open(sys.argv[1], encoding="utf-8").read().splitlines()
except FileNotFoundError:
    lines = []
for r in map(json.loads, lines):
    print(r["kind"], r["target"], r.get("address_type") or "-", r["auth"], "accepted" if r["accepted"] else "refused")
PY
}
served() { [[ -s "$work/$1/requests" ]]; }

# api NAME [CERT]: a Bot API stand-in answering once, in $work/NAME; its address in $api.
# By name: this curl's Schannel check matches a certificate's DNS names, not its IP
# addresses ("failed to match connection hostname (127.0.0.1)").
api() {
  mkdir -p "$work/$1"
  printf '%s' "$accepted" >"$work/$1/scenario.json"
  start "$1" tg_server.py "$work/certs/${2:-server}.pem" "$work/certs/${2:-server}.key" "{dir}/scenario.json" "{dir}"
  api="https://localhost:$port"
}
secret='p%40ss%3Aw%C3%B6rd'

# --- directly: Schannel verifying the stand-in against ca_file --------------------------------
api direct
if notice direct answer "{\"api_url\": \"$api\", \"ca_file\": \"${ca_win//\\/\\\\}\"}" && served direct; then
  pass "directly: the API stand-in verified against ca_file and answered"
else
  fail "directly (curl with Schannel and ca_file)" "$work/direct.txt"
fi

# --- an HTTP proxy with a user and password ------------------------------------------------------
api via-http
start http proxy.py http "{dir}" --user kassa --password 'p@ss:wörd'
if notice http answer "{\"api_url\": \"$api\", \"ca_file\": \"${ca_win//\\/\\\\}\", \"proxy\": \"http://kassa:$secret@127.0.0.1:$port\"}" &&
    served via-http && tunnel http | grep -qxF "CONNECT ${api#https://} - kassa:p@ss:wörd accepted"; then
  pass "http proxy: the request arrived through the tunnel, the proxy got the credentials"
else
  fail "http proxy" "$work/http.txt" "$work/http/requests"
fi

# --- a wrong password -------------------------------------------------------------------------------
api wrong
start wrong-proxy proxy.py http "{dir}" --user kassa --password 'p@ss:wörd'
if notice wrong-proxy none "{\"api_url\": \"$api\", \"ca_file\": \"${ca_win//\\/\\\\}\", \"max_attempts\": 1, \"proxy\": \"http://kassa:wrong@127.0.0.1:$port\"}" &&
    ! served wrong && tunnel wrong-proxy | grep -qxF "CONNECT ${api#https://} - kassa:wrong refused" &&
    ! tunnel wrong-proxy | grep -q ' accepted$'; then
  pass "http proxy, wrong password: refused, nothing reached the API"
else
  fail "http proxy, wrong password" "$work/wrong-proxy.txt" "$work/wrong-proxy/requests"
fi

# --- SOCKS5, the name resolved by the proxy -------------------------------------------------------
api via-socks
start socks proxy.py socks5 "{dir}" --user kassa --password 'p@ss:wörd'
if notice socks answer "{\"api_url\": \"$api\", \"ca_file\": \"${ca_win//\\/\\\\}\", \"proxy\": \"socks5h://kassa:$secret@127.0.0.1:$port\"}" &&
    served via-socks && tunnel socks | grep -qxF "SOCKS5 localhost:${api##*:} name kassa:p@ss:wörd accepted"; then
  pass "socks5h proxy: the proxy resolved localhost and got the credentials"
else
  fail "socks5h proxy" "$work/socks.txt" "$work/socks/requests"
fi

# --- an https:// proxy, verified against proxy_ca_file -------------------------------------------------
api via-https
start https proxy.py https "{dir}" --user kassa --password 'p@ss:wörd' --cert "$work/certs/server.pem" --key "$work/certs/server.key"
if notice https answer "{\"api_url\": \"$api\", \"ca_file\": \"${ca_win//\\/\\\\}\", \"proxy_ca_file\": \"${ca_win//\\/\\\\}\", \"proxy\": \"https://kassa:$secret@localhost:$port\"}" &&
    served via-https && tunnel https | grep -qF " kassa:p@ss:wörd accepted"; then
  pass "https proxy: TLS to the proxy verified against proxy_ca_file, the request arrived"
else
  fail "https proxy (Schannel)" "$work/https.txt" "$work/https/requests" "$work/https/process.log"
fi

# --- an https:// proxy whose certificate the CA did not sign: refused ------------------------------
api via-rogue
start rogue proxy.py https "{dir}" --user kassa --password 'p@ss:wörd' --cert "$work/certs/rogue.pem" --key "$work/certs/rogue.key"
if notice rogue none "{\"api_url\": \"$api\", \"ca_file\": \"${ca_win//\\/\\\\}\", \"proxy_ca_file\": \"${ca_win//\\/\\\\}\", \"max_attempts\": 1, \"proxy\": \"https://kassa:$secret@localhost:$port\"}" &&
    ! served via-rogue && ! served rogue; then
  pass "https proxy with a certificate not from proxy_ca_file: refused, nothing sent ($(grep -o 'ConnectionError: .*' "$work/rogue.txt" | sed 's/.*sendMessage[^ ]* //' | head -n 1))"
else
  fail "https proxy with a rogue certificate" "$work/rogue.txt" "$work/rogue/requests"
fi

echo "telegram proxy test: $failures failed step(s)"
((failures == 0))
