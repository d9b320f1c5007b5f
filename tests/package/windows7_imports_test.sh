#!/usr/bin/env bash
# The Windows 7 SP1 check of the release executables (tests/package/windows7_imports.py):
#   the built zerlin-service.exe passes it;
#   it fails, naming the cause, on planted programs: a Windows 8 function, an API set
#   DLL, the Universal CRT, a subsystem version of Windows 8, a file that is no program.
#
#   tests/package/windows7_imports_test.sh      ZERLIN_WIN_BUILD as for scripts/package.sh
set -uo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${ZERLIN_WIN_BUILD:-$repo/build/windows}
check="$repo/tests/package/windows7_imports.py"
cc=x86_64-w64-mingw32-gcc-posix
work=$(mktemp -d /tmp/zerlin-imports-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
out="$work/out.txt"

source "$repo/tests/checks.bash"

exe="$build/src/zerlin-service.exe"
[[ -f "$exe" ]] || { echo "FAIL: no $exe; run scripts/build-windows.sh"; exit 1; }
if python3 "$check" "$exe" >"$out" 2>&1; then
  pass "zerlin-service.exe loads on Windows 7 SP1"
else
  fail "zerlin-service.exe has imports or versions that Windows 7 SP1 lacks" "$out"
fi

# plant NAME EXPECTED CFLAGS/LDFLAGS... : a small program with one import too new for
# Windows 7, built with the same toolchain; the check must fail and name EXPECTED.
plant() {
  local name=$1 expected=$2 source=$3
  shift 3
  printf '%s\n' "$source" >"$work/$name.c"
  if ! $cc -O0 -o "$work/$name.exe" "$work/$name.c" "$@" >"$out" 2>&1; then
    fail "planted $name: the program does not build" "$out"
    return
  fi
  if python3 "$check" "$work/$name.exe" >"$out" 2>&1; then
    fail "planted $name: the check passed it" "$out"
  elif grep -qF -- "$expected" "$out"; then
    pass "planted $name: refused, naming $expected"
  else
    fail "planted $name: refused without naming $expected" "$out"
  fi
}

main_with() { printf '#include <windows.h>\nint main(void) { %s return 0; }' "$1"; }

plant windows8-function "KERNEL32.dll!GetSystemTimePreciseAsFileTime" \
  "$(main_with 'FILETIME t; GetSystemTimePreciseAsFileTime(&t);')" -D_WIN32_WINNT=0x0602
plant api-set-dll "api-ms-win-core-synch-l1-2-0.dll" \
  "$(main_with 'LONG v = 0; LONG c = 1; WaitOnAddress(&v, &c, sizeof v, 0);')" -D_WIN32_WINNT=0x0602 -lsynchronization
plant universal-crt "ucrtbase.dll" \
  $'#include <stdio.h>\n#include <windows.h>\nvoid entry(void) { puts("x"); ExitProcess(0); }' \
  -nostdlib -e entry -lucrtbase -lkernel32
plant windows8-subsystem "subsystem version 6.2" "$(main_with '')" \
  -Wl,--major-subsystem-version,6,--minor-subsystem-version,2

printf 'MZ but nothing more' >"$work/broken.exe"
if python3 "$check" "$work/broken.exe" >"$out" 2>&1; then
  fail "a file that is no program passed the check" "$out"
elif grep -q "cannot read the PE file" "$out"; then
  pass "a file that is no program is refused as unreadable"
else
  fail "a file that is no program: refused without saying why" "$out"
fi

echo "windows7 imports test: $failures failure(s)"
((failures == 0))
