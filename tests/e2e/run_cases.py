#!/usr/bin/env python3
"""End-to-end cases for the real varnosk binary.

Each case makes its templates with the project's generator (make_template) in
a fresh temporary directory, runs the binary there with relative file names,
and compares the exact console output, the line on the error stream of
every run that fails (and that there is none after one that succeeds), the
exit status and every file's bytes afterwards. Output lines are compared with a CR before an LF ignored, since a
Windows console may end lines with CR LF. After every edit, a reader of the
game's template layout of its own (Layout) checks that all but the
dimension and size fields and the land type table is as it was: the other
header bytes, the images, the icon map and the transparency flags. The
layout cases also show that the generator's templates read as the game
lays them out, before and after edits. The header checks, the edit
decisions and the texts the tool prints come from the data files in
tests/data (test_data.py reads them), which the C++ tests read too.

  run_cases.py --binary PATH --make-template PATH [--emulator CMD]
               [--skip-lock] [--sample examples/hill01.tem]
               [--palette examples/sample.pal] --expect-version VERSION
               [-k TEXT] [--list]

--emulator runs both executables through a command such as
/usr/lib/wine/wine64 (for a cross build). The cases where another program
holds a file open run `make_template --hold NAME` beside the binary (through
the emulator too), which opens the file exactly as the tool does: so the
binary meets a lock on POSIX and a handle without sharing on Windows.
--skip-lock leaves those cases out. --palette checks that make_template
--palette still makes the shipped palette. --sample checks that make_template still
makes the shipped sample template byte for byte, and that the sample reads
in the game's layout. Only the Python standard library is used.
"""

import argparse
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import test_data

BANNER = test_data.text("banner")
HINT = test_data.text("closing hint")
MISMATCH = test_data.text("mismatch")
SOURCE_TOO_LONG = test_data.text("source too long")
CONVERTING = test_data.text("converting")
ILLEGAL_TEXT = test_data.text("illegal text")
ILLEGAL_DEFAULT = test_data.text("illegal default")

# The version that --version must print (--expect-version).
VERSION = None

CODES = {"X": 0, "C": 3, "B": 6, "I": 8, "R": 9, "W": 10, "V": 11, "H": 14}


def types(codes):
    return bytes(CODES[c] for c in codes)


IMAGE_SIZE = 24 * 24    # one palette index per pixel
EMPTY_CELL = 0xFF       # in the icon map: a cell without image
RED_ALERT_MARK = 0x2C73  # bytes 26-27 of a Red Alert template


def field(data, position, size):
    return int.from_bytes(data[position:position + size], "little")


class Layout:
    """A template read as the game lays it out, from its header alone: the
    40-byte header, the images at [16], the icon map at [36] (one entry per
    icon, [4]), the transparency flags at [28] (one per image) and the land
    type table at [32], which ends the file. The images are counted from the
    space between their start and the icon map."""

    def __init__(self, data):
        self.data = data
        self.icons = field(data, 4, 2)
        self.width = field(data, 8, 2)
        self.height = field(data, 10, 2)
        self.images_at = field(data, 16, 4)
        self.flags_at = field(data, 28, 4)
        self.land_at = field(data, 32, 4)
        self.map_at = field(data, 36, 4)
        self.image_count = max(self.map_at - self.images_at, 0) // IMAGE_SIZE

    def icon_map(self):
        return self.data[self.map_at:self.map_at + self.icons]

    def kept_by_edits(self):
        """What an edit must leave as it was, by name: everything but the
        dimension (8, 10) and size (12) fields and the land types."""
        d = self.data
        return [("header bytes 0-7", d[0:8]), ("header bytes 16-39", d[16:40]),
                ("images", d[self.images_at:self.images_at + self.image_count * IMAGE_SIZE]),
                ("icon map", self.icon_map()),
                ("transparency flags", d[self.flags_at:self.flags_at + self.image_count])]

    def problems(self, land_types):
        """Where the file departs from the layout, with `land_types` entries
        in its land type table; empty for a file in the layout."""
        d = self.data
        if len(d) < 40:
            return ["%d bytes, shorter than the header" % len(d)]
        checks = [
            (field(d, 0, 2) == 24 and field(d, 2, 2) == 24, "cells are not 24x24 pixels"),
            (field(d, 6, 2) == 0, "bytes 6-7 are not 0"),
            (self.icons == self.width * self.height or (self.width, self.height) == (1, 1),
             "%d icons in a %dx%d template" % (self.icons, self.width, self.height)),
            (field(d, 12, 4) == len(d),
             "size field %d, file length %d" % (field(d, 12, 4), len(d))),
            (field(d, 20, 4) == 0, "[20] is not 0"),
            (field(d, 26, 2) == RED_ALERT_MARK, "bytes 26-27 are 0x%04X" % field(d, 26, 2)),
            (self.images_at == 40, "images at %d, not after the header" % self.images_at),
            ((self.map_at - self.images_at) % IMAGE_SIZE == 0 and self.map_at >= self.images_at,
             "icon map at %d, not after whole images" % self.map_at),
            (self.map_at + self.icons <= len(d), "the icon map runs past the end"),
            (self.flags_at == self.map_at + self.icons,
             "transparency flags at %d, not after the icon map" % self.flags_at),
            (self.land_at == self.flags_at + self.image_count,
             "land types at %d, not after %d transparency flags" %
             (self.land_at, self.image_count)),
            (len(d) - self.land_at == land_types,
             "%d bytes after the land types' start, not %d land types ending the file" %
             (len(d) - self.land_at, land_types)),
        ]
        found = [text for ok, text in checks if not ok]
        strays = sorted(set(e for e in self.icon_map()
                            if e != EMPTY_CELL and e >= self.image_count))
        if strays:
            found.append("icon map entries %s name none of %d images" % (strays, self.image_count))
        return found


