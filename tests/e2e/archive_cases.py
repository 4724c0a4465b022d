#!/usr/bin/env python3
"""The real varnosk binary editing a template inside a MIX archive.

The table: on each file system (the temporary folder's own, tmpfs, and ext4,
btrfs and XFS on loop images), each kind of archive (Tiberian Dawn; Red
Alert with a checksum and an encrypted index; MAIN.MIX::SNOW.MIX with a
checksum at both levels) and each edit (the same size with -t, a new size
with -t! and more types). Each row checks that the whole archive afterwards
is byte for byte what make_mix makes, with the same arguments, of the
template edited loose by the same binary with the same options; that the
run prints what the loose run prints, exits 0, and leaves no other file in
the archive's folder.

Then the hostile cases of an archive, as hostile_test.py has them for a
loose template: a signal at each step of the edit, a full disk, another
program holding the archive open or opening it during the edit, a read-only
archive, a symbolic link to it, another program that appends to it or
saves over it by a rename during the read pass or right after the put, a
second run on another entry at once, and a run killed with the new archive
named. Each leaves the archive either as it was or as the edit made it,
says which, and loses nothing another program wrote.

  archive_cases.py --binary PATH --make-template PATH --make-mix PATH
                   [--portable] [--list] [--case NAME] [-k TEXT]

The cases that mount a file system run in a mount namespace of their own
(`unshare -m`, as the superuser); where the machine cannot, they are
reported as skipped (exit status 77 where every case was).
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostile_test as h  # noqa: E402 (beside this file: its checks and helpers)
from hostile_test import Failed, Skip, check, check_equal  # noqa: E402

CODES = "HIIIHIHHIIHC"
NEW = "WWWWCCCCHHHH"
# One edit that keeps the entry's size, one that makes it longer.
EDITS = [("the same size", ["-t", NEW]), ("a new size", ["-t!", NEW + "CBRW"])]


class Env(h.Env):
    """The hostile cases' folder, with the archive generator, the inputs in
    "in", and the runs in a folder of their own ("a" unless told)."""

    def __init__(self, binary, make_template, make_mix, directory):
        super().__init__(binary, make_template, directory)
        self.make_mix = make_mix
        os.mkdir(self.path("in"))

    def files(self, folder="a"):
        return sorted(os.listdir(self.path(folder)))

    def run(self, arguments, folder="a", prefix=(), **options):
        process = subprocess.run([*prefix, self.binary, *arguments], cwd=self.path(folder),
                                 stdin=subprocess.DEVNULL, capture_output=True, **options)
        return (process.returncode, process.stdout.decode("latin-1"),
                process.stderr.decode("latin-1"))

    def popen(self, arguments, prefix, folder="a"):
        return subprocess.Popen([*prefix, self.binary, *arguments], cwd=self.path(folder),
                                env=h.traced_environment(), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)


# --- the archives ------------------------------------------------------------

# name, the archive's file name, the entry's name in it
KINDS = [
    ("Tiberian Dawn", "TEMPERAT.MIX", "TEMPERAT.MIX::HILL01.TEM"),
    ("Red Alert, checksum, encrypted index", "TEMPERAT.MIX", "TEMPERAT.MIX::HILL01.TEM"),
    ("MAIN.MIX::SNOW.MIX, a checksum at both levels", "MAIN.MIX", "MAIN.MIX::SNOW.MIX::HILL01.SNO"),
]


def inputs(env):
    """The other files of every archive, in env's folder "in": a 1x1
    template, a palette, and some other bytes."""
    subprocess.run([env.make_template, env.path("in/clear.tem"), "1x1", "CCCC"], check=True)
    env.write("in/p.pal", bytes(i % 64 for i in range(768)))
    env.write("in/other.bin", bytes(range(256)) * 13)


def make_archive(env, kind, template, out):
    """Makes the archive of the kind at `out` with the template `template` as
    its HILL01 entry, between two other entries, so that a new size moves
    the entries after it."""
    mix = lambda path, *arguments: subprocess.run([env.make_mix, path, *arguments], check=True)
    clear, palette, other = env.path("in/clear.tem"), env.path("in/p.pal"), env.path("in/other.bin")
    if kind == KINDS[0][0]:
        mix(out, "--td", "CLEAR1.TEM=" + clear, "HILL01.TEM=" + template, "TEMPERAT.PAL=" + palette)
    elif kind == KINDS[1][0]:
        mix(out, "--checksum", "--encrypted", "CLEAR1.TEM=" + clear, "HILL01.TEM=" + template,
            "TEMPERAT.PAL=" + palette)
    else:
        inner = env.path("in/SNOW.MIX")
        mix(inner, "--checksum", "CLEAR1.SNO=" + clear, "HILL01.SNO=" + template, "SNOW.PAL=" + palette)
        mix(out, "--checksum", "--names", "OTHER.BIN=" + other, "SNOW.MIX=" + inner,
            "LAST.BIN=" + other)
        os.remove(inner)
    with open(out, "rb") as f:
        return f.read()


class Row:
    """One archive and one edit: the archive as made, what the edit must
    make of it, and the loose run's exit status, output and errors."""

    def __init__(self, env, kind, edit, folder="a"):
        _, self.file, self.entry = next(k for k in KINDS if k[0] == kind)
        template = env.path("in/hill.tem")
        if not os.path.exists(template):
            subprocess.run([env.make_template, template, "4x3", CODES], check=True)
        if not os.path.exists(env.path("in/clear.tem")):
            inputs(env)
        os.makedirs(env.path("in/loose"), exist_ok=True)
        loose = env.path("in/loose/HILL01.TEM")
        shutil.copyfile(template, loose)
        self.loose = env.run(["HILL01.TEM", *edit], folder="in/loose")
        check_equal(self.loose[0], 0, "exit status of the loose edit")
        os.makedirs(env.path(folder), exist_ok=True)
        self.path = os.path.join(env.path(folder), self.file)
        self.original = make_archive(env, kind, template, self.path)
        # The generator makes the same bytes of the same plan, key block and
        # all, so the archive it makes of the edited template is the one to
        # expect.
        again = make_archive(env, kind, template, env.path("in/again.mix"))
        check(again == self.original, "make_mix made two archives of one plan")
        self.edited = make_archive(env, kind, loose, env.path("in/expected.mix"))
        check(self.edited != self.original, "the edit changes nothing")
        for name in ("in/again.mix", "in/expected.mix"):
            os.remove(env.path(name))
        self.arguments = [self.entry, *edit]

    def now(self):
        with open(self.path, "rb") as f:
            return f.read()

    def restore(self):
        with open(self.path, "wb") as f:
            f.write(self.original)

    def unfinished(self):
        """The loose run's output up to "Changing file...", where a run
        that ends there stops."""
        output = self.loose[1]
        check(output.endswith(" done.\n"), "the loose run's output ends %r" % output[-40:])
        return output[:-len(" done.\n")]


