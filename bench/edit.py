#!/usr/bin/env python3
"""The edit that `varnosk FILE -t TYPES` makes, written as a short Python
script, for bench/run.sh to time the tool against: lock the template, read
its header, stage a copy beside it, write the new type table into the copy,
cut it off after the table, store the file size, flush, rename it into
place and flush the directory. Prints the new mask.

usage: edit.py FILE TYPES
"""

import fcntl
import os
import struct
import sys
import tempfile

CODES = {"X": 0, "C": 3, "B": 6, "I": 8, "R": 9, "W": 10, "V": 11, "H": 14}


def main(name, types):
    fd = os.open(name, os.O_RDWR)
    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    size = os.fstat(fd).st_size
    header = os.pread(fd, 40, 0)
    cells, = struct.unpack_from("<I", header, 4)
    offset, = struct.unpack_from("<I", header, 32)
    if len(header) < 40 or cells != len(types):
        sys.exit("cell count mismatch")
    table = bytes(CODES[c] for c in types.upper())

    directory = os.path.dirname(os.path.abspath(name))
    out, copy = tempfile.mkstemp(dir=directory, prefix=".edit.")
    done = 0
    while done < size:
        done += os.copy_file_range(fd, out, size - done, done, done)
    os.pwrite(out, table, offset)
    end = offset + len(table)
    if end < size:
        os.ftruncate(out, end)
    os.pwrite(out, struct.pack("<I", end & 0xFFFFFFFF), 12)
    os.fsync(out)
    os.rename(copy, name)
    folder = os.open(directory, os.O_RDONLY | os.O_DIRECTORY)
    os.fsync(folder)
    print("-New terrain type mask: " + types + "\n\nChanging file... done.")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