def report(editing, cells, width, height, multiple, mask):
    return test_data.text("edit report" if editing else "report", cells=cells, width=width,
                          height=height, multiple="Yes" if multiple else "No", mask=mask)


def edit_info(extra, mask):
    return test_data.text("edit info", extra=extra, mask=mask)


class Template:
    """make_template arguments: size, codes ("-" for none) and options."""

    def __init__(self, size, codes, *options):
        self.args = [size, codes or "-"] + [str(o) for o in options]

    def key(self):
        return "\0".join(self.args)


DIRECTORY = object()


class Edited:
    """The file after an edit: `table` at the offset, the file cut after it,
    new dimensions where given, and the true size in the size field."""

    def __init__(self, table, dims=None):
        self.table = table
        self.dims = dims

    def apply(self, original):
        data = bytearray(original)
        if self.dims:
            data[8:10] = self.dims[0].to_bytes(2, "little")
            data[10:12] = self.dims[1].to_bytes(2, "little")
        offset = int.from_bytes(original[32:36], "little")
        end = offset + len(self.table)
        if len(data) < end:
            data.extend(bytes(end - len(data)))
        data[offset:end] = self.table
        del data[end:]
        data[12:16] = len(data).to_bytes(4, "little")
        return bytes(data)


def cause(name, text):
    """The line on the error stream of a run that fails for the file of
    this name (a plain one, which needs no escapes in its quotes)."""
    return 'varnosk: "%s": %s\n' % (name, text)


def run_cause(text):
    """The same for a failure that no file is at fault for."""
    return "varnosk: %s\n" % text


class Case:
    def __init__(self, name, files, args, out, status, after=None, held=None, needs=None,
                 err=None, err_prefix=False):
        self.name = name
        self.files = files          # name -> Template or DIRECTORY
        self.args = args            # after argument 0
        self.out = out              # after the banner
        self.status = status
        self.after = after or {}    # name -> Edited; the others stay as they were
        self.held = held            # a file that another program holds open during the run
        self.needs = needs          # "hold": may be skipped; "read-only": files made read-only
        # The error stream: nothing after a run that succeeds; after one
        # that fails, its lines (which must be given), or with err_prefix
        # their start, where the system's words may differ.
        self.err = err if err is not None or status != 0 else None
        if status == 0 and err is None:
            self.err = ""
        self.err_prefix = err_prefix