# --- the table ---------------------------------------------------------------

def mounted(env, file_system):
    """Mounts a file system of the kind at env's folder "a" (inside the mount
    namespace the case runs in); skips where it cannot."""
    os.makedirs(env.path("a"), exist_ok=True)
    if file_system == "tmpfs":
        command = ["mount", "-t", "tmpfs", "-o", "size=16m", "tmpfs", env.path("a")]
    else:
        tool, size = {"ext4": ("mkfs.ext4", "32M"), "btrfs": ("mkfs.btrfs", "300M"),
                      "XFS": ("mkfs.xfs", "320M")}[file_system]
        h.needs(tool)
        image = env.path("fs.img")
        subprocess.run(["truncate", "-s", size, image], check=True)
        made = subprocess.run([tool, "-q", *(["-F"] if tool == "mkfs.ext4" else []), image],
                              capture_output=True, text=True)
        if made.returncode != 0:
            raise Skip("cannot make %s here: %s" % (file_system, made.stderr.strip()))
        command = ["mount", "-o", "loop", image, env.path("a")]
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        raise Skip("cannot mount %s here: %s" % (file_system, result.stderr.strip()))
    # A fresh ext4 has its lost+found: the rows look at the archive's own
    # folder on it.
    os.mkdir(env.path("a/d"))
    return "a/d"


