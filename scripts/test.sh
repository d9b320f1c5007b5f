#!/usr/bin/env bash
# Installs what is missing, builds both builds and runs every test:
#   Linux (Debug, AddressSanitizer + UBSan): unit, component and end-to-end tests;
#   Windows (MinGW cross-build, Release; the program also for 32-bit Windows): the
#   release files (scripts/package.sh, in dist/) and their test (tables, signing), the
#   Windows 7 SP1 check of both programs' imports, then the same unit and component
#   tests under Wine plus the Windows-only ones (the service manager, the MSI package).
# Usage: scripts/test.sh [--linux-only]
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/setup.sh

echo "== Linux build (ASan + UBSan)"
mkdir -p build
cmake --preset linux-debug > build/linux-configure.log 2>&1 || { cat build/linux-configure.log; exit 1; }
cmake --build --preset linux-debug -j "$jobs"

echo "== Linux tests"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --preset linux-debug -j "$jobs" --output-on-failure

if [[ "${1:-}" == "--linux-only" ]]; then exit 0; fi

echo "== Windows build (MinGW cross-build)"
bash scripts/build-windows.sh

echo "== Windows x86 build (MinGW i686 cross-build: the program)"
ZERLIN_WIN_ARCH=x86 ZERLIN_WIN_TARGETS=zerlin-service bash scripts/build-windows.sh

echo "== Release files (dist/) and their test"
bash scripts/package.sh
bash tests/package/package_test.sh
bash tests/package/windows7_imports_test.sh

echo "== Windows tests under Wine"
bash scripts/wine-test.sh