def header_checks():
    """Each row of tests/data/header_refusals.txt: a refused template as the
    target of a report and of an edit and as a source, each with its one
    line; an accepted one as the target of a report."""
    good = Template("3x2", "CCIIHX")
    cases = []
    for row in test_data.read("header_refusals.txt"):
        template = Template(*row.words("template"))
        if "accepted" in row.fields:
            cases.append(PendingReport("accepted: " + row.name, {"t.tem": template}, ["t.tem"],
                                       row.fields["accepted"], "", 0, None, editing=False))
            continue
        message = test_data.text(row.fields["refused"])
        why = row.fields["cause"]
        cases.append(Case("target: " + row.name, {"t.tem": template}, ["t.tem"],
                          "Error: " + message, 1, err=cause("t.tem", why)))
        cases.append(Case("target in an edit: " + row.name, {"t.tem": template},
                          ["t.tem", "-t", "CCCC"], "Error: " + message, 1,
                          err=cause("t.tem", why)))
        cases.append(Case("source: " + row.name, {"t.tem": good, "s.tem": template},
                          ["t.tem", "-f", "s.tem"], "Input file error: " + message, 1,
                          err=cause("s.tem", why)))
    return cases


def reports():
    six = Template("3x2", "CCIIHX")
    return [
        Case("report: information only", {"t.tem": six}, ["t.tem"],
             "File info:\n---------\nNumber of cells:    6\nTileset dimensions: 3x2\n"
             "Is 1x1-multiple:    No\nTerrain type mask:  CCIIHX\n", 0),
        Case("report: edit-run heading", {"t.tem": six}, ["t.tem", "-t", "CCIIHX"],
             "Output file info:\n----------------\nNumber of cells:    6\n"
             "Tileset dimensions: 3x2\nIs 1x1-multiple:    No\nTerrain type mask:  CCIIHX\n\n" +
             edit_info("", "CCIIHX"), 0, after={"t.tem": Edited(types("CCIIHX"))}),
        Case("report: 1x1-multiple", {"t.tem": Template("1x1", "WCCCC")}, ["t.tem"],
             report(False, 5, 1, 1, True, "W"), 0),
        Case("report: 1x1 with 1 cell", {"t.tem": Template("1x1", "B")}, ["t.tem"],
             report(False, 1, 1, 1, False, "B"), 0),
        Case("report: 1x1 with 0 cells", {"t.tem": Template("1x1", "B", "--cells", 0)},
             ["t.tem"], report(False, 0, 1, 1, False, ""), 0),
        Case("report: 0x2 with 0 cells", {"t.tem": Template("0x2", "", "--append", "03")},
             ["t.tem"], "File info:\n---------\nNumber of cells:    0\nTileset dimensions: 0x2\n"
             "Is 1x1-multiple:    No\nTerrain type mask:  \n", 0),
        Case("report: table running past the end",
             {"t.tem": Template("3x2", "RWVHCC", "--truncate", "table+2")}, ["t.tem"],
             report(False, 6, 3, 2, False, "RW"), 0),
        Case("report: bytes without a letter", {"t.tem": Template("3x1", "-", "--types", "03080c")},
             ["t.tem"], report(False, 3, 3, 1, False, "CI?"), 0),
    ]


