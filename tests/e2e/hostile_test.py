#!/usr/bin/env python3
"""The real varnosk binary under hostile conditions.

Each case runs the binary on templates made by make_template in a fresh
temporary directory, under a condition that only a real process can meet: a
closed or full console, a signal at each step of the commit, a small stack,
another program holding or opening the template, an append-only folder, an
ACL and extended attributes, read-only files as the superuser, a picture
with too little address space. Each checks
the exit status (or the signal that ended the run), the exact lines, and
every file's bytes afterwards, and that no copy is left beside the template.

  hostile_test.py --binary PATH --make-template PATH [--portable] [-k TEXT]

--portable is for a build without the Linux-only calls: its edit's copy has a
name from the start and is renamed over the template, it takes no write
lease, and it carries over no ACL; the cases follow. Cases that need what
this machine lacks (strace, setfacl, chattr on the
file system, the superuser) are reported as skipped. Exits 0 when every case
that ran passed, 1 otherwise.
"""

import argparse
import errno
import os
import resource
import shutil
import signal
import subprocess
import sys
import struct
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_cases import BANNER, HINT, edit_info, report  # noqa: E402

CODES = "HIIIHIHHIIHC"
NEW = "WWWWCCCCHHHH"


class Skip(Exception):
    pass


class Failed(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failed(what)


def check_equal(got, want, what):
    if got != want:
        raise Failed("%s:\n  want %r\n  got  %r" % (what, want, got))


class Env:
    def __init__(self, binary, make_template, directory):
        self.binary = binary
        self.make_template = make_template
        self.dir = directory

    def path(self, name):
        return os.path.join(self.dir, name)

    def template(self, name, *options, dims="4x3", codes=CODES):
        subprocess.run([self.make_template, self.path(name), dims, codes, *options], check=True)
        return self.read(name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def files(self):
        return sorted(os.listdir(self.dir))

    def run(self, arguments, prefix=(), **options):
        """Runs the binary in the directory; returns (status, stdout, stderr)."""
        options.setdefault("stdout", subprocess.PIPE)
        options.setdefault("stderr", subprocess.PIPE)
        process = subprocess.run([*prefix, self.binary, *arguments], cwd=self.dir,
                                 stdin=subprocess.DEVNULL, **options)
        decode = lambda data: data.decode("latin-1") if isinstance(data, bytes) else data
        return process.returncode, decode(process.stdout), decode(process.stderr)


def traced_environment():
    """The environment for a run under strace: LeakSanitizer, in a sanitizer
    build, cannot work under ptrace and would fail the run at its end."""
    environment = dict(os.environ)
    environment["ASAN_OPTIONS"] = environment.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    return environment


def edit_output(mask_before, mask_after, tail):
    return (BANNER + report(True, 12, 4, 3, False, mask_before) + edit_info("", mask_after)
            .replace(" done.\n", "") + tail)


def finished_edit(mask_before, mask_after):
    return BANNER + report(True, 12, 4, 3, False, mask_before) + edit_info("", mask_after)


def needs(tool):
    if shutil.which(tool) is None:
        raise Skip(tool + " is not installed")


def needs_root():
    if os.geteuid() != 0:
        raise Skip("needs the superuser")


# --- a closed or failing console -------------------------------------------

def console_cases():
    """Standard output closed or full: exit 1, the cause on the error
    stream, and no file changed, the template, a source and a file that is
    no template alike."""
    runs = [
        ("an information run", ["t.tem"]),
        ("an edit", ["t.tem", "-t", NEW]),
        ("an edit from a source", ["t.tem", "-f", "s.tem"]),
        ("a file that is no template", ["notes.txt", "-t", NEW]),
        ("the listing", ["-l"]),
    ]
    outputs = [
        ("standard output closed", {"stdout": subprocess.DEVNULL, "close_fds": True},
         "Bad file descriptor", True),
        ("output to /dev/full", {}, "No space left on device", False),
    ]
    cases = []
    for output_name, options, cause, close in outputs:
        for run_name, arguments in runs:
            def case(env, arguments=arguments, options=options, cause=cause, close=close):
                files = {"t.tem": env.template("t.tem"),
                         "s.tem": env.template("s.tem", codes="CCCCCCCCCCCC")}
                env.write("notes.txt", b"my notes\n" * 10)
                files["notes.txt"] = env.read("notes.txt")
                with open("/dev/full", "wb") as full:
                    run_options = dict(options)
                    if close:
                        # The descriptor is closed in the child only.
                        run_options["preexec_fn"] = lambda: os.close(1)
                    else:
                        run_options["stdout"] = full
                    status, _, error = env.run(arguments, **run_options)
                check_equal(status, 1, "exit status")
                check_equal(error, "Error: cannot write to the console: %s\n" % cause, "error stream")
                for name, data in files.items():
                    check(env.read(name) == data, name + " changed")
                check_equal(env.files(), sorted(files), "files")
            cases.append(("console: %s, %s" % (output_name, run_name), case))

    def broken_pipe(env):
        original = env.template("t.tem")
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            status, _, error = env.run(
                ["t.tem", "-t", NEW], stdout=write_end,
                preexec_fn=lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN))
        finally:
            os.close(write_end)
        check_equal(status, 1, "exit status")
        check_equal(error, "Error: cannot write to the console: Broken pipe\n", "error stream")
        check(env.read("t.tem") == original, "t.tem changed")
        check_equal(env.files(), ["t.tem"], "files")
    cases.append(("console: a pipe whose reader left, SIGPIPE ignored", broken_pipe))
    return cases


# --- signals at each step of the commit -------------------------------------

# The system call at which the signal comes, its number among its kind, and
# whether the template then still holds the old content: the copy's flush
# comes before it has a name, the rest after.
COMMIT_STEPS = [
    ("the copy's flush", "fsync", 1, True),
    ("the naming of the copy", "linkat", 1, False),
    ("the exchange", "renameat2", 1, False),
    ("the folder's flush", "fsync", 2, False),
    ("the drop of the old content", "unlinkat", 1, False),
]

# Without the Linux-only calls the copy has its name from the start, so every
# signal waits until the rename is done.
PORTABLE_COMMIT_STEPS = [
    ("the copy's flush", "fsync", 1, False),
    ("the rename", "renameat", 1, False),
    ("the folder's flush", "fsync", 2, False),
]

PORTABLE = False


def without_linux_calls(what):
    if PORTABLE:
        raise Skip("this build has no %s" % what)


def signal_cases():
    cases = []
    for signal_name in ("INT", "TERM", "HUP", "QUIT"):
        for step, call, when, old in (PORTABLE_COMMIT_STEPS if PORTABLE else COMMIT_STEPS):
            def case(env, signal_name=signal_name, call=call, when=when, old=old):
                needs("strace")
                original = env.template("t.tem")
                status, output, _ = env.run(
                    ["t.tem", "-t", NEW],
                    prefix=["strace", "-qq", "-o", "/dev/null", "-e", "trace=" + call, "-e",
                            "inject=%s:signal=%s:when=%d" % (call, signal_name, when)],
                    env=traced_environment(), preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0)))
                check_equal(status, -getattr(signal, "SIG" + signal_name), "the ending signal")
                check_equal(output, edit_output(CODES, NEW, ""), "output")
                check_equal(env.files(), ["t.tem"], "files (no copy left)")
                check(env.read("t.tem") == (original if old else with_types(original, NEW)),
                      "t.tem is not the %s content" % ("old" if old else "new"))
            cases.append(("signal: SIG%s at %s" % (signal_name, step), case))
    return cases