def table_case(file_system):
    def case(env):
        folder = "a" if file_system is None else mounted(env, file_system)
        failures = []
        for kind, _, _ in KINDS:
            for edit_name, edit in EDITS:
                row = Row(env, kind, edit, folder)
                status, output, error = env.run(row.arguments, folder=folder)
                what = "%s, %s" % (kind, edit_name)
                if (status, output, error) != row.loose:
                    failures.append("%s: run %r, the loose run %r" % (what, (status, output, error),
                                                                      row.loose))
                elif row.now() != row.edited:
                    failures.append("%s: the archive is not what make_mix makes of the loose "
                                    "edit" % what)
                elif os.listdir(env.path(folder)) != [row.file]:
                    failures.append("%s: files %r" % (what, os.listdir(env.path(folder))))
                os.remove(row.path)
        if file_system is not None:
            subprocess.run(["umount", env.path("a")], check=True)
        check(not failures, "\n  ".join(failures))
    return case


# --- signals -----------------------------------------------------------------

def calls_of_an_edit(env, row):
    """The calls of an edit of the row's archive, in order, as (call, line)
    pairs, from a run under strace; the archive is then made again."""
    log = env.path("in/calls.log")
    trace = "pread64,pwrite64,write,copy_file_range,fchmod,fsync,linkat,renameat,renameat2,unlinkat,openat"
    status, _, _ = env.run(row.arguments, prefix=["strace", "-qq", "-o", log, "-e", "trace=" + trace,
                                                  "-e", "signal=none"], env=h.traced_environment())
    check_equal(status, 0, "exit status of the counting run")
    with open(log) as f:
        calls = [(line.split("(", 1)[0], line) for line in f if "(" in line]
    os.remove(log)
    row.restore()
    return calls


def steps_of_an_edit(calls):
    """The steps at which a signal comes: (step, call, its number among its
    kind, whether the archive is then still the old one). Until the new file
    has a name of its own a signal ends the run at once; from then on it
    waits until the new file has the archive's name."""
    names = [c for c, _ in calls]
    changing = next(i for i, (c, line) in enumerate(calls)
                    if c == "write" and "Changing file..." in line)

    def first(call, after=0, before=len(calls)):
        return next((i for i in range(after, before) if names[i] == call), None)

    flush = first("fsync", changing)
    writes = [i for i in range(changing, flush) if names[i] == "pwrite64"]
    named = min(i for i in (first("linkat", changing),
                            next((i for i, (c, line) in enumerate(calls) if c == "openat" and
                                  ".varnosk" in line and "O_CREAT" in line), None))
                if i is not None)
    put = first("renameat2" if "renameat2" in names[flush:] else "renameat", named)
    drop = first("unlinkat", put)
    found = [
        ("the read pass", first("pread64", changing)),
        ("the copy", first("copy_file_range", changing)),
        ("the first write of the new file", writes[0] if writes else None),
        ("the read back of the new file", first("pread64", writes[-1]) if writes else None),
        ("the permissions", first("fchmod", changing)),
        ("the new file's flush", flush),
        ("the naming of the new file", named),
        ("the put", put),
        ("the folder's flush", first("fsync", put)),
        ("the drop of the old content", drop),
        ("the look after the drop", first("pread64", drop) if drop is not None else None),
    ]
    steps = []
    for step, index in found:
        if index is None:
            continue
        call = names[index]
        steps.append((step, call, names[:index + 1].count(call), index < named))
    return steps


# Signals that end a process by default; hostile_test.py sends every one
# to a loose template's edit, which takes the same way through the write.
SIGNALS = ["HUP", "INT", "TERM"]


