#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz", clang) and runs each for the given
# seconds (default 60) on its corpus in fuzz/corpus/<target>. New inputs go to
# build/fuzz/corpus/<target>, crashing ones to build/fuzz/artifacts/<target>/.
# Exit status 1 when a target found something.
set -euo pipefail

seconds="${1:-60}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/fuzz"
cd "$root"

# libFuzzer and a clang that builds the project against Debian's libstdc++ 12.
bash scripts/setup.sh clang-16 libclang-rt-16-dev
cmake --preset fuzz >/dev/null
cmake --build "$build" -j2 --target zerlin_fuzz

targets=()
for f in fuzz/*_fuzz.cpp; do
  name="$(basename "$f" _fuzz.cpp)"
  targets+=("$name")
done

summary=()
failed=0
for t in "${targets[@]}"; do
  work="$build/corpus/$t"
  artifacts="$build/artifacts/$t"
  log="$build/logs/$t.log"
  mkdir -p "$work" "$artifacts" "$(dirname "$log")"
  echo "fuzz: $t for ${seconds}s"
  set +e
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    "$build/fuzz/${t}_fuzz" "$work" "fuzz/corpus/$t" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/" >"$log" 2>&1
  rc=$?
  set -e
  runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)"
  cov="$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || true)"
  if ((rc == 0)); then
    summary+=("$(printf '%-12s ok      runs %-10s cov %s' "$t" "${runs:-?}" "${cov:-?}")")
  else
    failed=1
    found="$(ls -t "$artifacts" 2>/dev/null | head -1)"
    summary+=("$(printf '%-12s FAILED  exit %s, input %s, log %s' "$t" "$rc" "$artifacts/$found" "$log")")
  fi
done

echo
echo "fuzz summary (${seconds}s per target):"
printf '  %s\n' "${summary[@]}"
exit "$failed"