def type_sources():
    good = Template("2x2", "HHHH")
    mode5 = Template("3x2", "CCCCCC", "--truncate", 40)
    return [
        Case("-t without text", {"t.tem": good}, ["t.tem", "-t"],
             "Error: no terrain types given\n" + HINT, 1,
             err=run_cause("no terrain types given")),
        Case("-t with bad letters", {"t.tem": good}, ["t.tem", "-t", "CQQC"],
             ILLEGAL_TEXT + HINT, 1, err=run_cause('illegal code "Q" in the terrain types')),
        Case("-1x w", {"t.tem": good}, ["t.tem", "-1x", "w"], ILLEGAL_TEXT + HINT, 1,
             err=run_cause('illegal hex digit "w" in the terrain types')),
        Case("-1 5", {"t.tem": good}, ["t.tem", "-1", "5"], ILLEGAL_TEXT + HINT, 1,
             err=run_cause('illegal code "5" in the terrain types')),
        Case("-f without name", {"t.tem": good}, ["t.tem", "-f"],
             "Error: no terrain input filename given\nError: terrain input file does not exist\n" +
             HINT, 1, err=run_cause("no terrain input file name given")),
        Case("-f missing file", {"t.tem": good}, ["t.tem", "-f", "none.tem"],
             "Error: terrain input file does not exist\n" + HINT, 1,
             err=cause("none.tem", "No such file or directory")),
        Case("-f directory", {"t.tem": good, "d.tem": DIRECTORY}, ["t.tem", "-f", "d.tem"],
             "Error: terrain input file does not exist\n" + HINT, 1,
             err=cause("d.tem", "a folder, not a file")),
        Case("information only with -d Q", {"t.tem": good}, ["t.tem", "-d", "Q"],
             ILLEGAL_DEFAULT + HINT, 1, err=run_cause('illegal default terrain type "Q"')),
        Case("-d 8 in an edit", {"t.tem": good}, ["t.tem", "-t!", "C", "-d", "8"],
             ILLEGAL_DEFAULT + HINT, 1, err=run_cause('illegal default terrain type "8"')),
        Case("bad text and bad default", {"t.tem": good}, ["t.tem", "-t", "CQ", "-d", "Q"],
             ILLEGAL_TEXT + ILLEGAL_DEFAULT + HINT, 1,
             err=run_cause('illegal code "Q" in the terrain types') +
             run_cause('illegal default terrain type "Q"')),
        Case("refused source and bad default", {"t.tem": good, "s.tem": mode5},
             ["t.tem", "-f", "s.tem", "-d", "Q"],
             "Input file error: " + test_data.text("too short") + ILLEGAL_DEFAULT + HINT, 1,
             err=cause("s.tem", "too short for a template (41 bytes at least)") +
             run_cause('illegal default terrain type "Q"')),
        Case("source of 257 entries", {"t.tem": good, "s.tem": Template("1x1", "C" * 257)},
             ["t.tem", "-f", "s.tem"], SOURCE_TOO_LONG, 1,
             err=cause("s.tem", "257 terrain types, more than 256")),
        Case("source declaring 4000000000 entries",
             {"t.tem": good, "s.tem": Template("1x1", "CC", "--cells", 4000000000)},
             ["t.tem", "-f", "s.tem"], SOURCE_TOO_LONG, 1,
             err=cause("s.tem", "4000000000 terrain types, more than 256")),
        Case("illegal option", {"t.tem": good}, ["t.tem", "-t", "CCCC", "-Q!"],
             "Error: Illegal parameter 'q'\n" + HINT, 1, err=run_cause('illegal option "-Q!"')),
        Case("missing target", {}, ["none.tem", "-t", "CCCC"],
             "Error: Input file none.tem not found!\n" + HINT, 1,
             err=cause("none.tem", "No such file or directory")),
        Case("over-long argument", {"t.tem": good}, ["t.tem", "-t", "C" * 256],
             "Error: argument 3 is longer than 255 characters!\n" + HINT, 1,
             err=run_cause("argument 3 is longer than 255 characters")),
        Case("source ending 3 bytes into its table, padded",
             {"t.tem": Template("4x3", "CCCCCCCCCCCC"),
              "s.tem": Template("4x3", "HIIIHIHHIIHC", "--truncate", "table+3")},
             ["t.tem", "-f!", "s.tem", "-d", "b"],
             report(True, 12, 4, 3, False, "CCCCCCCCCCCC") + edit_info("", "HIIBBBBBBBBB"), 0,
             after={"t.tem": Edited(types("HIIBBBBBBBBB"))}),
        Case("source ending 3 bytes into its table",
             {"t.tem": Template("4x3", "CCCCCCCCCCCC"),
              "s.tem": Template("4x3", "HIIIHIHHIIHC", "--truncate", "table+3")},
             ["t.tem", "-f", "s.tem"], report(True, 12, 4, 3, False, "CCCCCCCCCCCC") + MISMATCH,
             1, err=cause("t.tem", '3 terrain types from "s.tem" for 12 cells')),
        Case("hex text equals letters", {"t.tem": Template("4x3", "CCCCCCCCCCCC")},
             ["t.tem", "-tx", "e888e8ee88e3"],
             report(True, 12, 4, 3, False, "CCCCCCCCCCCC") + edit_info("", "HIIIHIHHIIHC"), 0,
             after={"t.tem": Edited(types("HIIIHIHHIIHC"))}),
    ]


def edit_decisions():
    """Each row of tests/data/edit_decisions.txt."""
    cases = []
    for row in test_data.read("edit_decisions.txt"):
        files = {"t.tem": Template(*row.words("target"))}
        if "source" in row.fields:
            files["s.tem"] = Template(*row.words("source"))
        status = 0
        dims = None
        err = None
        if "refused" in row.fields:
            tail = test_data.text(row.fields["refused"])
            status = 1
            err = cause("t.tem", row.fields["cause"].replace("{source}", '"s.tem"'))
        elif "edit" in row.fields:
            mask = row.fields["edit"]
            tail = edit_info("", mask)
        elif "convert" in row.fields:
            mask = row.fields["convert"]
            tail = edit_info(CONVERTING, mask)
            dims = (1, 1)
        else:
            shape, mask = row.words("import")
            tail = edit_info(test_data.text("importing", dimensions=shape), mask)
            dims = tuple(int(n) for n in shape.split("x"))
        after = None if status else {"t.tem": Edited(types(mask), dims)}
        cases.append(PendingReport("edit: " + row.name, files, ["t.tem"] + row.words("run"),
                                   row.fields["report"], tail, status, after, err=err))
    return cases