def with_types(original, codes):
    """The template after an edit with as many types as it has cells: the
    same bytes with the new table at its offset."""
    offset = struct.unpack_from("<I", original, 32)[0]
    table = bytes(CODE_VALUES[c] for c in codes)
    return original[:offset] + table + original[offset + len(table):]


# --- other programs ---------------------------------------------------------

def other_program_cases():
    def held_open(env):
        without_linux_calls("write leases")
        original = env.template("t.tem")
        with open(env.path("t.tem"), "r+b"):
            for arguments in (["t.tem"], ["t.tem", "-t", NEW]):
                status, output, _ = env.run(arguments)
                check_equal(status, 1, "exit status")
                check_equal(output, BANNER + 'Error opening "t.tem".\n', "output")
        check(env.read("t.tem") == original, "t.tem changed")
        check_equal(env.files(), ["t.tem"], "files")

    def opened_during_the_edit(env):
        without_linux_calls("write leases")
        needs("strace")
        original = env.template("t.tem")
        # The copy's flush takes a second and a half; the other program opens
        # the template meanwhile and writes to it.
        process = subprocess.Popen(
            ["strace", "-qq", "-o", "/dev/null", "-e", "trace=fsync", "-e",
             "inject=fsync:delay_enter=1500000:when=1", env.binary, "t.tem", "-t", NEW],
            cwd=env.dir, env=traced_environment(), stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        time.sleep(0.5)
        with open(env.path("t.tem"), "r+b") as other:
            other.seek(1000)
            other.write(b"MINE")
        output, _ = process.communicate(timeout=60)
        check_equal(process.returncode, 1, "exit status")
        check_equal(output.decode("latin-1"), edit_output(
            CODES, NEW, '\nError: cannot replace "t.tem": another program opened it meanwhile\n'),
            "output")
        check(env.read("t.tem") == original[:1000] + b"MINE" + original[1004:],
              "the other program's write is lost")
        check_equal(env.files(), ["t.tem"], "files")

    return [("another program: holding the template open", held_open),
            ("another program: opening and writing during the edit", opened_during_the_edit)]


# --- the rest ---------------------------------------------------------------

def other_cases():
    def small_stack(env):
        finished = with_types(env.template("t.tem"), NEW)
        limit = 72 * 1024
        status, output, _ = env.run(
            ["t.tem", "-t", NEW],
            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_STACK, (limit, limit)))
        check_equal(status, 0, "exit status")
        check_equal(output, finished_edit(CODES, NEW), "output")
        check(env.read("t.tem") == finished, "t.tem is not edited")

    def append_only_folder(env):
        without_linux_calls("check of a folder's append-only flag")
        needs_root()
        os.mkdir(env.path("d"))
        original = env.template("d/t.tem")
        if subprocess.run(["chattr", "+a", env.path("d")], capture_output=True).returncode != 0:
            raise Skip("the file system has no append-only folders")
        try:
            status, output, _ = env.run(["d/t.tem", "-t", NEW])
            names = sorted(os.listdir(env.path("d")))
        finally:
            subprocess.run(["chattr", "-a", env.path("d")], check=True)
        check_equal(status, 1, "exit status")
        check_equal(output, edit_output(CODES, NEW, '\nError: cannot make a temporary copy of '
                                        '"d/t.tem": Operation not permitted\n'), "output")
        check_equal(names, ["t.tem"], "files in the folder")
        check(env.read("d/t.tem") == original, "t.tem changed")

    def access_kept(env):
        without_linux_calls("copy of ACLs and extended attributes")
        needs_root()
        needs("setfacl")
        original = env.template("t.tem")
        finished = with_types(original, NEW)
        subprocess.run(["setfacl", "-m", "u:nobody:rw,g::-,m::rw,o::-", env.path("t.tem")],
                       check=True)
        os.setxattr(env.path("t.tem"), "user.origin", b"x")
        acl_before = os.getxattr(env.path("t.tem"), "system.posix_acl_access")
        mode_before = os.stat(env.path("t.tem")).st_mode
        status, output, _ = env.run(["t.tem", "-t", NEW])
        check_equal(status, 0, "exit status")
        check_equal(output, finished_edit(CODES, NEW), "output")
        check(env.read("t.tem") == finished, "t.tem is not edited")
        check(original != finished, "the edit changed nothing")
        check_equal(os.getxattr(env.path("t.tem"), "system.posix_acl_access"), acl_before, "ACL")
        check_equal(os.getxattr(env.path("t.tem"), "user.origin"), b"x", "user attribute")
        check_equal(os.stat(env.path("t.tem")).st_mode, mode_before, "mode")

    def folder_acl_not_inherited(env):
        # The folder gives new files an ACL; the template has none, and its
        # edit must not get one from the folder either.
        without_linux_calls("copy of ACLs and extended attributes")
        needs_root()
        needs("setfacl")
        os.mkdir(env.path("d"))
        subprocess.run(["setfacl", "-d", "-m", "u:nobody:rw", env.path("d")], check=True)
        original = env.template("d/t.tem")
        subprocess.run(["setfacl", "-b", env.path("d/t.tem")], check=True)
        os.chmod(env.path("d/t.tem"), 0o600)
        status, _, _ = env.run(["d/t.tem", "-t", NEW])
        check_equal(status, 0, "exit status")
        check(env.read("d/t.tem") == with_types(original, NEW), "t.tem is not edited")
        try:
            os.getxattr(env.path("d/t.tem"), "system.posix_acl_access")
            raise Failed("the edit took the folder's ACL")
        except OSError as error:
            check_equal(error.errno, errno.ENODATA, "getxattr's error")
        check_equal(os.stat(env.path("d/t.tem")).st_mode & 0o7777, 0o600, "mode")

    def read_only_as_root(env):
        needs_root()
        original = env.template("t.tem")
        os.chmod(env.path("t.tem"), 0o444)
        for arguments in (["t.tem"], ["t.tem", "-t", NEW]):
            status, output, _ = env.run(arguments)
            check_equal(status, 1, "exit status")
            check_equal(output, BANNER + 'Error opening "t.tem".\n', "output")
        check(env.read("t.tem") == original, "t.tem changed")

    def long_names(env):
        # The first 255 characters name a template that must not be edited.
        name = "n" * 251 + ".tem"
        original = env.template(name)
        status, output, _ = env.run([name + ".bak", "-t", NEW])
        check_equal(status, 1, "exit status")
        check_equal(output, BANNER + "Error: argument 1 is longer than 255 characters!\n" + HINT,
                    "output")
        status, output, _ = env.run([name, "-t!", "C" * 256])
        check_equal(status, 1, "exit status")
        check_equal(output, BANNER + "Error: argument 3 is longer than 255 characters!\n" + HINT,
                    "output")
        check(env.read(name) == original, "the template changed")
        check_equal(env.files(), [name], "files")

    def table_inside_the_header(env):
        original = env.template("t.tem", "--offset", "16")
        mask = "".join(report_letter(b) for b in original[16:28])
        status, output, _ = env.run(["t.tem", "-t", NEW])
        check_equal(status, 1, "exit status")
        check_equal(output, BANNER + report(True, 12, 4, 3, False, mask) +
                    "Error: the terrain type table lies inside the header!\n", "output")
        check(env.read("t.tem") == original, "t.tem changed")
        check_equal(env.files(), ["t.tem"], "files")

    def little_memory(env):
        # From the least address space in which the tool starts at all up to
        # what a picture of 255 cells needs, every run either ends as usual
        # or says it ran out of memory: never a crash, never a half-written
        # file, and an edit before the picture is whole or not made.
        codes = ("HIIICBRWVX" * 26)[:255]
        new = ("CWBH" * 64)[:255]
        original = env.template("t.tem", dims="15x17", codes=codes)
        offset = struct.unpack_from("<I", original, 32)[0]
        edited = original[:offset] + bytes(CODE_VALUES[c] for c in new)

        def run(arguments, limit):
            return env.run(arguments, preexec_fn=lambda: resource.setrlimit(
                resource.RLIMIT_AS, (limit, limit)))

        step = 64 * 1024
        low, high = 0, 256 << 20
        if run(["t.tem"], high)[0] != 0:
            raise Skip("the binary does not run in a limited address space (a sanitizer build?)")
        while high - low > step:
            middle = (low + high) // 2 // step * step
            if run(["t.tem"], middle)[0] == 0:
                high = middle
            else:
                low = middle
        for arguments in (["t.tem", "-p", "t.png"], ["t.tem", "-t", new, "-p", "t.png"]):
            limit, outcomes = high, set()
            while True:
                env.write("t.tem", original)
                status, output, errors = run(arguments, limit)
                names = [name for name in env.files() if name != "t.png"]
                check_equal(names, ["t.tem"], "files at %d KiB" % (limit // 1024))
                after = env.read("t.tem")
                check(after in (original, edited), "a half-made edit at %d KiB" % (limit // 1024))
                if status == 0:
                    check(env.read("t.png").startswith(b"\x89PNG\r\n\x1a\n"), "the picture")
                    break
                check_equal((status, output.splitlines()[-1], errors), (1, "Error: out of memory", ""),
                            "the run at %d KiB" % (limit // 1024))
                outcomes.add(after == edited)
                limit += step
                check(limit < high + (64 << 20), "no picture with 64 MiB more")
            check(limit > high, "no limit at which the tool starts but cannot draw")
            if "-t" in arguments:
                check(outcomes == {False, True}, "no run between an edit and its picture")
            os.remove(env.path("t.png"))

    return [("a 72 KiB stack", small_stack), ("little memory for a picture", little_memory),
            ("an append-only folder", append_only_folder),
            ("ACL and user attribute kept", access_kept),
            ("no ACL from the folder", folder_acl_not_inherited),
            ("read-only as root", read_only_as_root),
            ("over-long arguments", long_names), ("a table inside the header", table_inside_the_header)]


CODE_VALUES = {"X": 0, "C": 3, "B": 6, "I": 8, "R": 9, "W": 10, "V": 11, "H": 14}
LETTERS = {value: letter for letter, value in CODE_VALUES.items()}


def report_letter(byte):
    return LETTERS.get(byte, "?")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--make-template", required=True)
    parser.add_argument("--portable", action="store_true")
    parser.add_argument("-k", default="")
    arguments = parser.parse_args()
    global PORTABLE
    PORTABLE = arguments.portable
    binary = os.path.abspath(arguments.binary)
    make_template = os.path.abspath(arguments.make_template)

    cases = console_cases() + signal_cases() + other_program_cases() + other_cases()
    passed = failed = skipped = 0
    for name, case in cases:
        if arguments.k not in name:
            continue
        with tempfile.TemporaryDirectory(prefix="varnosk-hostile-") as directory:
            try:
                case(Env(binary, make_template, directory))
                passed += 1
            except Skip as reason:
                skipped += 1
                print("SKIP %s: %s" % (name, reason))
            except Exception as failure:  # a check that failed, or a call that raised
                failed += 1
                print("FAIL %s: %s" % (name, failure))
    print("%d passed, %d failed, %d skipped" % (passed, failed, skipped))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
