#!/usr/bin/env python3
"""room_order.py on copies of src/ with one include planted in each: those that run
up the README's list must fail, naming the file and line; the others must pass.

Usage: room_order_test.py README.md SRC_DIR
"""
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

CHECKER = Path(__file__).with_name("room_order.py")

# (file the include is planted in, the planted line, whether the check must fail)
CASES = [
    ("settings/fiscals.cpp", '#include "metrics/facts.h"', True),
    ("platform/fs.cpp", '#include "logging/logger.h"', True),
    ("validation/fn_watch.cpp", '#include "collector/records.h"', True),
    ("host/sources.h", '  #  include <notify/telegram.h>', True),
    ("logging/logger.cpp", '#include "service/service.h"', True),
    ("new_room/thing.cpp", '#include "platform/fs.h"', True),  # a room the README does not list
    ("collector/records.cpp", '#include "validation/checks.h"', False),
    ("metrics/facts.cpp", '#include "host/identifiers.h"', False),
    ("service/service.cpp", '#include "platform/fs.h"', False),
    ("main.cpp", '#include "platform/fs.h"', False),
    ("settings/store.cpp", '// #include "service/service.h"', False),
    ("settings/store.cpp", '#include <nlohmann/json.hpp>', False),
]


def run(readme: Path, src: Path) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(CHECKER), str(readme), str(src)],
                          capture_output=True, text=True, check=False)


def main() -> int:
    readme, src = Path(sys.argv[1]), Path(sys.argv[2])
    failed = 0
    clean = run(readme, src)
    if clean.returncode != 0:
        print(f"FAIL: the tree itself does not pass:\n{clean.stdout}{clean.stderr}")
        failed += 1
    for file, line, must_fail in CASES:
        with tempfile.TemporaryDirectory() as tmp:
            copy = Path(tmp) / "src"
            shutil.copytree(src, copy)
            target = copy / file
            target.parent.mkdir(parents=True, exist_ok=True)
            old = target.read_text(encoding="utf-8") if target.exists() else ""
            target.write_text(line + "\n" + old, encoding="utf-8")
            result = run(readme, copy)
        named = f"{file}:1:" in result.stdout or f"{file}: the room" in result.stdout
        if must_fail and (result.returncode != 1 or not named):
            print(f"FAIL: '{line}' in {file} passed or was not named (exit {result.returncode}):\n"
                  f"{result.stdout}{result.stderr}")
            failed += 1
        elif not must_fail and result.returncode != 0:
            print(f"FAIL: '{line}' in {file} was refused:\n{result.stdout}{result.stderr}")
            failed += 1
        else:
            print(f"ok: '{line}' in {file}: exit {result.returncode}")
    # A README without the list refuses to judge rather than passing everything.
    with tempfile.TemporaryDirectory() as tmp:
        bare = Path(tmp) / "README.md"
        bare.write_text("# zerlin-service\n\n## Development\n\nNo table.\n", encoding="utf-8")
        result = run(bare, src)
        if result.returncode != 2:
            print(f"FAIL: a README without the room list gave exit {result.returncode}")
            failed += 1
        else:
            print("ok: a README without the room list: exit 2")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