class PendingReport(Case):
    """A case whose report is read off the generated target's header: the
    report of an edit run unless `editing` is false."""

    def __init__(self, name, files, args, mask, tail, status, after, editing=True, err=None):
        super().__init__(name, files, args, None, status, after, err=err)
        self.mask = mask
        self.tail = tail
        self.editing = editing

    def expected_output(self, original):
        cells = int.from_bytes(original[4:8], "little")
        width = int.from_bytes(original[8:10], "little")
        height = int.from_bytes(original[10:12], "little")
        multiple = width == 1 and height == 1 and cells > 1
        return report(self.editing, cells, width, height, multiple, self.mask) + self.tail


# examples/hill01.tem, the shipped 4x3 sample. "the sample's edit" is its
# twelve-letter edit, -t HIIIHIHHIIHC, which writes the letters it holds.
SAMPLE = Template("4x3", "HIIIHIHHIIHC")
SAMPLE_ICON_MAP = bytes(range(12))


class LayoutCase(PendingReport):
    """An edit of templates in the game's layout: before the run each reads
    in that layout with its icon map and one land type per icon, and after
    it the target still reads, now with the new table's land types."""

    def __init__(self, name, files, args, mask, tail, table, dims, icon_map):
        super().__init__("layout: " + name, files, args, mask, tail, 0,
                         {"t.tem": Edited(table, dims)})
        self.icon_map = icon_map


# The generator's templates in the game's layout: the sample, a 1x1
# template with five images, a plain 2x2 and a 3x2 whose fifth cell is
# empty. Each with its codes, other codes of the same length for edits, and
# its icon map.
LAYOUT_TEMPLATES = [
    ("4x3 sample", "4x3", "HIIIHIHHIIHC", "RRWWVVBBCCII", (), SAMPLE_ICON_MAP),
    ("1x1 with five images", "1x1", "WCCCC", "BRVWC", (), bytes(range(5))),
    ("2x2", "2x2", "HHHH", "CCII", (), bytes(range(4))),
    ("3x2 with an empty cell", "3x2", "CCIIHX", "RRWWVV", ("--empty", 4),
     bytes([0, 1, 2, 3, EMPTY_CELL, 4])),
]


def layout_cases():
    """-t, -tx! with -d, -1 and -f on each of them."""
    cases = []
    for label, size, codes, other, shape, icon_map in LAYOUT_TEMPLATES:
        target = Template(size, codes, *shape)
        multiple = size == "1x1" and len(codes) > 1
        # A 1x1 template with multiple entries is one cell to -t.
        cells = 1 if multiple else len(codes)
        padded = ("HI" + "W" * len(codes))[:cells]
        rows = [
            ("-t", {}, ["-t", other], edit_info("", other[:cells]), other[:cells], None),
            ("-tx! with -d", {}, ["-tx!", "e8", "-d", "W"], edit_info("", padded), padded, None),
            ("-1", {}, ["-1", "V"], edit_info(CONVERTING, "V"), "V", (1, 1)),
            ("-f", {"s.tem": Template(size, other, *shape)}, ["-f", "s.tem"],
             edit_info(CONVERTING if multiple else "", other), other, None),
        ]
        for edit, sources, args, tail, table, dims in rows:
            files = dict({"t.tem": target}, **sources)
            cases.append(LayoutCase("%s, %s" % (label, edit), files, ["t.tem"] + args,
                                    codes[:cells], tail, types(table), dims, icon_map))
    return cases


