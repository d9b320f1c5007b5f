# Checks of the script tests (sourced): one line per check; the failures are counted.
failures=0
pass() { echo "PASS: $1"; }
# fail MESSAGE [FILE...]: the files are shown indented, as evidence.
fail() {
  echo "FAIL: $1"
  shift
  local f
  for f in "$@"; do [[ -f "$f" ]] && sed 's/^/    | /' "$f"; done
  ((failures++))
}
