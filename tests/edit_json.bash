# Sourced by the script tests (end-to-end and Wine).
# edit_json FILE PYTHON: runs PYTHON with `doc` the parsed file, then writes it back
# (UTF-8, indent 4).
edit_json() {
  python3 - "$1" "$2" <<'PY'
import json, sys
path, code = sys.argv[1], sys.argv[2]
with open(path, encoding="utf-8") as f:
    doc = json.load(f)
exec(code)
with open(path, "w", encoding="utf-8") as f:
    json.dump(doc, f, ensure_ascii=False, indent=4)
PY
}