def special_cases():
    six = Template("3x2", "CCIIHX", "--size-field", 1, "--append", "aabb")
    return [
        Case("the sample's edit", {"hill01.tem": SAMPLE}, ["hill01.tem", "-t", "HIIIHIHHIIHC"],
             report(True, 12, 4, 3, False, "HIIIHIHHIIHC") + edit_info("", "HIIIHIHHIIHC"), 0,
             after={"hill01.tem": Edited(types("HIIIHIHHIIHC"))}),
        Case("same file as source and target", {"t.tem": six}, ["t.tem", "-f", "t.tem"],
             report(True, 6, 3, 2, False, "CCIIHX") + edit_info("", "CCIIHX"), 0,
             after={"t.tem": Edited(types("CCIIHX"))}),
        # The cause in the system's words may differ between systems.
        Case("target held by another program, information only", {"t.tem": six}, ["t.tem"],
             'Error opening "t.tem".\n', 1, held="t.tem", needs="hold",
             err='varnosk: "t.tem": ', err_prefix=True),
        Case("target held by another program, edit", {"t.tem": six},
             ["t.tem", "-t", "CCCCCC"], 'Error opening "t.tem".\n', 1, held="t.tem",
             needs="hold", err='varnosk: "t.tem": ', err_prefix=True),
        Case("source held by another program",
             {"t.tem": six, "s.tem": Template("3x2", "RRRRRR")}, ["t.tem", "-f", "s.tem"],
             'Error opening "s.tem".\n', 1, held="s.tem", needs="hold",
             err='varnosk: "s.tem": ', err_prefix=True),
        # Read-only for every user, the superuser too.
        Case("read-only target", {"t.tem": six}, ["t.tem"], 'Error opening "t.tem".\n', 1,
             needs="read-only", err=cause("t.tem", "read-only (no write permission for anyone)")),
        Case("read-only target of an edit", {"t.tem": six}, ["t.tem", "-t", "CCCCCC"],
             'Error opening "t.tem".\n', 1, needs="read-only",
             err=cause("t.tem", "read-only (no write permission for anyone)")),
        Case("--version", {}, ["--version"], None, 0),
        Case("--help", {}, ["--help"], None, 0),
    ]


def all_cases():
    return (header_checks() + reports() + type_sources() +
            edit_decisions() + layout_cases() + special_cases())


class HoldError(Exception):
    pass


