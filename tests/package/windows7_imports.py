#!/usr/bin/env python3
"""Checks that Windows executables load on Windows 7 SP1.

For each PE file given: the subsystem and OS versions in its header are at most
6.1, and its import table names no DLL and no function that Windows 7 SP1 lacks.
Prints one line per problem and exits 1 when there is any.

    windows7_imports.py FILE.exe...
"""
import re
import struct
import sys

# DLLs that a plain Windows 7 SP1 does not have: the API sets and the Universal
# CRT came with Windows 8 and 10 (on Windows 7 only through later updates), the
# Visual C++ runtimes are never part of the system, and the rest are Windows 8 and
# later libraries.
FORBIDDEN_DLLS = [
    (r"api-ms-win-.*", "API set names: resolved by the loader from Windows 8 on"),
    (r"ext-ms-.*", "extension API sets: Windows 8 and later"),
    (r"ucrtbase\.dll", "Universal CRT: Windows 10 (Windows 7 only with KB2999226)"),
    (r"vcruntime.*\.dll", "Visual C++ runtime: not part of Windows"),
    (r"msvcp.*\.dll", "Visual C++ runtime: not part of Windows"),
    (r"concrt.*\.dll", "Visual C++ runtime: not part of Windows"),
    (r"pathcch\.dll", "PathCch functions: Windows 8"),
    (r"shcore\.dll", "Shell scaling (GetDpiForMonitor): Windows 8.1"),
    (r"mincore\.dll", "umbrella library of Windows 8 and later"),
]

# The system DLLs of Windows 7 SP1 that a program of this kind may import. Any other
# DLL fails the check: a runtime that would have to ship beside the program (a
# MinGW DLL such as libwinpthread-1.dll), or a system DLL this list does not know yet.
WINDOWS7_DLLS = {
    "advapi32.dll", "bcrypt.dll", "comctl32.dll", "comdlg32.dll", "crypt32.dll", "dbghelp.dll",
    "gdi32.dll", "iphlpapi.dll", "kernel32.dll", "msvcrt.dll", "netapi32.dll", "normaliz.dll",
    "ntdll.dll", "ole32.dll", "oleaut32.dll", "psapi.dll", "rpcrt4.dll", "secur32.dll",
    "setupapi.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "userenv.dll", "version.dll",
    "wintrust.dll", "wldap32.dll", "ws2_32.dll", "wtsapi32.dll",
}

# Functions of system DLLs that are older than Windows 8 but first exported there
# or later. Each with where the fact comes from: the "Minimum supported client"
# line of the function's page in Microsoft's Win32 reference (learn.microsoft.com).
WINDOWS8_FUNCTIONS = {
    "GetSystemTimePreciseAsFileTime": "sysinfoapi.h, GetSystemTimePreciseAsFileTime: Windows 8",
    "CreateFile2": "fileapi.h, CreateFile2: Windows 8",
    "CopyFile2": "winbase.h, CopyFile2: Windows 8",
    "GetOverlappedResultEx": "ioapiset.h, GetOverlappedResultEx: Windows 8",
    "WaitOnAddress": "synchapi.h, WaitOnAddress: Windows 8",
    "WakeByAddressSingle": "synchapi.h, WakeByAddressSingle: Windows 8",
    "WakeByAddressAll": "synchapi.h, WakeByAddressAll: Windows 8",
    "InitializeSynchronizationBarrier": "synchapi.h, InitializeSynchronizationBarrier: Windows 8",
    "EnterSynchronizationBarrier": "synchapi.h, EnterSynchronizationBarrier: Windows 8",
    "DeleteSynchronizationBarrier": "synchapi.h, DeleteSynchronizationBarrier: Windows 8",
    "GetCurrentThreadStackLimits": "processthreadsapi.h, GetCurrentThreadStackLimits: Windows 8",
    "SetThreadInformation": "processthreadsapi.h, SetThreadInformation: Windows 8",
    "GetThreadInformation": "processthreadsapi.h, GetThreadInformation: Windows 8",
    "GetProcessMitigationPolicy": "processthreadsapi.h, GetProcessMitigationPolicy: Windows 8",
    "SetProcessMitigationPolicy": "processthreadsapi.h, SetProcessMitigationPolicy: Windows 8",
    "PrefetchVirtualMemory": "memoryapi.h, PrefetchVirtualMemory: Windows 8",
    "CreateFileMappingFromApp": "memoryapi.h, CreateFileMappingFromApp: Windows 8",
    "MapViewOfFileFromApp": "memoryapi.h, MapViewOfFileFromApp: Windows 8",
    "OfferVirtualMemory": "memoryapi.h, OfferVirtualMemory: Windows 8.1 Update",
    "ReclaimVirtualMemory": "memoryapi.h, ReclaimVirtualMemory: Windows 8.1 Update",
    "DiscardVirtualMemory": "memoryapi.h, DiscardVirtualMemory: Windows 8.1 Update",
    "GetFirmwareType": "winbase.h, GetFirmwareType: Windows 8",
    "GetCurrentPackageId": "appmodel.h, GetCurrentPackageId: Windows 8",
    "GetCurrentPackageFullName": "appmodel.h, GetCurrentPackageFullName: Windows 8",
    "GetPackageFamilyName": "appmodel.h, GetPackageFamilyName: Windows 8",
    "SetDefaultDllDirectories": "libloaderapi.h, SetDefaultDllDirectories: Windows 8 (Windows 7 only with KB2533623)",
    "AddDllDirectory": "libloaderapi.h, AddDllDirectory: Windows 8 (Windows 7 only with KB2533623)",
    "RemoveDllDirectory": "libloaderapi.h, RemoveDllDirectory: Windows 8 (Windows 7 only with KB2533623)",
    "GetThreadDescription": "processthreadsapi.h, GetThreadDescription: Windows 10, version 1607",
    "SetThreadDescription": "processthreadsapi.h, SetThreadDescription: Windows 10, version 1607",
    "VirtualAlloc2": "memoryapi.h, VirtualAlloc2: Windows 10, version 1803",
    "MapViewOfFile3": "memoryapi.h, MapViewOfFile3: Windows 10, version 1803",
    "UnmapViewOfFile2": "memoryapi.h, UnmapViewOfFile2: Windows 10, version 1703",
    "BCryptHash": "bcrypt.h, BCryptHash: Windows 10",
    "GetDpiForMonitor": "shellscalingapi.h, GetDpiForMonitor: Windows 8.1",
    "GetDpiForWindow": "winuser.h, GetDpiForWindow: Windows 10, version 1607",
    "SetProcessDpiAwarenessContext": "winuser.h, SetProcessDpiAwarenessContext: Windows 10, version 1703",
    "CreatePseudoConsole": "consoleapi.h, CreatePseudoConsole: Windows 10, version 1809",
}