def signal_case(edit):
    def case(env):
        h.needs("strace")
        row = Row(env, KINDS[2][0], edit)
        failures = []
        for step, call, when, old in steps_of_an_edit(calls_of_an_edit(env, row)):
            for name in SIGNALS:
                status, output, _ = env.run(
                    row.arguments, env=h.traced_environment(),
                    prefix=["strace", "-qq", "-o", "/dev/null", "-e", "trace=" + call, "-e",
                            "inject=%s:signal=%d:when=%d" % (call, h.signal_number(name), when)])
                what = "%s at %s (%s #%d)" % (name, step, call, when)
                if status != -h.signal_number(name):
                    failures.append("%s: status %d" % (what, status))
                elif row.now() != (row.original if old else row.edited):
                    failures.append("%s: not the %s archive" % (what, "old" if old else "new"))
                elif output != row.unfinished():
                    failures.append("%s: output %r" % (what, output[-80:]))
                if env.files() != [row.file]:
                    failures.append("%s: files %r" % (what, env.files()))
                for leftover in set(env.files()) - {row.file}:
                    os.remove(env.path("a/" + leftover))
                row.restore()
        check(not failures, "\n  ".join(failures))
    return case


# --- a full disk, read-only, held open, a link --------------------------------

def full_disk(env):
    """On a tmpfs too small for the new file beside the old, each edit is
    refused, says why, and leaves the archive as it was and nothing
    beside it."""
    os.makedirs(env.path("a"))
    result = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=400k", "tmpfs", env.path("a")],
                            capture_output=True, text=True)
    if result.returncode != 0:
        raise Skip("cannot mount a tmpfs here: " + result.stderr.strip())
    inputs(env)
    # The archive is most of the file system: the other bytes made big.
    env.write("in/other.bin", bytes(range(256)) * 480)
    failures = []
    for edit_name, edit in EDITS:
        row = Row(env, KINDS[2][0], edit)
        status, output, error = env.run(row.arguments)
        last = output.splitlines()[-1]
        if (status, output[:len(row.unfinished())]) != (1, row.unfinished()):
            failures.append("%s: %r" % (edit_name, (status, output)))
        elif not (last.startswith("Error: ") and last.endswith(": No space left on device")):
            failures.append("%s: last line %r" % (edit_name, last))
        elif not re.fullmatch(r'varnosk: "%s": [^\n]*: No space left on device\n'
                              % re.escape(row.entry), error):
            failures.append("%s: error stream %r" % (edit_name, error))
        elif row.now() != row.original:
            failures.append("%s: the archive changed" % edit_name)
        elif env.files() != [row.file]:
            failures.append("%s: files %r" % (edit_name, env.files()))
        os.remove(row.path)
    subprocess.run(["umount", env.path("a")], check=True)
    check(not failures, "\n  ".join(failures))


def read_only(env):
    """An archive that grants no write to anyone is refused, for a show of
    an entry as for an edit, as a read-only template is, for root too."""
    row = Row(env, KINDS[1][0], EDITS[0][1])
    os.chmod(row.path, 0o444)
    line = '"%s": read-only (no write permission for anyone)' % row.file
    for arguments in ([row.entry], row.arguments):
        status, output, error = env.run(arguments)
        check_equal((status, output, error), (1, h.BANNER + "Error: " + line + "\n",
                                              "varnosk: " + line + "\n"), "run of %r" % arguments)
    check(row.now() == row.original, "the archive changed")
    check_equal(env.files(), [row.file], "files")


def held_open(env):
    """Another program holds the archive open: for writing, every run of an
    entry is refused; for reading, an edit is refused and a show is not."""
    h.without_linux_calls("write leases")
    row = Row(env, KINDS[2][0], EDITS[0][1])
    line = '"%s": another program has it open for writing' % row.file
    with open(row.path, "r+b"):
        for arguments in ([row.entry], row.arguments):
            status, output, error = env.run(arguments)
            check_equal((status, output, error), (1, h.BANNER + "Error: " + line + "\n",
                                                  "varnosk: " + line + "\n"),
                        "run of %r, held for writing" % arguments)
    with open(row.path, "rb"):
        status, output, error = env.run(row.arguments)
        check_equal((status, output, error),
                    (1, h.BANNER + 'Error opening "%s".\n' % row.entry,
                     'varnosk: "%s": another program has it open\n' % row.entry),
                    "an edit, held for reading")
        status, output, error = env.run([row.entry])
        check_equal((status, error), (0, ""), "a show, held for reading")
        check(output.endswith("Terrain type mask:  %s\n" % CODES), "the show: %r" % output)
    check(row.now() == row.original, "the archive changed")
    check_equal(env.files(), [row.file], "files")


