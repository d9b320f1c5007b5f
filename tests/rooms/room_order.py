#!/usr/bin/env python3
"""Holds the rooms' include order: README.md's Development table lists the rooms of
src/ top-down, and a file may include from its own room or from a room below it,
never from one above. Prints each include that runs up the list and exits 1.

Usage: room_order.py README.md SRC_DIR
"""
import re
import sys
from pathlib import Path

ROW = re.compile(r"^\s*\|\s*`([a-z_]+)/`\s*\|")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([a-z_]+)/')


def room_order(readme: Path) -> list[str]:
    """The rooms in the order of the Development table's rows."""
    rooms, in_section = [], False
    for line in readme.read_text(encoding="utf-8").splitlines():
        if line.startswith("## "):
            in_section = line.strip() == "## Development"
            continue
        match = ROW.match(line) if in_section else None
        if match:
            rooms.append(match.group(1))
    return rooms


def upward_includes(rooms: list[str], src: Path) -> list[str]:
    """Each include that runs up `rooms`, and each source file in no listed room."""
    rank = {room: i for i, room in enumerate(rooms)}
    faults = []
    for path in sorted(src.rglob("*")):
        if not path.is_file() or path.suffix not in (".h", ".cpp", ".rc", ".mc"):
            continue
        parts = path.relative_to(src).parts
        if len(parts) == 1:
            continue  # main.cpp, beside the rooms: it may include any of them
        room = parts[0]
        if room not in rank:
            faults.append(f"{path}: the room '{room}' is not in the README's list")
            continue
        text = path.read_text(encoding="utf-8", errors="replace")
        for number, line in enumerate(text.splitlines(), 1):
            match = INCLUDE.match(line)
            if match and match.group(1) in rank and rank[match.group(1)] < rank[room]:
                faults.append(f"{path}:{number}: {room}/ includes from {match.group(1)}/, "
                              f"a room above it: {line.strip()}")
    return faults


def main() -> int:
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    rooms = room_order(Path(sys.argv[1]))
    if len(rooms) < 2:
        print(f"{sys.argv[1]}: no room list found in its Development section", file=sys.stderr)
        return 2
    faults = upward_includes(rooms, Path(sys.argv[2]))
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print("rooms, top-down: " + " -> ".join(rooms))
    return 0


if __name__ == "__main__":
    sys.exit(main())
