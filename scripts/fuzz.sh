#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz", clang) and runs each (or the ones
# named after the seconds) for the given seconds (default 60) on its corpus in
# fuzz/corpus/<target>. New inputs go to build/fuzz/corpus/<target>, crashing ones
# to build/fuzz/artifacts/<target>/.
# Exit status 1 when a target found something, or ran fewer than min_runs inputs in
# its time: such a target waits (pacing, retries, a real sleep) and in effect does
# not fuzz, a fault of its harness that must not pass as "ok".
set -euo pipefail

seconds="${1:-60}"
shift || true
min_runs=1000
timeout=10
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/fuzz"
cd "$root"

# libFuzzer and a clang that builds the project against Debian's libstdc++ 12.
bash scripts/setup.sh clang-16 libclang-rt-16-dev
cmake --preset fuzz >/dev/null
cmake --build "$build" -j2 --target zerlin_fuzz

targets=("$@")
if ((${#targets[@]} == 0)); then
  for f in fuzz/*_fuzz.cpp; do
    targets+=("$(basename "$f" _fuzz.cpp)")
  done
fi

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
    "$build/fuzz/${t}_fuzz" "$work" "fuzz/corpus/$t" -max_total_time="$seconds" -timeout="$timeout" \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/" >"$log" 2>&1
  rc=$?
  set -e
  runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)"
  # Without the final stats (a crash, a timeout): the last progress line's count.
  [[ -n "$runs" ]] || runs="$(grep -o '^#[0-9]*' "$log" | tail -1 | tr -d '#' || true)"
  cov="$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || true)"
  if ((rc == 0)) && ((${runs:-0} >= min_runs)); then
    summary+=("$(printf '%-12s ok      runs %-10s cov %s' "$t" "$runs" "${cov:-?}")")
    continue
  fi
  failed=1
  if ((rc == 0)); then
    summary+=("$(printf '%-12s FAILED  ran %s inputs in %ss, fewer than %s: the harness waits, log %s' \
      "$t" "${runs:-no}" "$seconds" "$min_runs" "$log")")
    continue
  fi
  found="$(ls -t "$artifacts" 2>/dev/null | head -1)"
  what="exit $rc"
  if grep -q 'ERROR: libFuzzer: timeout' "$log"; then
    what="timeout, an input ran over ${timeout}s (a hang, or a wait in the harness)"
  fi
  summary+=("$(printf '%-12s FAILED  %s after %s inputs, input %s, log %s' \
    "$t" "$what" "${runs:-?}" "$artifacts/$found" "$log")")
done

echo
echo "fuzz summary (${seconds}s per target):"
printf '  %s\n' "${summary[@]}"
exit "$failed"