def through_a_link(env):
    """The archive named by a symbolic link in another folder: it is edited
    where it lies, and the link stays a link to it."""
    for edit_name, edit in EDITS:
        row = Row(env, KINDS[2][0], edit, folder="real")
        os.makedirs(env.path("a"), exist_ok=True)
        link = env.path("a/link.mix")
        os.symlink(os.path.join("..", "real", row.file), link)
        status, output, error = env.run(["link.mix" + row.entry[len(row.file):], *edit])
        check_equal((status, output, error), row.loose, "%s: the run" % edit_name)
        check(row.now() == row.edited, "%s: the archive is not edited" % edit_name)
        check(os.path.islink(link) and os.readlink(link) == os.path.join("..", "real", row.file),
              "%s: the link" % edit_name)
        check_equal((env.files("a"), env.files("real")), (["link.mix"], [row.file]),
                    "%s: files" % edit_name)
        os.remove(link)
        os.remove(row.path)


# --- other programs during the edit ------------------------------------------

SAVED = b"another program's save\n"


def _append(env, row):
    with open(row.path, "ab") as f:
        f.write(b"WRITER\n")


def _save_by_rename(env, row):
    env.write("a/save.tmp", SAVED)
    os.rename(env.path("a/save.tmp"), row.path)


# name, what it does, what it does to the archive's bytes
RIVALS = [("appends", _append, lambda data: data + b"WRITER\n"),
          ("saves by a rename", _save_by_rename, lambda data: SAVED)]


def _held(env, row, moment):
    """The strace options that hold the run a second and a half at the
    moment: the read pass (its first read after "Changing file...", counted
    in a first run) or right after the put, held on its way back."""
    if moment == "right after the put":
        # The swap, or where there is none the link of the new archive at
        # the name that the old one was moved away from.
        call = "linkat" if h.PORTABLE else "renameat2"
        return ["-e", "trace=" + call, "-e", "inject=%s:delay_exit=1500000:when=1" % call]
    calls = calls_of_an_edit(env, row)
    step = next(s for s in steps_of_an_edit(calls) if s[0] == "the read pass")
    return ["-e", "trace=pread64", "-e", "inject=pread64:delay_enter=1500000:when=%d" % step[2]]


def rival_case(rival):
    def case(env):
        """Another program changes the archive while the edit is held at a
        moment: the run is refused with the change in the archive, or done
        with the change in the edited archive; the change is never lost."""
        h.needs("strace")
        name, act, change = rival
        failures = []
        for moment in ("the read pass", "right after the put"):
            for edit_name, edit in EDITS:
                what = "%s, %s" % (moment, edit_name)
                row = Row(env, KINDS[2][0], edit)
                held = _held(env, row, moment)
                old = os.stat(row.path).st_ino
                process = env.popen(row.arguments, ["strace", "-f", "-qq", "-o", "/dev/null",
                                                    *held])
                h.wait_for(process, "Changing file...")
                if moment == "right after the put":
                    # The name leads to the new file once the put is made.
                    deadline = time.monotonic() + 10
                    while os.stat(row.path).st_ino == old and time.monotonic() < deadline:
                        time.sleep(0.01)
                    check(os.stat(row.path).st_ino != old, "%s: the put never came" % what)
                act(env, row)
                status, output, error = h.finish(process)
                try:
                    _rival_outcome(env, row, change, status, output, error)
                except Failed as failure:
                    failures.append("%s: %s" % (what, failure))
                for leftover in env.files():
                    os.remove(env.path("a/" + leftover))
        check(not failures, "\n  ".join(failures))
    return case


