#!/usr/bin/env python3
"""Prints the message table of a PE file: one line per language and message,
"LANG ID TEXT" (LANG and ID in hex, the text with its line breaks as \\n).

    message_table.py FILE
"""
import struct
import sys

data = open(sys.argv[1], "rb").read()
pe = struct.unpack_from("<I", data, 0x3C)[0]
assert data[pe:pe + 4] == b"PE\0\0", "not a PE file"
sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
magic = struct.unpack_from("<H", data, pe + 24)[0]
directories = pe + 24 + (112 if magic == 0x20B else 96)
rsrc_rva = struct.unpack_from("<I", data, directories + 2 * 8)[0]  # the resource directory
table = pe + 24 + optional_size


def offset(rva):
    for i in range(sections):
        _, vsize, vaddr, rsize, raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
        if vaddr <= rva < vaddr + max(vsize, rsize):
            return raw + rva - vaddr
    raise ValueError("rva %x outside every section" % rva)


base = offset(rsrc_rva)


def entries(directory):
    named, numbered = struct.unpack_from("<12xHH", data, base + directory)
    for i in range(named + numbered):
        ident, target = struct.unpack_from("<II", data, base + directory + 16 + 8 * i)
        yield ident, target


RT_MESSAGETABLE = 11
for type_id, names in entries(0):
    if type_id != RT_MESSAGETABLE:
        continue
    for _, languages in entries(names & 0x7FFFFFFF):
        for language, leaf in entries(languages & 0x7FFFFFFF):
            rva, size = struct.unpack_from("<II", data, base + leaf)
            block = data[offset(rva):offset(rva) + size]
            for b in range(struct.unpack_from("<I", block, 0)[0]):
                low, high, at = struct.unpack_from("<III", block, 4 + 12 * b)
                for ident in range(low, high + 1):
                    length, flags = struct.unpack_from("<HH", block, at)
                    raw = block[at + 4:at + length]
                    text = raw.decode("utf-16-le" if flags & 1 else "cp1252").rstrip("\0")
                    print("%04x %08x %s" % (language, ident, text.replace("\r", "\\r").replace("\n", "\\n")))
                    at += length
