#!/usr/bin/env bash
# `encrypt` reading the text from standard input (no argument, or -): the token
# decodes with Python's cryptography Fernet to the same text; an empty text is
# refused.
source "$(dirname "$0")/lib.sh"
binary=$1
new_program_folder "$binary"
exe="$PROGRAM/$(basename "$binary")"
"$exe" keygen >/dev/null
key=$(head -n 1 "$PROGRAM/fernet.key")

decrypt() {
  python3 - "$key" "$1" <<'PY'
import sys
from cryptography.fernet import Fernet
sys.stdout.buffer.write(Fernet(sys.argv[1].encode()).decrypt(sys.argv[2].encode()))
PY
}

# through INPUT EXPECTED [ARG...]: encrypts INPUT given on standard input.
through() {
  local input=$1 expected=$2; shift 2
  local token
  token=$(printf '%s' "$input" | "$exe" encrypt "$@" 2>"$PROGRAM/err.txt"); rc=$?
  check "encrypt $* <<< $(printf '%q' "$input"): exit code 0 (rc=$rc)" test "$rc" -eq 0
  check "... one line, the token" test "$(printf '%s\n' "$token" | wc -l)" -eq 1
  check "... decodes to $(printf '%q' "$expected")" test "$(decrypt "$token")" = "$expected"
}

through $'123456789:AAH-bot_token-example\n' "123456789:AAH-bot_token-example"
through $'123456789:AAH-bot_token-example\r\n' "123456789:AAH-bot_token-example" -
through "-1001234567" "-1001234567"
through $'чат поддержки\nвторая строка\n' "чат поддержки"

"$exe" encrypt </dev/null >"$PROGRAM/out.txt" 2>"$PROGRAM/err.txt"; rc=$?
check "a closed input is refused (rc=$rc)" test "$rc" -eq 1
check "... printing no token" test ! -s "$PROGRAM/out.txt"
check "... and why" grep -qxF "encrypt: the text is empty" "$PROGRAM/err.txt"
printf '\n' | "$exe" encrypt - >"$PROGRAM/out.txt" 2>"$PROGRAM/err.txt"; rc=$?
check "an empty line is refused (rc=$rc)" test "$rc" -eq 1
check "... printing no token" test ! -s "$PROGRAM/out.txt"

# The argument form stays.
token=$("$exe" encrypt "на командной строке")
check "the argument form still encrypts" test "$(decrypt "$token")" = "на командной строке"
"$exe" encrypt "" >/dev/null 2>&1; rc=$?
check "an empty argument is refused (rc=$rc)" test "$rc" -eq 1
check "the text is never logged" bash -c "! grep -rq 'AAH-bot_token' '$PROGRAM/logs'"
finish