MAX_VERSION = (6, 1)  # Windows 7


class PeError(Exception):
    pass


def read_pe(data):
    """(header versions, [(dll, [function names])]) of a PE image's bytes."""
    if data[:2] != b"MZ":
        raise PeError("not an MZ executable")
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    if data[pe:pe + 4] != b"PE\0\0":
        raise PeError("no PE signature")
    sections_count, = struct.unpack_from("<H", data, pe + 6)
    optional_size, = struct.unpack_from("<H", data, pe + 20)
    opt = pe + 24
    magic, = struct.unpack_from("<H", data, opt)
    if magic not in (0x10B, 0x20B):
        raise PeError("unknown optional header magic 0x%x" % magic)
    plus = magic == 0x20B
    os_version = struct.unpack_from("<HH", data, opt + 40)
    subsystem_version = struct.unpack_from("<HH", data, opt + 48)
    directories = opt + (112 if plus else 96)
    import_rva, _ = struct.unpack_from("<II", data, directories + 8)
    sections = []
    table = opt + optional_size
    for i in range(sections_count):
        vsize, vaddr, raw_size, raw_ptr = struct.unpack_from("<IIII", data, table + 40 * i + 8)
        sections.append((vaddr, max(vsize, raw_size), raw_ptr))

    def offset(rva):
        for vaddr, size, raw in sections:
            if vaddr <= rva < vaddr + size:
                return raw + rva - vaddr
        raise PeError("address 0x%x is in no section" % rva)

    def text(rva):
        at = offset(rva)
        return data[at:data.index(b"\0", at)].decode("ascii", "replace")

    imports = []
    if import_rva:
        at = offset(import_rva)
        while True:
            lookup, _, _, name_rva, thunks = struct.unpack_from("<IIIII", data, at)
            if name_rva == 0:
                break
            names = []
            entry = offset(lookup or thunks)
            size, by_ordinal = (8, 1 << 63) if plus else (4, 1 << 31)
            while True:
                (value,) = struct.unpack_from("<Q" if plus else "<I", data, entry)
                if value == 0:
                    break
                names.append("#%d" % (value & 0xFFFF) if value & by_ordinal else text((value & 0x7FFFFFFF) + 2))
                entry += size
            imports.append((text(name_rva), names))
            at += 20
    return {"os": os_version, "subsystem": subsystem_version}, imports


def problems_of(path):
    with open(path, "rb") as f:
        data = f.read()
    try:
        versions, imports = read_pe(data)
    except (PeError, struct.error, ValueError) as e:
        return ["%s: cannot read the PE file: %s" % (path, e)]
    found = []
    for field, (major, minor) in versions.items():
        if (major, minor) > MAX_VERSION:
            found.append("%s: %s version %d.%d is newer than Windows 7 (6.1)" % (path, field, major, minor))
    for dll, functions in imports:
        reasons = [why for pattern, why in FORBIDDEN_DLLS if re.fullmatch(pattern, dll, re.IGNORECASE)]
        if not reasons and dll.lower() not in WINDOWS7_DLLS:
            reasons = ["not a system DLL of Windows 7 SP1 that this check knows"]
        for why in reasons:
            found.append("%s: imports %s (%s)" % (path, dll, why))
        for name in functions:
            if name in WINDOWS8_FUNCTIONS:
                found.append("%s: imports %s!%s (%s)" % (path, dll, name, WINDOWS8_FUNCTIONS[name]))
    if not imports:
        found.append("%s: no import table, which a real program always has" % path)
    return found


def main(paths):
    if not paths:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    found = []
    for path in paths:
        mine = problems_of(path)
        found += mine
        if not mine:
            print("%s: loads on Windows 7 SP1" % path)
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
