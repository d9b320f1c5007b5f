#!/usr/bin/env bash
# The Windows 7 SP1 check of the release executables (tests/package/windows7_imports.py),
# for both architectures (64-bit PE32+ and 32-bit PE32 headers):
#   each built zerlin-service.exe passes it;
#   it fails, naming the cause, on planted programs: a Windows 8 function, an API set
#   DLL, the Universal CRT, a MinGW runtime DLL, a subsystem version of Windows 8, a
#   file that is no program.
#
#   tests/package/windows7_imports_test.sh
#   ZERLIN_WIN_BUILD, ZERLIN_WIN_X86_BUILD   the build folders (default build/windows, build/windows-x86)
set -uo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
check="$repo/tests/package/windows7_imports.py"
work=$(mktemp -d /tmp/zerlin-imports-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
out="$work/out.txt"

source "$repo/tests/checks.bash"

for exe in "${ZERLIN_WIN_BUILD:-$repo/build/windows}/src/zerlin-service.exe" \
  "${ZERLIN_WIN_X86_BUILD:-$repo/build/windows-x86}/src/zerlin-service.exe"; do
  if [[ ! -f "$exe" ]]; then
    fail "no $exe: run scripts/build-windows.sh (ZERLIN_WIN_ARCH=x86 for the 32-bit one)"
  elif python3 "$check" "$exe" >"$out" 2>&1; then
    pass "$exe loads on Windows 7 SP1"
  else
    fail "$exe has imports or versions that Windows 7 SP1 lacks" "$out"
  fi
done

# plant NAME EXPECTED SOURCE CFLAGS/LDFLAGS... : a small program with one thing too new
# for Windows 7, built with $cc; the check must fail and name EXPECTED.
plant() {
  local name=$1-${cc%%-*} expected=$2 source=$3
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

for cc in x86_64-w64-mingw32-gcc-posix i686-w64-mingw32-gcc-posix; do
  plant windows8-function "KERNEL32.dll!GetSystemTimePreciseAsFileTime" \
    "$(main_with 'FILETIME t; GetSystemTimePreciseAsFileTime(&t);')" -D_WIN32_WINNT=0x0602
  plant api-set-dll "api-ms-win-core-synch-l1-2-0.dll" \
    "$(main_with 'LONG v = 0; LONG c = 1; WaitOnAddress(&v, &c, sizeof v, 0);')" -D_WIN32_WINNT=0x0602 -lsynchronization
  plant universal-crt "ucrtbase.dll" \
    $'#include <stdio.h>\n#include <windows.h>\nvoid entry(void) { puts("x"); ExitProcess(0); }' \
    -nostdlib -e entry -lucrtbase -lkernel32
  plant runtime-dll "libwinpthread-1.dll" \
    $'#include <pthread.h>\nint main(void) { return (int)pthread_self() == 0; }' -lpthread
  plant windows8-subsystem "subsystem version 6.2" "$(main_with '')" \
    -Wl,--major-subsystem-version,6,--minor-subsystem-version,2
done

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
