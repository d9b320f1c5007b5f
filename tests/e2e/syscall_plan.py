"""Finds, in a trace of a whole run (strace -f -y -xx -s 300 -e trace=openat,write,fsync,rename),
which call of a thread to fail so that one chosen step of the service fails and nothing else.

strace counts the calls it injects into per thread, so a row is usable only when the
count it needs is reached by that one thread: every other thread makes fewer such calls.

    syscall_plan.py TRACE PROGRAM_FOLDER SERIAL
prints one row per line, fields separated by tabs: name, syscall, the 1-based count
(when=), the path filter (paths joined by "|", or "-"), the file whose read or write
fails; a row that cannot be aimed at is printed as "unusable NAME: reason".
"""
import collections
import re
import sys

trace, folder, serial = sys.argv[1:4]
record = f"{folder}/date/{serial}.json"
config = f"{folder}/service.json"
state = f"{folder}/fn_warnings_sent.json"
outbox = f"{folder}/notice_outbox.json"

line_re = re.compile(r"^(\d+) +(\w+)\((.*)$")
calls = []  # (tid, syscall, args text)
for raw in open(trace, encoding="latin-1"):
    m = line_re.match(raw)
    if m and "resumed>" not in raw:
        calls.append((int(m.group(1)), m.group(2), m.group(3)))
    elif "resumed>" in raw:
        # "<... openat resumed>" lines: the call was counted where it began.
        pass


def hexed(text):
    return "".join("\\x%02x" % b for b in text.encode())


def fd_path(args):
    m = re.match(r"\d+<([^>]*)>", args)
    return bytes.fromhex(m.group(1).replace("\\x", "")).decode() if m and "\\x" in m.group(1) else (m.group(1) if m else "")


def path_arg(args):
    m = re.search(r'"((?:\\x[0-9a-f]{2})*)"', args)
    return bytes.fromhex(m.group(1).replace("\\x", "")).decode("utf-8", "replace") if m else ""


def paths_in(args):
    return [bytes.fromhex(m.replace("\\x", "")).decode("utf-8", "replace")
            for m in re.findall(r'"((?:\\x[0-9a-f]{2})*)"', args)]


def aim(name, syscall, index_of, paths, target):
    """Prints the row that fails the call at `index_of` alone, or why there is none.

    paths: the -P filter (empty: none). For an open, the paths that only this thread
    opened before it join the filter, so that its count passes every other thread's."""
    if index_of is None:
        print(f"unusable {name}: the call is not in the trace")
        return
    tid = calls[index_of][0]
    paths = list(paths)
    if syscall == "openat" and paths:
        mine = [p for c in calls[:index_of] if c[0] == tid and c[1] == "openat" for p in paths_in(c[2])[:1]]
        theirs = {p for c in calls if c[0] != tid and c[1] == "openat" for p in paths_in(c[2])[:1]}
        # A temporary's name is drawn anew at each run: no filter for it.
        paths += sorted({p for p in mine if p not in theirs and p not in paths and "\t" not in p and "|" not in p
                         and not re.search(r"\.tmp-\d+$", p)})

    def counted(c):
        return c[1] == syscall and (not paths or any(p in paths for p in paths_in(c[2])))

    count = sum(1 for c in calls[: index_of + 1] if c[0] == tid and counted(c))
    others = collections.Counter(c[0] for c in calls if c[0] != tid and counted(c))
    clash = [t for t, n in others.items() if n >= count]
    if clash:
        print(f"unusable {name}: thread(s) {clash} also make {count} or more such calls")
        return
    print("\t".join([name, syscall, str(count), "|".join(paths) or "-", target]))


def find(pred, start=0):
    for i in range(start, len(calls)):
        if pred(calls[i]):
            return i
    return None


# The first write of the register's record: its temporary, in the collecting thread.
tmp_open = find(lambda c: c[1] == "openat" and path_arg(c[2]).startswith(record + ".tmp-"))
if tmp_open is None:
    sys.exit("no write of " + record + " in the trace")
tid = calls[tmp_open][0]
# Creating the temporary cannot be aimed at: its name is drawn at random, so no path
# filter finds it, and the main thread and the driver host open more files before it
# than the collecting thread does. The unit tests fail that step through the seam.
w = find(lambda c: c[0] == tid and c[1] == "write" and fd_path(c[2]).startswith(record + ".tmp-"), tmp_open)
aim("record-write", "write", w, [], record)
f = find(lambda c: c[0] == tid and c[1] == "fsync" and fd_path(c[2]).startswith(record + ".tmp-"), tmp_open)
aim("record-fsync", "fsync", f, [], record)
r = find(lambda c: c[0] == tid and c[1] == "rename" and record in paths_in(c[2])[1:], tmp_open)
# strace's path filter looks only at the first path of a rename (the temporary's
# random name): the rename is aimed at by its count alone.
aim("record-rename", "rename", r, [], record)


def log_write(text, start=0):
    return find(lambda c: c[1] == "write" and hexed(text) in c[2], start)


# service.json read for the monitoring file just after the start: the last open of it
# before the line that names the monitoring file.
named = log_write("Файл мониторинга")
if named is not None:
    t = calls[named][0]
    opens = [i for i in range(named) if calls[i][0] == t and calls[i][1] == "openat" and path_arg(calls[i][2]) == config]
    if opens:
        aim("read-config-at-start", "openat", opens[-1], [config], config)
# service.json read just before the collection: the first open of it after the first
# register answered.
answered = log_write("Соединение с ККТ установлено")
if answered is not None:
    i = find(lambda c: c[1] == "openat" and path_arg(c[2]) == config, answered)
    if i is not None:
        aim("read-config-before-collection", "openat", i, [config], config)
# The record read by the first validation of the register, the FN-warning state and
# the outbox, each at its first open.
for name, path in (("read-record", record), ("read-fn-state", state), ("read-outbox", outbox)):
    i = find(lambda c, p=path: c[1] == "openat" and path_arg(c[2]) == p and "O_CREAT" not in c[2])
    aim(name, "openat", i, [path], path)