def _rival_outcome(env, row, change, status, output, error):
    data = row.now() if os.path.exists(row.path) else None
    kept = None
    if status == 0:
        check_equal((output, error), row.loose[1:], "output and errors")
        check(data == change(row.edited), "the other program's change is lost")
    else:
        check_equal(status, 1, "exit status")
        last = output.splitlines()[-1]
        check("meanwhile" in last, "refused for another cause: %r" % output[-300:])
        check(output.startswith(row.unfinished()), "output: %r" % output)
        ours = re.search(r'the old content is at "([^"]*)"', last)
        theirs = re.search(r'and "([^"]*)" is not the old content but another program', last)
        if theirs:
            # Another program's save at the hidden name after the put: the
            # edit stands, and the save stays where it is.
            kept = os.path.basename(theirs.group(1))
            check(data == row.edited, "the edit that stands is not the edit")
            check(error.endswith("; the edit was made\n"), "error stream: %r" % error)
            check(env.read("a/" + kept) == SAVED, "%s is not the other program's save" % kept)
        elif ours:
            kept = os.path.basename(ours.group(1))
            check(env.read("a/" + kept) == row.original, "the old content is not at " + kept)
            check(data == change(row.edited), "the name does not hold the other program's change")
        else:
            check(data == change(row.original),
                  "the archive is not the old one with the other program's change")
            check(not error.endswith("; the edit was made\n"), "error stream: %r" % error)
    check_equal(env.files(), sorted({row.file} | ({kept} if kept else set())), "files")


def opened_during_the_flush(env):
    """Another program opens the archive and writes to it while the edit's
    new file is flushed: the edit is given up, and that write kept."""
    h.without_linux_calls("write leases")
    h.needs("strace")
    row = Row(env, KINDS[2][0], EDITS[1][1])
    process = env.popen(row.arguments, ["strace", "-qq", "-o", "/dev/null", "-e", "trace=fsync",
                                        "-e", "inject=fsync:delay_enter=1500000:when=1"])
    h.wait_for(process, "Changing file...")
    with open(row.path, "r+b") as other:
        other.seek(100)
        other.write(b"MINE")
    status, output, error = h.finish(process)
    check_equal((status, output), (1, row.unfinished() + '\nError: cannot replace "%s": another '
                                   'program opened it meanwhile\n' % row.entry), "run")
    check(row.now() == row.original[:100] + b"MINE" + row.original[104:],
          "the other program's write is lost")
    check_equal(env.files(), [row.file], "files")


def two_runs_at_once(env):
    """A second run edits another entry of the archive while the first is
    held in its flush: the second is turned away with one line, and the
    first's edit is made and kept whole."""
    h.needs("strace")
    row = Row(env, KINDS[2][0], EDITS[1][1])
    process = env.popen(row.arguments, ["strace", "-qq", "-o", "/dev/null", "-e", "trace=fsync",
                                        "-e", "inject=fsync:delay_enter=1500000:when=1"])
    h.wait_for(process, "Changing file...")
    second = env.run(["MAIN.MIX::SNOW.MIX::CLEAR1.SNO", "-1", "W"])
    first = h.finish(process)
    check_equal(first, row.loose, "the first run")
    check_equal(second[0], 1, "exit status of the second run")
    check(second[1].startswith(h.BANNER + "Error") and second[1].count("\n") == 4 and
          second[2].count("\n") == 1, "the second run: %r" % (second,))
    check(row.now() == row.edited, "the archive is not the first run's edit")
    check_equal(env.files(), [row.file], "files")


def killed_then_named(env):
    """A run killed (SIGKILL: nothing can clean up) once the new archive has
    the name leaves the old content at a hidden name beside it; the next
    edit of an entry names that file on the error stream, removes nothing,
    and edits all the same."""
    import commit_window  # noqa: E402 (beside this file)
    h.needs("strace")
    row = Row(env, KINDS[2][0], EDITS[1][1])
    process = env.popen(row.arguments, ["strace", "-f", "-qq", "-o", "/dev/null", "-e",
                                        "trace=fsync", "-e",
                                        "inject=fsync:delay_enter=5000000:when=2"])
    h.wait_for(process, "Changing file...")
    deadline = time.monotonic() + 4
    while time.monotonic() < deadline and env.files() == [row.file]:
        time.sleep(0.01)
    time.sleep(0.5)
    os.kill(commit_window._tracee(process), signal.SIGKILL)
    process.communicate(timeout=60)
    left = [name for name in env.files() if name != row.file]
    check_equal(len(left), 1, "files the killed run left: %r" % left)
    kept = env.read("a/" + left[0])
    check(sorted([kept, row.now()]) == sorted([row.original, row.edited]),
          "the archive and the file left are the old and the new archive")
    line = commit_window._leftover_line(env, row.file, "a/" + left[0], env.path("a/" + left[0]),
                                        False)
    status, _, error = env.run([row.entry, "-t", "C" * 12])
    check_equal((status, error), (0, line), "the next edit")
    check(env.read("a/" + left[0]) == kept, "the file left changed")
    check_equal(env.files(), sorted([row.file, left[0]]), "files")