class Holder:
    """`make_template --hold NAME` run in a directory: another program that
    holds the file open, as the tool itself would, until release()."""

    TIMEOUT = 120

    def __init__(self, command, directory):
        self.errors = tempfile.TemporaryFile()
        self.process = subprocess.Popen(command, cwd=directory, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=self.errors)
        line = self._first_line()
        # A Windows program's text output ends its lines with CR LF.
        if line.rstrip(b"\r\n") != b"held":
            status = self.release()
            raise HoldError("%s printed %r and ended with status %d: %s" %
                            (" ".join(command), line, status, self.error_text))

    def _first_line(self):
        """The holder's first line, or b"" when it ends or times out first.
        Read on a thread: an emulator's server process may keep the pipe
        open after the holder has ended, so a plain read could wait on."""
        got = []
        self.reader = threading.Thread(
            target=lambda: got.append(self.process.stdout.readline()), daemon=True)
        self.reader.start()
        deadline = time.monotonic() + self.TIMEOUT
        while self.reader.is_alive() and time.monotonic() < deadline:
            self.reader.join(0.05)
            if self.process.poll() is not None:
                self.reader.join(1)
                break
        return got[0] if got else b""

    def release(self):
        """Ends the hold by closing the holder's input; returns its exit status."""
        try:
            self.process.stdin.close()
            status = self.process.wait(timeout=self.TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            status = self.process.wait()
        # A read still waiting holds the pipe's lock; that pipe goes with
        # the script.
        if not self.reader.is_alive():
            self.process.stdout.close()
        self.errors.seek(0)
        self.error_text = self.errors.read().decode("latin-1").strip()
        self.errors.close()
        return status


class Runner:
    def __init__(self, options):
        self.emulator = shlex.split(options.emulator) if options.emulator else []
        self.binary = os.path.abspath(options.binary)
        self.make_template = os.path.abspath(options.make_template)
        self.cache = tempfile.mkdtemp(prefix="varnosk-e2e-templates-")
        self.made = {}

    def close(self):
        shutil.rmtree(self.cache, ignore_errors=True)

    def execute(self, command, directory):
        """Runs the command (through the emulator) in the directory with no
        input; returns its exit status, output and error output. The output
        goes to files rather than pipes: an emulator may leave a server
        process behind that holds a pipe open long after the run ended."""
        status, output, errors = self.execute_once(command, directory)
        if self.emulator and status == 1 and not output and not errors:
            # Now and then the emulator starts a process that exits 1 at once
            # and says nothing; neither program ever fails without a line, so
            # exactly that is tried once more. A second time it counts.
            status, output, errors = self.execute_once(command, directory)
        return status, output, errors

    def execute_once(self, command, directory):
        with tempfile.TemporaryFile() as output, tempfile.TemporaryFile() as errors:
            status = subprocess.call(self.emulator + command, cwd=directory,
                                     stdin=subprocess.DEVNULL, stdout=output, stderr=errors,
                                     timeout=120)
            output.seek(0)
            errors.seek(0)
            return status, output.read(), errors.read()

    def template_bytes(self, template):
        """Makes each distinct template once; the emulator is slow to start."""
        key = template.key()
        if key not in self.made:
            name = "m%d.tem" % len(self.made)
            command = [self.make_template, name] + template.args
            status, _, errors = self.execute(command, self.cache)
            if status != 0 and self.emulator:
                # Under a heavily loaded emulator a process now and then
                # fails to start at all, with nothing said; once more.
                status, _, errors = self.execute(command, self.cache)
            if status != 0:
                raise RuntimeError("make_template %s failed with status %d: %s" %
                                   (" ".join(template.args), status, errors.decode("latin-1")))
            with open(os.path.join(self.cache, name), "rb") as made:
                self.made[key] = made.read()
        return self.made[key]

    def palette_bytes(self):
        """The palette that make_template makes for its images."""
        status, _, errors = self.execute([self.make_template, "--palette", "sample.pal"],
                                         self.cache)
        if status != 0:
            raise RuntimeError("make_template --palette failed: %s" % errors.decode("latin-1"))
        with open(os.path.join(self.cache, "sample.pal"), "rb") as made:
            return made.read()

    def run(self, case):
        """Returns a list of problems; empty when the case passed."""
        work = tempfile.mkdtemp(prefix="varnosk-e2e-")
        try:
            originals = {}
            for name, template in case.files.items():
                path = os.path.join(work, name)
                if template is DIRECTORY:
                    os.mkdir(path)
                    continue
                originals[name] = self.template_bytes(template)
                with open(path, "wb") as out:
                    out.write(originals[name])
            if case.needs == "read-only":
                for name in originals:
                    os.chmod(os.path.join(work, name), 0o444)

            problems = []
            if isinstance(case, LayoutCase):
                for name, original in sorted(originals.items()):
                    problems += layout_problems(name, original, case.icon_map)
            holder = None
            if case.held:
                try:
                    holder = Holder(self.emulator + [self.make_template, "--hold", case.held],
                                    work)
                except HoldError as error:
                    return ["could not hold %s: %s" % (case.held, error)]
            try:
                status, output, errors = self.execute([self.binary] + case.args, work)
            finally:
                if holder and holder.release() != 0:
                    problems.append("the holder of %s failed: %s" %
                                    (case.held, holder.error_text))

            expected = case.out
            if isinstance(case, PendingReport):
                expected = case.expected_output(originals["t.tem"])
            if case.args[:1] == ["--version"]:
                expected = "varnosk %s\n" % VERSION
            elif case.args[:1] == ["--help"]:
                expected = test_data.text("help") + test_data.text("long help")
            else:
                expected = BANNER + expected
            got = output.decode("latin-1").replace("\r\n", "\n")
            if got.split("\n") != expected.split("\n"):
                problems.append("output differs:\n" + describe_lines(expected, got))
            got_errors = errors.decode("latin-1").replace("\r\n", "\n")
            if case.err is None:
                problems.append("a failing case without its error line: %r" % got_errors)
            elif (not got_errors.startswith(case.err) or got_errors.count("\n") != 1
                  if case.err_prefix else got_errors != case.err):
                problems.append("error stream differs:\n" + describe_lines(case.err, got_errors))
            if status != case.status:
                problems.append("exit status %d, expected %d" % (status, case.status))
            for name, original in originals.items():
                want = case.after[name].apply(original) if name in case.after else original
                with open(os.path.join(work, name), "rb") as result:
                    have = result.read()
                if have != want:
                    problems.append("%s differs: %s" % (name, describe_bytes(want, have)))
                if name in case.after:
                    problems += changed_by_edit(name, original, have)
                if name in case.after and isinstance(case, LayoutCase):
                    problems += layout_problems(name + " after the edit", have, case.icon_map,
                                                len(case.after[name].table))
            left = sorted(os.listdir(work))
            if left != sorted(case.files):
                problems.append("files left in the directory: %s" % left)
            return problems
        finally:
            for root, dirs, files in os.walk(work):
                for name in files:
                    os.chmod(os.path.join(root, name), 0o644)
            shutil.rmtree(work, ignore_errors=True)


def layout_problems(name, data, icon_map, land_types=None):
    """How `data` departs from the game's layout with this icon map and, by
    default, one land type per icon."""
    layout = Layout(data)
    found = layout.problems(layout.icons if land_types is None else land_types)
    if layout.icon_map() != icon_map:
        found.append("icon map %s, expected %s" % (layout.icon_map().hex(), icon_map.hex()))
    return ["%s: %s" % (name, problem) for problem in found]


def changed_by_edit(name, before, after):
    """The parts of the file that an edit changed but must keep."""
    kept = zip(Layout(before).kept_by_edits(), Layout(after).kept_by_edits())
    return ["%s: the edit changed its %s" % (name, part)
            for (part, old), (_, new) in kept if old != new]


def describe_lines(expected, got):
    want = expected.split("\n")
    have = got.split("\n")
    lines = []
    for i in range(max(len(want), len(have))):
        a = want[i] if i < len(want) else "<none>"
        b = have[i] if i < len(have) else "<none>"
        mark = "  " if a == b else "! "
        lines.append("%sexpected %r\n%s     got %r" % (mark, a, mark, b) if a != b
                     else "  %r" % a)
    return "\n".join(lines)


def describe_bytes(want, have):
    if len(want) != len(have):
        return "size %d, expected %d" % (len(have), len(want))
    first = next(i for i in range(len(want)) if want[i] != have[i])
    return "first difference at byte %d: %d, expected %d" % (first, have[first], want[first])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--binary", required=True, help="the varnosk executable")
    parser.add_argument("--make-template", required=True, help="the make_template generator")
    parser.add_argument("--emulator", default="", help="command that runs both executables")
    parser.add_argument("--skip-lock", action="store_true",
                        help="leave out the cases where another program holds a file")
    parser.add_argument("--sample", default="",
                        help="the shipped sample, which make_template must reproduce")
    parser.add_argument("--palette", default="",
                        help="the shipped palette, which make_template --palette must reproduce")
    parser.add_argument("--expect-version", required=True,
                        help="the project's version, which --version must print")
    parser.add_argument("-k", dest="filter", default="", help="only cases whose name holds TEXT")
    parser.add_argument("--list", action="store_true", help="list the cases and stop")
    options = parser.parse_args()
    global VERSION
    VERSION = options.expect_version

    cases = [c for c in all_cases() if options.filter in c.name]
    if options.list:
        for case in cases:
            print(case.name)
        return 0

    runner = Runner(options)
    failed = 0
    skipped = 0
    try:
        for case in cases:
            reason = None
            if case.needs == "hold" and options.skip_lock:
                reason = "--skip-lock"
            if reason:
                skipped += 1
                print("SKIP  %s (%s)" % (case.name, reason))
                continue
            problems = runner.run(case)
            if problems:
                failed += 1
                print("FAIL  %s" % case.name)
                for problem in problems:
                    print("      " + problem.replace("\n", "\n      "))
            else:
                print("ok    %s" % case.name)
        if options.sample:
            with open(options.sample, "rb") as sample:
                shipped = sample.read()
            if runner.template_bytes(SAMPLE) == shipped:
                print("ok    the sample is what make_template makes")
            else:
                failed += 1
                print("FAIL  the sample is not what make_template %s makes" %
                      " ".join(SAMPLE.args))
            problems = layout_problems(options.sample, shipped, SAMPLE_ICON_MAP)
            if problems:
                failed += 1
                print("FAIL  the sample does not read in the game's layout")
                for problem in problems:
                    print("      " + problem)
            else:
                print("ok    the sample reads in the game's layout")
        if options.palette:
            with open(options.palette, "rb") as palette:
                if runner.palette_bytes() == palette.read():
                    print("ok    the sample palette is what make_template --palette makes")
                else:
                    failed += 1
                    print("FAIL  the sample palette is not what make_template --palette makes")
    finally:
        runner.close()
    print("%d cases, %d failed, %d skipped" % (len(cases), failed, skipped))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