# --- the cases -----------------------------------------------------------------

FILE_SYSTEMS = [("the temporary folder's", None), ("tmpfs", "tmpfs"), ("ext4", "ext4"),
                ("btrfs", "btrfs"), ("XFS", "XFS")]


def all_cases():
    """(name, case, whether it mounts a file system)"""
    cases = [("table: %s file system" % name, table_case(fs), fs is not None)
             for name, fs in FILE_SYSTEMS]
    cases += [("signals: at each step of an edit of %s" % name, signal_case(edit), False)
              for name, edit in EDITS]
    cases += [("a full disk", full_disk, True), ("read-only", read_only, False),
              ("another program holds it open", held_open, False),
              ("a symbolic link to the archive", through_a_link, False),
              ("another program opens it during the flush", opened_during_the_flush, False),
              ("two runs on entries of one archive at once", two_runs_at_once, False),
              ("killed, then the next edit names what it left", killed_then_named, False)]
    cases += [("another program %s during the read pass and after the put" % rival[0],
               rival_case(rival), False) for rival in RIVALS]
    return cases


def in_namespace(arguments, name):
    """Runs the case in a mount namespace of its own: this script again,
    under unshare. Raises Skip or Failed as the case did."""
    h.needs_root()
    h.needs("unshare")
    command = ["unshare", "-m", sys.executable, os.path.abspath(__file__), "--binary",
               arguments.binary, "--make-template", arguments.make_template, "--make-mix",
               arguments.make_mix, "--case", name, "--in-namespace",
               *(["--portable"] if arguments.portable else [])]
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode == 77:
        line = next(line for line in result.stdout.splitlines() if line.startswith("SKIP "))
        raise Skip(line[len("SKIP %s: " % name):])
    if result.returncode != 0:
        if "unshare:" in result.stderr and not result.stdout:
            raise Skip("no mount namespace here: " + result.stderr.strip())
        raise Failed((result.stdout + result.stderr).strip())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary")
    parser.add_argument("--make-template")
    parser.add_argument("--make-mix")
    parser.add_argument("--portable", action="store_true")
    parser.add_argument("--list", action="store_true", help="print the cases' names, one a line")
    parser.add_argument("--case", help="run only the case of this name")
    parser.add_argument("-k", default="", help="run only the cases whose names hold this text")
    parser.add_argument("--in-namespace", action="store_true", help=argparse.SUPPRESS)
    arguments = parser.parse_args()
    h.PORTABLE = arguments.portable
    cases = all_cases()
    if arguments.list:
        print("\n".join(name for name, _, _ in cases))
        return 0
    if not (arguments.binary and arguments.make_template and arguments.make_mix):
        parser.error("--binary, --make-template and --make-mix are needed to run cases")
    for option in ("binary", "make_template", "make_mix"):
        setattr(arguments, option, os.path.abspath(getattr(arguments, option)))

    def attempt(named, directory):
        name, case, mounts = named
        try:
            if mounts and not arguments.in_namespace:
                in_namespace(arguments, name)
            else:
                case(Env(arguments.binary, arguments.make_template, arguments.make_mix, directory))
        finally:
            if mounts and arguments.in_namespace:
                subprocess.run(["umount", "-q", os.path.join(directory, "a")], capture_output=True)

    return h.run_selected([(case[0], case) for case in cases], arguments, "varnosk-archive-",
                          attempt)


if __name__ == "__main__":
    sys.exit(main())
