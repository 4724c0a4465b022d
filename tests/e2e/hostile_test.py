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
import re
import resource
import shlex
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

    def run(self, arguments, prefix=(), binary=None, **options):
        """Runs the binary in the directory; returns (status, stdout, stderr)."""
        options.setdefault("stdout", subprocess.PIPE)
        options.setdefault("stderr", subprocess.PIPE)
        process = subprocess.run([*prefix, binary or self.binary, *arguments], cwd=self.dir,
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


def on_stack_of(limit):
    """Options for env.run that start the binary on a stack of the given
    size, with an environment of its own: the kernel puts the caller's
    environment on that same stack, and with a few KiB of it even
    /bin/true cannot start on 16 KiB, so the caller's would measure the
    caller and not the program. Only a sanitizer's settings are kept."""
    environment = {key: value for key, value in os.environ.items()
                   if key.split("_")[0] in ("ASAN", "UBSAN", "LSAN")}
    return {"env": environment,
            "preexec_fn": lambda: resource.setrlimit(resource.RLIMIT_STACK, (limit, limit))}


def is_static(binary):
    """Whether the ELF program has no interpreter (PT_INTERP), that is, is
    linked statically."""
    with open(binary, "rb") as f:
        header = f.read(64)
        if header[:4] != b"\x7fELF" or header[4] != 2:
            return False
        phoff, = struct.unpack_from("<Q", header, 32)
        phentsize, phnum = struct.unpack_from("<HH", header, 54)
        for i in range(phnum):
            f.seek(phoff + i * phentsize)
            if struct.unpack("<I", f.read(4))[0] == 3:
                return False
    return True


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
                check_equal(error, "varnosk: cannot write to the console: %s\n" % cause, "error stream")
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
        check_equal(error, "varnosk: cannot write to the console: Broken pipe\n", "error stream")
        check(env.read("t.tem") == original, "t.tem changed")
        check_equal(env.files(), ["t.tem"], "files")
    cases.append(("console: a pipe whose reader left, SIGPIPE ignored", broken_pipe))

    def closed_input_without_dev_null(env):
        """Standard input closed, and no /dev/null to stand in for it (a
        mount namespace of its own puts an empty /dev in place): a file the
        run opened would be handed that descriptor, so the run stops before
        it shows or opens anything, with its line and exit status 1."""
        needs_root()
        if subprocess.run(["unshare", "--mount", "true"], capture_output=True).returncode != 0:
            raise Skip("no mount namespace here")
        original = env.template("t.tem")
        status, output, error = env.run(
            ["t.tem", "-t", NEW],
            prefix=["unshare", "--mount", "sh", "-c",
                    'mount -t tmpfs tmpfs /dev && exec "$0" "$@" <&-'])
        check_equal(status, 1, "exit status")
        check_equal(output, "", "output")
        check_equal(error, "varnosk: cannot open /dev/null for a closed standard stream: "
                           "No such file or directory\n", "error stream")
        check(env.read("t.tem") == original, "t.tem changed")
        check_equal(env.files(), ["t.tem"], "files")
    cases.append(("console: standard input closed and no /dev/null", closed_input_without_dev_null))
    return cases + failing_console_cases()


def console_failing_at_done(env, arguments, error):
    """Runs with the console's write of " done." failing with `error`: the
    writes are counted in a first run under strace, on a copy of the
    template, and the same write fails in the second. Returns (status,
    stderr)."""
    needs("strace")
    original = env.read("t.tem")
    log = env.path("writes.log")
    status, _, _ = env.run(arguments, prefix=["strace", "-qq", "-o", log, "-e", "trace=write",
                                              "-e", "signal=none"], env=traced_environment())
    check_equal(status, 0, "the counting run")
    with open(log) as f:
        writes = [line for line in f if line.startswith("write(")]
    os.remove(log)
    done = [i for i, line in enumerate(writes, 1) if line.startswith('write(1, " done.')]
    check_equal(len(done), 1, "writes of \" done.\"")
    env.write("t.tem", original)
    status, _, error_output = env.run(
        arguments, prefix=["strace", "-qq", "-o", "/dev/null", "-e", "trace=write", "-e",
                           "inject=write:error=%s:when=%d" % (error, done[0])],
        env=traced_environment())
    return status, error_output


# A template whose cells are all empty: smaller than the report, so that a
# file-size limit can stop the console after the edit has been written.
EMPTY_CELLS = ("--empty", "0,1,2,3,4,5,6,7,8,9,10,11")


def failing_console_cases():
    """The console fails before anything is done, or just after the edit
    has taken the template's name, for each way it can fail; the exit
    status and the line tell a script which. A run that writes files is
    never ended by its console: it exits 1, and its line says whether the
    edit was made. A run that only shows ends as a filter does, by the
    signal and silent."""
    edit = ["t.tem", "-t", NEW]

    def run_against(env, arguments, console, made):
        """Runs with the console failing as `console` says, before anything
        (made False) or at the write after "Changing file..." (made True);
        returns (status, stderr)."""
        limit = None
        if made and console in ("closed", "full"):
            # No real console closes or fills up in the middle of a run, so
            # the write of " done." is failed as a closed or full one fails.
            return console_failing_at_done(env, arguments,
                                           "EBADF" if console == "closed" else "ENOSPC")
        if console == "file-size limit":
            out = open(env.path("out.txt"), "wb")
            limit = len(edit_output(CODES, NEW, "")) if made else 0
            preexec = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
            try:
                status, _, error = env.run(arguments, stdout=out, preexec_fn=preexec)
            finally:
                out.close()
                os.remove(env.path("out.txt"))
            return status, error
        # A broken pipe: a reader gone before the run starts, or one that
        # leaves once it has read "Changing file...", while the edit's first
        # flush is held for a second, so the next write meets no reader.
        read_end, write_end = os.pipe()
        prefix = []
        if made:
            needs("strace")
            prefix = ["strace", "-qq", "-o", "/dev/null", "-e", "trace=fsync", "-e",
                      "inject=fsync:delay_enter=1000000:when=1"]
        else:
            os.close(read_end)
        process = subprocess.Popen([*prefix, env.binary, *arguments], cwd=env.dir,
                                   env=traced_environment() if made else None,
                                   stdin=subprocess.DEVNULL, stdout=write_end,
                                   stderr=subprocess.PIPE)
        os.close(write_end)
        if made:
            seen = b""
            while b"Changing file..." not in seen:
                piece = os.read(read_end, 4096)
                check(piece, "the run ended before it changed the file: %r" % seen)
                seen += piece
            os.close(read_end)
        _, error = process.communicate(timeout=60)
        return process.returncode, error.decode("latin-1")

    consoles = [("a broken pipe", "Broken pipe", (False, True)),
                ("file-size limit", "File too large", (False, True)),
                ("closed", "Bad file descriptor", (True,)),
                ("full", "No space left on device", (True,))]
    cases = []
    for console, cause, moments in consoles:
        for made in moments:
            def case(env, console=console, cause=cause, made=made):
                original = env.template("t.tem", *EMPTY_CELLS)
                status, error = run_against(env, edit, console, made)
                check_equal(status, 1, "exit status")
                check_equal(error, "varnosk: cannot write to the console: %s%s\n"
                            % (cause, "; the edit was made" if made else ""), "error stream")
                check(env.read("t.tem") == (with_types(original, NEW) if made else original),
                      "t.tem is not the %s content" % ("new" if made else "old"))
                check_equal(env.files(), ["t.tem"], "files")
            cases.append(("console: %s %s, an edit" % (
                console, "after the edit" if made else "from the start"), case))

    def picture_against_a_broken_pipe(env):
        env.template("t.tem")
        status, error = run_against(env, ["t.tem", "-p", "t.png"], "a broken pipe", False)
        check_equal(status, 1, "exit status")
        check_equal(error, "varnosk: cannot write to the console: Broken pipe\n", "error stream")
        check_equal(env.files(), ["t.tem"], "files")
    cases.append(("console: a broken pipe from the start, a picture", picture_against_a_broken_pipe))

    for console, number in (("a broken pipe", signal.SIGPIPE), ("file-size limit", signal.SIGXFSZ)):
        def show(env, console=console, number=number):
            original = env.template("t.tem")
            status, error = run_against(env, ["t.tem"], console, False)
            check_equal(status, -number, "exit status")
            check_equal(error, "", "error stream")
            check(env.read("t.tem") == original, "t.tem changed")
            check_equal(env.files(), ["t.tem"], "files")
        cases.append(("console: %s from the start, a show" % console, show))
    return cases


# --- signals at each step of a write ----------------------------------------

# The system call at which the signal comes, its number among its kind, and
# whether the file then still holds the old content: until the new file has
# a name of its own, a signal ends the run at once and the unnamed file goes
# with it; from then on every signal waits until the new file has taken the
# name, and ends the run right after.
EDIT_STEPS = [
    ("the copy", "copy_file_range", 1, True),
    ("the new table", "pwrite64", 1, True),
    ("the permissions", "fchmod", 1, True),
    ("the new file's flush", "fsync", 1, True),
    ("the naming of the new file", "linkat", 1, False),
    ("the exchange", "renameat2", 1, False),
    ("the folder's flush", "fsync", 2, False),
    ("the drop of the old content", "unlinkat", 1, False),
]

# Without the Linux-only calls the new file has its name from the start, so
# every signal waits until the rename is done.
PORTABLE_EDIT_STEPS = [
    ("the copy", "pwrite64", 1, False),
    ("the permissions", "fchmod", 1, False),
    ("the new file's flush", "fsync", 1, False),
    ("the second name of the old content", "linkat", 1, False),
    ("the rename", "renameat", 1, False),
    ("the folder's flush", "fsync", 2, False),
    ("the drop of the old content", "unlinkat", 1, False),
]

PORTABLE = False

# A sanitizer build catches the signals of faults itself and aborts.
SANITIZED = "ASAN_OPTIONS" in os.environ


def without_linux_calls(what):
    if PORTABLE:
        raise Skip("this build has no %s" % what)


def ending_signals():
    """Every signal that ends a process by default and can be sent to it:
    all but those that stop it, are ignored by default, cannot be held
    (KILL, STOP), the two real-time signals the C library keeps for itself,
    and SIGIO, which tells the run of a broken lease."""
    kept = {signal.SIGKILL, signal.SIGSTOP, signal.SIGTSTP, signal.SIGTTIN, signal.SIGTTOU,
            signal.SIGCHLD, signal.SIGCONT, signal.SIGURG, signal.SIGWINCH, signal.SIGIO}
    names = []
    for number in range(1, signal.SIGRTMAX + 1):
        if number in kept or 32 <= number < signal.SIGRTMIN:
            continue
        try:
            names.append(signal.Signals(number).name[3:])
        except ValueError:
            names.append("RTMIN+%d" % (number - signal.SIGRTMIN))
    return names


def signal_number(name):
    if name.startswith("RTMIN+"):
        return signal.SIGRTMIN + int(name[6:])
    return getattr(signal, "SIG" + name)


def strace_signal(env, arguments, call, when, name):
    number = signal_number(name)
    return env.run(
        arguments,
        prefix=["strace", "-qq", "-o", "/dev/null", "-e", "trace=" + call, "-e",
                "inject=%s:signal=%d:when=%d" % (call, number, when)],
        env=traced_environment(), preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0)))


def signal_cases():
    """Every ending signal at every step of an edit, and of a picture that
    replaces an older one: the run ends by the signal (SIGXFSZ and SIGPIPE
    excepted, which a run that writes files turns into a failed write), the file is
    the old one or the finished new one, and nothing is left beside it."""
    cases = []
    steps = PORTABLE_EDIT_STEPS if PORTABLE else EDIT_STEPS
    for kind in ("edit", "picture"):
        for step, call, when, old in steps:
            if kind == "picture" and call == "copy_file_range":
                continue  # a picture keeps nothing of the old file
            def case(env, kind=kind, call=call, when=when, old=old):
                needs("strace")
                original = env.template("t.tem")
                if kind == "edit":
                    arguments, name, new = ["t.tem", "-t", NEW], "t.tem", with_types(original, NEW)
                    before, expected_output = original, edit_output(CODES, NEW, "")
                    files = ["t.tem"]
                else:
                    env.write("p.png", PNG_SIGNATURE + b"an older picture")
                    status, _, _ = env.run(["t.tem", "-p", "new.png"])
                    check_equal(status, 0, "the picture's own run")
                    arguments, name, new = ["t.tem", "-p", "p.png"], "p.png", env.read("new.png")
                    os.remove(env.path("new.png"))
                    before, expected_output = env.read("p.png"), None
                    files = ["p.png", "t.tem"]
                failures = []
                for name_of_signal in ending_signals():
                    # A picture's step counts its own calls: its writes are its
                    # first, and the template's report writes nothing.
                    status, output, _ = strace_signal(env, arguments, call, when, name_of_signal)
                    now = env.read(name)
                    if name_of_signal in ("XFSZ", "PIPE"):
                        # A run that writes files ignores both: it learns of a
                        # reader that left, or of the file-size limit, from the
                        # write that fails.
                        if status != 0 or now != new:
                            failures.append("%s: status %d" % (name_of_signal, status))
                    elif status != -signal_number(name_of_signal) and not (
                            SANITIZED and name_of_signal in ("BUS", "FPE", "SEGV") and
                            status == -signal.SIGABRT):
                        failures.append("%s: status %d" % (name_of_signal, status))
                    elif now != (before if old else new):
                        failures.append("%s: not the %s content" % (name_of_signal, "old" if old else "new"))
                    elif expected_output is not None and output != expected_output:
                        failures.append("%s: output %r" % (name_of_signal, output[-80:]))
                    if env.files() != files:
                        failures.append("%s: files %s" % (name_of_signal, env.files()))
                    env.write(name, before)
                    for leftover in set(env.files()) - set(files):
                        os.remove(env.path(leftover))
                check(not failures, "; ".join(failures))
            cases.append(("signals: every ending signal at %s of %s" % (step, "an edit" if kind == "edit" else "a picture"), case))

    def picture_past_the_file_size_limit(env):
        """A file-size limit below the picture's size: the write fails, is
        reported, and nothing is left; the signal the limit raises does not
        end the run."""
        env.template("t.tem")
        limit = 2048
        status, output, _ = env.run(
            ["t.tem", "-p", "p.png"],
            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)))
        check_equal(status, 1, "exit status")
        check(output.endswith('\nError: cannot write the picture "p.png": File too large\n'),
              "output ends %r" % output[-120:])
        check_equal(env.files(), ["t.tem"], "files")
    cases.append(("signals: a picture past the file-size limit", picture_past_the_file_size_limit))
    return cases


PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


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

    def opened_during_the_edit(env, keep_open):
        """Another program opens the template while the edit's copy is
        flushed (for a second and a half), and writes to it: the edit is
        given up, and that program's write kept. Its open waits for the run
        to let the template go, so whether it closes the file at once or
        keeps it open, it is seen as an opener, and its write goes to the
        template that has the name."""
        without_linux_calls("write leases")
        needs("strace")
        original = env.template("t.tem")
        process = subprocess.Popen(
            ["strace", "-qq", "-o", "/dev/null", "-e", "trace=fsync", "-e",
             "inject=fsync:delay_enter=1500000:when=1", env.binary, "t.tem", "-t", NEW],
            cwd=env.dir, env=traced_environment(), stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        wait_for(process, "Changing file...")
        other = open(env.path("t.tem"), "r+b")
        other.seek(1000)
        other.write(b"MINE")
        other.flush()
        if not keep_open:
            other.close()
        status, output, _ = finish(process)
        other.close()
        cause = "opened"
        check_equal(status, 1, "exit status")
        check_equal(output, edit_output(
            CODES, NEW, '\nError: cannot replace "t.tem": another program %s it meanwhile\n' % cause),
            "output")
        check(env.read("t.tem") == original[:1000] + b"MINE" + original[1004:],
              "the other program's write is lost")
        check_equal(env.files(), ["t.tem"], "files")

    def device_put_at_the_name(env):
        """Another program puts a link to a device (/dev/null here, which
        takes no harm) at the template's name between the run's look at it
        and its open: the run refuses, and never opens the device for
        writing, on a build that opens by the name too (which opens it for
        reading first, and sees that it is no regular file). The look to
        hold is found in a first run under strace, on the template itself."""
        needs("strace")
        original = env.template("t.tem")
        log = env.path("calls.log")
        trace = ["strace", "-qq", "-o", log, "-e", "trace=newfstatat,openat"]
        check_equal(env.run(["t.tem", "-t", NEW], prefix=trace, env=traced_environment())[0], 0,
                    "the counting run")
        # strace counts every call of the kind, on any name.
        looks, last_look = 0, None
        with open(log) as f:
            for line in f:
                if line.startswith("newfstatat("):
                    looks += 1
                    if line.startswith('newfstatat(AT_FDCWD, "t.tem"'):
                        last_look = looks
                elif re.match(r'openat\(AT_FDCWD, "(?:[^"]*/)?t\.tem"', line):
                    break  # by the name as given, or where its links lead
        os.remove(log)
        check(last_look is not None, "no look at t.tem before its open")
        env.write("t.tem", original)
        process = subprocess.Popen(
            trace + ["-e", "inject=newfstatat:delay_exit=1000000:when=%d" % last_look,
                     env.binary, "t.tem", "-t", NEW],
            cwd=env.dir, env=traced_environment(), stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        time.sleep(0.5)
        os.rename(env.path("t.tem"), env.path("mine.tem"))
        os.symlink("/dev/null", env.path("t.tem"))
        status, output, _ = finish(process)
        with open(log) as f:
            calls = f.read()
        os.remove(log)
        check_equal(status, 1, "exit status")
        written = re.findall(r'openat\(AT_FDCWD, "(?:[^"]*/)?(?:t\.tem|null)", O_RDWR[^)]*\) = \d',
                             calls)
        check_equal(written, [], "opens for writing")
        check(env.read("mine.tem") == original, "the template changed")
        check_equal(env.files(), ["mine.tem", "t.tem"], "files")

    return [("another program: holding the template open", held_open),
            ("another program: opening, writing and closing during the edit",
             lambda env: opened_during_the_edit(env, False)),
            ("another program: opening and writing during the edit, still open",
             lambda env: opened_during_the_edit(env, True)),
            ("another program: a device put at the name after the look", device_put_at_the_name)]


# --- the rest ---------------------------------------------------------------

def other_cases():
    def small_stack(env):
        finished = with_types(env.template("t.tem"), NEW)
        limit = 72 * 1024
        status, output, _ = env.run(
            ["t.tem", "-t", NEW], **on_stack_of(limit))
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
        """An access list and a user attribute survive an edit. A build that
        cannot carry an access list over refuses the edit rather than drop
        it."""
        needs_root()
        needs("setfacl")
        original = env.template("t.tem")
        finished = with_types(original, NEW)
        subprocess.run(["setfacl", "-m", "u:nobody:rw,g::-,m::rw,o::-", env.path("t.tem")],
                       check=True)
        acl_before = os.getxattr(env.path("t.tem"), "system.posix_acl_access")
        mode_before = os.stat(env.path("t.tem")).st_mode
        if PORTABLE:
            status, output, _ = env.run(["t.tem", "-t", NEW])
            check_equal(status, 1, "exit status")
            check_equal(output, edit_output(CODES, NEW, '\nError: cannot keep the access list of '
                                            '"t.tem": it has an access control list, which this '
                                            'build cannot keep\n'), "output")
            check(env.read("t.tem") == original, "t.tem changed")
        else:
            os.setxattr(env.path("t.tem"), "user.origin", b"x")
            status, output, _ = env.run(["t.tem", "-t", NEW])
            check_equal(status, 0, "exit status")
            check_equal(output, finished_edit(CODES, NEW), "output")
            check(env.read("t.tem") == finished, "t.tem is not edited")
            check(original != finished, "the edit changed nothing")
            check_equal(os.getxattr(env.path("t.tem"), "user.origin"), b"x", "user attribute")
        check_equal(os.getxattr(env.path("t.tem"), "system.posix_acl_access"), acl_before, "ACL")
        check_equal(os.stat(env.path("t.tem")).st_mode, mode_before, "mode")
        check_equal(env.files(), ["t.tem"], "files")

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
        """A template that grants no write to anyone is refused for root
        too; one that grants it to anyone, its group only say, is not."""
        needs_root()
        original = env.template("t.tem")
        os.chmod(env.path("t.tem"), 0o444)
        for arguments in (["t.tem"], ["t.tem", "-t", NEW]):
            status, output, _ = env.run(arguments)
            check_equal(status, 1, "exit status")
            check_equal(output, BANNER + 'Error opening "t.tem".\n', "output")
        check(env.read("t.tem") == original, "t.tem changed")
        os.chmod(env.path("t.tem"), 0o464)
        status, output, _ = env.run(["t.tem", "-t", NEW])
        check_equal(status, 0, "exit status for 0464")
        check(env.read("t.tem") == with_types(original, NEW), "t.tem is not edited")
        check_equal(os.stat(env.path("t.tem")).st_mode & 0o7777, 0o464, "mode")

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
                # The error stream says whether the edit was made before
                # memory ran out.
                check_equal((status, output.splitlines()[-1], errors),
                            (1, "Error: out of memory", "varnosk: out of memory%s\n" %
                             ("; the edit was made" if after == edited else "")),
                            "the run at %d KiB" % (limit // 1024))
                outcomes.add(after == edited)
                limit += step
                check(limit < high + (64 << 20), "no picture with 64 MiB more")
            check(limit > high, "no limit at which the tool starts but cannot draw")
            if "-t" in arguments:
                # Somewhere the edit stands and its picture runs out: the
                # run says so and the edit stays.
                check(True in outcomes, "no run between an edit and its picture")
            os.remove(env.path("t.png"))

    def replaced_between_open_and_lock(env):
        """Another run puts a new file in the template's place between this
        run's open and its lock: the lock then holds a file that no longer
        has the name, and the run is refused rather than report or edit
        that old file."""
        needs("strace")
        env.template("t.tem")
        other = env.template("other.tem", codes="WWWWWWWWWWWW")
        process = slowed(env, "flock", ["t.tem"], when=1, seconds=1.0)
        wait_for(process, "Created by Holmvrik")
        time.sleep(0.3)
        os.rename(env.path("other.tem"), env.path("t.tem"))
        status, output, error = finish(process)
        check_equal((status, output, error),
                    (1, BANNER + 'Error opening "t.tem".\n',
                     'varnosk: "t.tem": another program moved or replaced it meanwhile\n'), "run")
        check(env.read("t.tem") == other, "t.tem is not the other run's file")

    return [("a 72 KiB stack", small_stack), ("little memory for a picture", little_memory),
            ("a template replaced between its open and its lock", replaced_between_open_and_lock),
            ("an append-only folder", append_only_folder),
            ("ACL and user attribute kept", access_kept),
            ("no ACL from the folder", folder_acl_not_inherited),
            ("read-only as root", read_only_as_root),
            ("over-long arguments", long_names), ("a table inside the header", table_inside_the_header)]


# --- the cause of a refusal, on the error stream ------------------------------

def cause_cases():
    def causes(env):
        """Each refusal whose line in the output names no cause: the output
        is exactly as it always was, and one line on the error stream gives
        the cause."""
        original = env.template("t.tem")
        env.template("ro.tem")
        os.chmod(env.path("ro.tem"), 0o444)
        os.mkdir(env.path("d"))
        os.symlink("gone.tem", env.path("dangling.tem"))
        os.symlink("d", env.path("folder-link"))
        held = open(env.path("t.tem"), "rb")
        try:
            rows = [
                ("an edit of a template that a program only reads", ["t.tem", "-t", NEW],
                 'Error opening "t.tem".\n', 'varnosk: "t.tem": another program has it open\n'),
                ("a symbolic link to nothing", ["dangling.tem"],
                 "Error: Input file dangling.tem not found!\n" + HINT,
                 'varnosk: "dangling.tem": No such file or directory\n'),
                ("a symbolic link to a folder", ["folder-link"],
                 "Error: Input file folder-link not found!\n" + HINT,
                 'varnosk: "folder-link": a folder, not a file\n'),
                ("a source that is a symbolic link to nothing", ["ro.tem", "-f", "dangling.tem"],
                 "Error: terrain input file does not exist\n" + HINT,
                 'varnosk: "dangling.tem": No such file or directory\n'),
                ("read-only, only shown", ["ro.tem"],
                 'Error opening "ro.tem".\n',
                 'varnosk: "ro.tem": read-only (no write permission for anyone)\n'),
                ("a read-only source", ["t.tem", "-f", "ro.tem"],
                 'Error opening "ro.tem".\n',
                 'varnosk: "ro.tem": read-only (no write permission for anyone)\n'),
                ("a folder", ["d"], "Error: Input file d not found!\n" + HINT,
                 'varnosk: "d": a folder, not a file\n'),
                ("a device", ["/dev/null"], 'Error opening "/dev/null".\n',
                 'varnosk: "/dev/null": not a regular file (a device, a pipe or a socket)\n'),
                ("nothing of the name", ["none.tem"], "Error: Input file none.tem not found!\n" + HINT,
                 'varnosk: "none.tem": No such file or directory\n'),
                ("a folder as the source", ["ro.tem", "-f", "d"],
                 "Error: terrain input file does not exist\n" + HINT,
                 'varnosk: "d": a folder, not a file\n'),
                ("a folder as the palette", ["ro.tem", "-p", "p.png", "-c", "d"],
                 "Error: palette file d not found!\n" + HINT, 'varnosk: "d": a folder, not a file\n'),
            ]
            if PORTABLE:
                rows = [row for row in rows if "only reads" not in row[0]]
            failures = []
            for name, arguments, output, error in rows:
                status, got, got_error = env.run(arguments)
                if (status, got, got_error) != (1, BANNER + output, error):
                    failures.append("%s: %r" % (name, (status, got, got_error)))
            # Only shown, the template that a program reads is no refusal.
            status, got, got_error = env.run(["t.tem"])
            if (status, got, got_error) != (0, BANNER + report(False, 12, 4, 3, False, CODES), ""):
                failures.append("shown while a program reads it: %r" % ((status, got, got_error),))
            check(not failures, "\n  ".join(failures))
        finally:
            held.close()
        check(env.read("t.tem") == original, "t.tem changed")

    return [("causes on the error stream", causes)]


def source_cases():
    def parallel_runs_share_a_source(env):
        """Eight runs at a time over 200 templates, all from one source: a
        source is held only against writers, so every one succeeds."""
        source = env.template("src.tem", codes="CCCCWWWWHHHH")
        original = env.template("tgt000.tem")
        for i in range(1, 200):
            env.write("tgt%03d.tem" % i, original)
        script = ("ls tgt*.tem | xargs -P8 -I{} %s {} -f src.tem >/dev/null 2>&1 || echo failed"
                  % shlex.quote(env.binary))
        result = subprocess.run(["sh", "-c", script], cwd=env.dir, capture_output=True, text=True)
        check_equal(result.stdout, "", "a run failed")
        edited = with_types(original, "CCCCWWWWHHHH")
        wrong = [name for name in env.files() if name.startswith("tgt") and env.read(name) != edited]
        check_equal(wrong, [], "templates not edited")
        check(env.read("src.tem") == source, "src.tem changed")

    def writer_of_the_source_kept_out(env):
        """While a run reads its source, another program cannot open it for
        writing (an open that does not wait is turned away), nor can a run
        that would edit it."""
        without_linux_calls("read leases")
        needs("strace")
        env.template("src.tem", codes="CCCCWWWWHHHH")
        env.template("t.tem")
        # Every read of the run is slowed, so it holds the source a while.
        process = slowed(env, "pread64", ["t.tem", "-f", "src.tem"], when="1+", seconds=0.2)
        wait_until_held(env, "src.tem")
        try:
            fd = os.open(env.path("src.tem"), os.O_WRONLY | os.O_NONBLOCK)
            os.close(fd)
            opened = True
        except BlockingIOError:
            opened = False
        edit_status, edit_output_text, _ = env.run(["src.tem", "-t", "HHHHHHHHHHHH"])
        status, _, _ = finish(process)
        check_equal(status, 0, "exit status of the run reading the source")
        check(not opened, "a writer opened the source while it was read")
        check_equal((edit_status, edit_output_text), (1, BANNER + 'Error opening "src.tem".\n'),
                    "a run editing the source meanwhile")

    def parallel_shows_of_one_template(env):
        """Two hundred runs that only show one template, eight at a time,
        while another program reads it too (as a pager would): a shown
        template is held against writers only, so every one succeeds, and
        prints the report."""
        original = env.template("t.tem")
        reader = open(env.path("t.tem"), "rb")
        try:
            script = ("i=0; while [ $i -lt 200 ]; do echo t.tem; i=$((i+1)); done | "
                      "xargs -P8 -I{} sh -c '\"$VARNOSK\" {} >out.$$ 2>&1 && cmp -s out.$$ want || "
                      "{ echo failed; cat out.$$; }; rm -f out.$$'")
            env.write("want", (BANNER + report(False, 12, 4, 3, False, CODES)).encode("latin-1"))
            # The binary's path goes through the environment: it may hold
            # blanks or quotes, wherever the project is cloned.
            result = subprocess.run(["sh", "-c", script], cwd=env.dir, capture_output=True,
                                    text=True, env=dict(os.environ, VARNOSK=env.binary))
        finally:
            reader.close()
        check_equal(result.stdout + result.stderr, "", "runs that failed or printed otherwise")
        check(env.read("t.tem") == original, "t.tem changed")
        check_equal(env.files(), ["t.tem", "want"], "files")

    return [("sources: eight runs at once share one source", parallel_runs_share_a_source),
            ("shows: 200 runs, eight at once, show one template", parallel_shows_of_one_template),
            ("sources: a writer of the source is kept out", writer_of_the_source_kept_out)]


# --- what other programs, other users and odd files do to a write ----------

def slowed(env, call, arguments, when=1, seconds=2.0):
    """Starts the binary with the call's `when`th time (a number, or "N+"
    for that one and every later one) slowed down, so that something can
    happen meanwhile; returns the process."""
    return subprocess.Popen(
        ["strace", "-qq", "-o", "/dev/null", "-e", "trace=" + call, "-e",
         "inject=%s:delay_enter=%d:when=%s" % (call, int(seconds * 1000000), when), env.binary,
         *arguments],
        cwd=env.dir, env=traced_environment(), stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def wait_for(process, text):
    """Reads the run's output until it shows `text`, so that what the case
    does next happens while the run is at that point, however slow the
    machine. Keeps what it read for finish()."""
    seen = b""
    while text.encode("latin-1") not in seen:
        piece = os.read(process.stdout.fileno(), 4096)
        if not piece:
            break
        seen += piece
    process.seen = seen
    # The slowed call comes right after the text; give it a moment to begin.
    time.sleep(0.2)


def wait_until_held(env, name):
    """Waits until some process holds the file with a lease, as the run
    does from its open on: /proc/locks lists it."""
    info = os.stat(env.path(name))
    file = "%02x:%02x:%d" % (os.major(info.st_dev), os.minor(info.st_dev), info.st_ino)
    for _ in range(1000):
        with open("/proc/locks") as locks:
            if any(" LEASE " in line and file in line.split() for line in locks):
                return
        time.sleep(0.01)
    raise Failed("the run never held " + name)


def finish(process):
    output, error = process.communicate(timeout=60)
    return (process.returncode, (getattr(process, "seen", b"") + output).decode("latin-1"),
            error.decode("latin-1"))


def as_user(uid, gid):
    def become():
        os.setgroups([])
        os.setgid(gid)
        os.setuid(uid)
    return become


def run_as_user(env, uid, gid, arguments):
    """Runs the binary as another user. The build may lie where only its
    owner can enter (a clone in root's home), so the user runs a copy in a
    folder of its own that it can reach; where it cannot reach even that (or
    the case's folder), the case is skipped rather than failed."""
    folder = tempfile.mkdtemp(prefix="varnosk-as-user-")
    try:
        os.chmod(folder, 0o755)
        binary = os.path.join(folder, "varnosk")
        shutil.copy2(env.binary, binary)
        os.chmod(binary, 0o755)
        for path in (binary, env.dir):
            if subprocess.run(["test", "-x", path], preexec_fn=as_user(uid, gid)).returncode != 0:
                raise Skip("user %d cannot reach %s" % (uid, path))
        return env.run(arguments, binary=binary, preexec_fn=as_user(uid, gid))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def replaced_meanwhile(cause):
    return '\nError: cannot replace "t.tem": another program %s it meanwhile\n' % cause


def write_cases():
    def write_during_the_report(env):
        """Another program writes the template while the report is shown
        (every read of the run is slowed, so the report takes a while): the
        edit is given up, and what that program wrote is kept whole."""
        without_linux_calls("write leases")
        needs("strace")
        env.template("t.tem")
        two = env.template("two.tem", dims="2x2", codes="WWWW")
        process = slowed(env, "pread64", ["t.tem", "-t", NEW], when="1+", seconds=0.2)
        wait_until_held(env, "t.tem")
        with open(env.path("t.tem"), "wb") as other:
            other.write(two)
        status, output, _ = finish(process)
        check_equal(status, 1, "exit status")
        check(output in (edit_output(CODES, NEW, replaced_meanwhile("opened")),
                         edit_output(CODES, NEW, replaced_meanwhile("changed"))),
              "output ends %r" % output[-120:])
        check(env.read("t.tem") == two, "the other program's content is not kept")
        check_equal(env.files(), ["t.tem", "two.tem"], "files")

    def permissions_changed_during_the_edit(env):
        """chmod while the new file is flushed: the edit is given up, and
        the new permission bits stay."""
        needs("strace")
        original = env.template("t.tem")
        os.chmod(env.path("t.tem"), 0o644)
        process = slowed(env, "fsync", ["t.tem", "-t", NEW])
        wait_for(process, "Changing file...")
        os.chmod(env.path("t.tem"), 0o600)
        status, output, _ = finish(process)
        check_equal(status, 1, "exit status")
        check_equal(output, edit_output(CODES, NEW, replaced_meanwhile("changed")), "output")
        check(env.read("t.tem") == original, "t.tem changed")
        check_equal(os.stat(env.path("t.tem")).st_mode & 0o7777, 0o600, "mode")
        check_equal(env.files(), ["t.tem"], "files")

    def set_id_bits_kept(env):
        """Set-user-ID and set-group-ID bits survive an edit: they are given
        after the content and the owner, which would clear them."""
        needs_root()
        original = env.template("t.tem")
        # Owned by another user, so the new file is given away first, which
        # clears the bits of a file that has them.
        os.chown(env.path("t.tem"), 4321, 8765)
        os.chmod(env.path("t.tem"), 0o6775)
        status, output, _ = env.run(["t.tem", "-t", NEW])
        check_equal(status, 0, "exit status")
        check_equal(output, finished_edit(CODES, NEW), "output")
        check(env.read("t.tem") == with_types(original, NEW), "t.tem is not edited")
        info = os.stat(env.path("t.tem"))
        check_equal((info.st_uid, info.st_gid, info.st_mode & 0o7777), (4321, 8765, 0o6775),
                    "owner, group, mode")

    def capability_kept(env):
        """A file capability survives an edit: it is given after the
        content, whose writing would clear it. A build that cannot carry
        extended attributes over refuses the edit rather than drop it."""
        needs_root()
        needs("setcap")
        original = env.template("t.tem")
        subprocess.run(["setcap", "cap_net_raw+ep", env.path("t.tem")], check=True)
        capability = os.getxattr(env.path("t.tem"), "security.capability")
        status, output, _ = env.run(["t.tem", "-t", NEW])
        if PORTABLE:
            check_equal(status, 1, "exit status")
            check_equal(output, edit_output(CODES, NEW, '\nError: cannot keep the extended '
                                            'attributes of "t.tem": it has extended attributes, '
                                            'which this build cannot keep\n'), "output")
            check(env.read("t.tem") == original, "t.tem changed")
        else:
            check_equal(status, 0, "exit status")
            check_equal(output, finished_edit(CODES, NEW), "output")
            check(env.read("t.tem") == with_types(original, NEW), "t.tem is not edited")
        check_equal(os.getxattr(env.path("t.tem"), "security.capability"), capability, "capability")
        check_equal(env.files(), ["t.tem"], "files")

    def private_until_its_access_list(env):
        """While the new file is written, only its owner can reach it: it
        has no name (or one only its owner may read) until its permissions
        and access list are in place."""
        needs("strace")
        env.template("t.tem")
        os.chmod(env.path("t.tem"), 0o644)
        process = slowed(env, "fchmod", ["t.tem", "-t", NEW])
        wait_for(process, "Changing file...")
        others = [name for name in env.files() if name != "t.tem"]
        modes = [os.stat(env.path(name)).st_mode & 0o777 for name in others]
        status, _, _ = finish(process)
        check_equal(status, 0, "exit status")
        check(all(mode == 0o600 for mode in modes), "the new file's mode while written: %s" % modes)
        if not PORTABLE:
            check_equal(others, [], "a named new file while written")

    def owner_cannot_be_kept(env):
        """A user who may write a template but does not own it: the edit
        would give it to that user, so it is refused, and the template is
        left as it was, with its owner."""
        needs_root()
        original = env.template("t.tem")
        os.chmod(env.dir, 0o777)
        os.chown(env.path("t.tem"), 4321, 4321)
        os.chmod(env.path("t.tem"), 0o666)
        status, output, _ = run_as_user(env, 65534, 65534, ["t.tem", "-t", NEW])
        check_equal(status, 1, "exit status")
        check_equal(output, edit_output(CODES, NEW, '\nError: cannot keep the owner and group of '
                                        '"t.tem": Operation not permitted\n'), "output")
        check(env.read("t.tem") == original, "t.tem changed")
        info = os.stat(env.path("t.tem"))
        check_equal((info.st_uid, info.st_gid), (4321, 4321), "owner and group")
        check_equal(env.files(), ["t.tem"], "files")

    def shown_without_write_permission(env):
        """A user who may read a template but not write it: it is no
        template for that user, so even a run that only shows it, and a -f
        source, are refused as opening a template is, and nothing changes."""
        needs_root()
        original = env.template("t.tem")
        env.template("s.tem")
        os.chmod(env.dir, 0o755)
        os.chmod(env.path("t.tem"), 0o644)
        os.chmod(env.path("s.tem"), 0o644)
        for arguments, output in (
                (["t.tem"], BANNER + 'Error opening "t.tem".\n'),
                (["s.tem", "-f", "t.tem"], BANNER + 'Error opening "t.tem".\n')):
            status, got, error = run_as_user(env, 65534, 65534, arguments)
            check_equal((status, got, error),
                        (1, output, 'varnosk: "t.tem": Permission denied\n'), "run %r" % arguments)
        check(env.read("t.tem") == original, "t.tem changed")
        check_equal(env.files(), ["s.tem", "t.tem"], "files")

    def opener_while_names_cannot_be_swapped(env):
        """Where names cannot be swapped in one step (here made to fail),
        the template is renamed over, its old content kept under a second
        name until the end: a program that opens the old file meanwhile gets
        it back, with what it wrote."""
        needs("strace")
        without_linux_calls("write leases")
        original = env.template("t.tem")
        process = subprocess.Popen(
            ["strace", "-qq", "-o", "/dev/null", "-e", "trace=renameat2,renameat,fsync",
             "-e", "inject=renameat2:error=EINVAL", "-e", "inject=renameat:delay_enter=1500000",
             env.binary, "t.tem", "-t", NEW],
            cwd=env.dir, env=traced_environment(), stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        wait_for(process, "Changing file...")
        with open(env.path("t.tem"), "r+b") as other:
            other.seek(1000)
            other.write(b"MINE")
            other.flush()
            status, output, _ = finish(process)
        check_equal(status, 1, "exit status")
        check_equal(output, edit_output(CODES, NEW, replaced_meanwhile("opened")), "output")
        check(env.read("t.tem") == original[:1000] + b"MINE" + original[1004:],
              "the other program's write is lost")
        check_equal(env.files(), ["t.tem"], "files")

    def bindfs_mirror(env):
        """On a FUSE mirror (bindfs), where names cannot be swapped, an edit
        still takes its name whole; and a picture named through the mirror's
        source is refused, since it is the template."""
        needs_root()
        needs("bindfs")
        os.mkdir(env.path("src"))
        os.mkdir(env.path("m"))
        original = env.template("src/b.tem")
        if subprocess.run(["bindfs", env.path("src"), env.path("m")],
                          capture_output=True).returncode != 0:
            raise Skip("bindfs cannot mount here")
        try:
            status, output, _ = env.run(["m/b.tem", "-t", NEW])
            check_equal(status, 0, "exit status of the edit")
            check(env.read("src/b.tem") == with_types(original, NEW), "b.tem is not edited")
            status, output, _ = env.run(["m/b.tem", "-p", "src/b.tem"])
            check_equal(status, 1, "exit status of the picture")
            check_equal(output, BANNER + "Error: src/b.tem exists and is not a PNG picture!\n" + HINT,
                        "output of the picture")
            check(env.read("src/b.tem") == with_types(original, NEW), "the picture took b.tem")
            check_equal(sorted(os.listdir(env.path("src"))), ["b.tem"], "files")
        finally:
            subprocess.run(["fusermount", "-u", env.path("m")], capture_output=True)

    def big_behind_its_table(env):
        """A template made 10 GiB long behind its table, on a 4 MiB file
        system: the edit copies only what it keeps, the bytes before the
        table, and succeeds."""
        needs_root()
        needs("unshare")
        original = env.template("t.tem")
        script = ("mount -t tmpfs -o size=4m small small && cp t.tem small/ && "
                  "truncate -s 10G small/t.tem && %s small/t.tem -t %s >/dev/null; echo $?; "
                  "stat -c %%s small/t.tem" % (shlex.quote(env.binary), NEW))
        os.mkdir(env.path("small"))
        result = subprocess.run(["unshare", "-m", "sh", "-c", script], cwd=env.dir,
                                capture_output=True, text=True)
        if result.returncode != 0 or "mount" in result.stderr:
            raise Skip("cannot mount a small file system here: " + result.stderr.strip())
        status, size = result.stdout.split()
        check_equal(status, "0", "exit status")
        check_equal(int(size), struct.unpack_from("<I", original, 32)[0] + 12, "size after the edit")

    def devices_are_never_opened(env):
        """A device named as the template, the source or the palette is
        refused without being opened: it is looked at only through a
        descriptor that grants no access to it (O_PATH)."""
        needs("strace")
        env.template("t.tem")
        runs = [
            (["/dev/ptmx"], BANNER + 'Error opening "/dev/ptmx".\n', "/dev/ptmx"),
            (["t.tem", "-f", "/dev/null"], BANNER + 'Error opening "/dev/null".\n', "/dev/null"),
            (["t.tem", "-p", "p.png", "-c", "/dev/zero"],
             BANNER + 'Error: cannot read the palette "/dev/zero": not a regular file (a device, '
             'a pipe or a socket)\n' + HINT, "/dev/zero"),
        ]
        for arguments, want, device in runs:
            trace = env.path("trace")
            status, output, _ = env.run(arguments, prefix=["strace", "-f", "-qq", "-o", trace, "-e",
                                                           "trace=open,openat,openat2"],
                                        env=traced_environment())
            with open(trace) as lines:
                opened = [line for line in lines
                          if '"%s"' % device in line and "O_PATH" not in line]
            os.remove(trace)
            check_equal(status, 1, "exit status of %s" % arguments)
            check_equal(output, want, "output of %s" % arguments)
            check_equal(opened, [], "opens of %s" % device)

    def device_swapped_in_after_the_look(env):
        """While the run opens the template, its name is swapped for a link
        to a device (the template's name is followed, as a linked template
        is edited where it lies): the device is never opened, and the run
        refuses, since the name no longer leads to what it opened. With
        O_PATH the file that was looked at is the one opened; a build that
        opens by the name follows no link that comes after its open. (The
        moment before the open is the next case's.)"""
        needs("strace")
        original = env.template("t.tem")
        trace = env.path("trace")
        process = subprocess.Popen(
            ["strace", "-f", "-qq", "-o", trace, "-P", "t.tem", "-P", "/dev/ptmx",
             "-e", "trace=open,openat,openat2", "-e", "inject=openat:delay_exit=1000000:when=1",
             env.binary, "t.tem", "-t", NEW],
            cwd=env.dir, env=traced_environment(), stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        time.sleep(0.5)
        os.rename(env.path("t.tem"), env.path("kept.tem"))
        os.symlink("/dev/ptmx", env.path("t.tem"))
        output, error = process.communicate(timeout=60)
        with open(trace) as lines:
            opened = [line for line in lines if '"/dev/ptmx"' in line]
        os.remove(trace)
        check_equal(process.returncode, 1, "exit status")
        check_equal(output.decode("latin-1"), BANNER + 'Error opening "t.tem".\n', "output")
        error = "".join(line for line in error.decode("latin-1").splitlines(True)
                        if not line.startswith("strace:"))
        check_equal(error, 'varnosk: "t.tem": another program moved or replaced it meanwhile\n',
                    "error stream")
        check_equal(opened, [], "opens of /dev/ptmx")
        check(env.read("kept.tem") == original, "the template changed")
        check_equal(env.files(), ["kept.tem", "t.tem"], "files")

    def endless_interruptions(env):
        """A file system that answers every flush with EINTR: the run gives
        up after a bounded number of tries instead of hanging."""
        needs("strace")
        original = env.template("t.tem")
        status, output, _ = env.run(
            ["t.tem", "-t", NEW], prefix=["strace", "-qq", "-o", "/dev/null", "-e", "trace=fsync",
                                          "-e", "inject=fsync:error=EINTR"],
            env=traced_environment(), timeout=60)
        check_equal(status, 1, "exit status")
        check_equal(output, edit_output(CODES, NEW, '\nError: cannot flush the edit of "t.tem": '
                                        'Interrupted system call\n'), "output")
        check(env.read("t.tem") == original, "t.tem changed")

    def user_flags_kept(env):
        """The flags a user may set on his file (no dump, no access times)
        survive an edit."""
        without_linux_calls("flags of a file")
        needs("chattr")
        original = env.template("t.tem")
        if subprocess.run(["chattr", "+dA", env.path("t.tem")], capture_output=True).returncode != 0:
            raise Skip("the file system has no such flags")
        status, _, _ = env.run(["t.tem", "-t", NEW])
        check_equal(status, 0, "exit status")
        check(env.read("t.tem") == with_types(original, NEW), "t.tem is not edited")
        flags = subprocess.run(["lsattr", env.path("t.tem")], capture_output=True, text=True).stdout
        check("d" in flags.split()[0] and "A" in flags.split()[0], "flags after the edit: " + flags)

    def tiny_stack(env):
        """A 16 KiB stack: nothing of an edit keeps big buffers on the stack
        (the new file's name needs no big generator, a path is resolved
        into the heap). The loader of a dynamically linked build alone needs
        more than that, so such a build runs with 32 KiB."""
        original = env.template("t.tem")
        limit = (16 if is_static(env.binary) else 32) * 1024
        for _ in range(20):
            env.write("t.tem", original)
            status, output, _ = env.run(
                ["t.tem", "-t", NEW], **on_stack_of(limit))
            check_equal(status, 0, "exit status")
            check_equal(output, finished_edit(CODES, NEW), "output")

    def tiny_stack_picture(env):
        """A picture on a 16 KiB stack, as an edit runs on it: nothing of the
        drawing, the compression or the write keeps big buffers on the stack.
        255 cells in the sample palette (an indexed picture), the same with
        art of all 256 colours (an RGB one), a 1x1 template of 300 icons, and
        an edit before the picture. Each gives the output and the picture of
        the same run on an ordinary stack."""
        limit = (16 if is_static(env.binary) else 32) * 1024
        subprocess.run([env.make_template, "--palette", env.path("p.pal")], check=True)
        wide = env.template("wide.tem", dims="15x17", codes=("HIIICBRWVX" * 26)[:255])
        start, = struct.unpack_from("<I", wide, 16)
        art = bytearray(wide)
        art[start:start + 255 * 576] = bytes(i % 256 for i in range(255 * 576))
        env.write("art.tem", bytes(art))
        env.template("many.tem", dims="1x1", codes=("CWBH" * 75))
        env.template("edit.tem")
        runs = [["wide.tem", "-p", "t.png", "-c", "p.pal"], ["art.tem", "-p", "t.png", "-c", "p.pal"],
                ["art.tem", "-p", "t.png"], ["many.tem", "-p", "t.png", "-c", "p.pal"],
                ["edit.tem", "-t", NEW, "-p", "t.png"]]
        originals = {name: env.read(name) for name in env.files()}
        for arguments in runs:
            env.write(arguments[0], originals[arguments[0]])
            want = env.run(arguments)
            picture = env.read("t.png")
            edited = env.read(arguments[0])
            check_equal(want[0], 0, "exit status of %s on an ordinary stack" % arguments)
            for _ in range(5):
                env.write(arguments[0], originals[arguments[0]])
                os.remove(env.path("t.png"))
                got = env.run(arguments, **on_stack_of(limit))
                check_equal(got, want, "status, output and errors of %s" % arguments)
                check(env.read("t.png") == picture, "the picture of %s" % arguments)
                check(env.read(arguments[0]) == edited, "the template of %s" % arguments)
            check_equal(env.files(), sorted(list(originals) + ["t.png"]), "files")

    return [("write: another program writes during the report", write_during_the_report),
            ("write: permissions changed during the edit", permissions_changed_during_the_edit),
            ("write: set-ID bits kept", set_id_bits_kept),
            ("write: a file capability kept", capability_kept),
            ("write: the new file is private while written", private_until_its_access_list),
            ("write: an owner that cannot be kept", owner_cannot_be_kept),
            ("write: a template the user may read but not write", shown_without_write_permission),
            ("write: an opener where names cannot be swapped", opener_while_names_cannot_be_swapped),
            ("write: a FUSE mirror", bindfs_mirror),
            ("write: a template huge behind its table", big_behind_its_table),
            ("write: devices are never opened", devices_are_never_opened),
            ("write: a device swapped in after the look", device_swapped_in_after_the_look),
            ("write: endless interruptions", endless_interruptions),
            ("write: flags a user may set are kept", user_flags_kept),
            ("write: a 16 KiB stack", tiny_stack),
            ("picture: a 16 KiB stack", tiny_stack_picture)]


def picture_cases():
    def link_in_another_users_folder(env):
        """As root, in a folder another user owns, the picture's name is a
        link to a file of root's: the link is not followed, and the run is
        refused."""
        needs_root()
        os.mkdir(env.path("x"))
        original = env.template("x/t.tem")
        env.write("secret", b"root only")
        os.chmod(env.path("secret"), 0o600)
        os.symlink(env.path("secret"), env.path("x/t.png"))
        os.chown(env.path("x"), 65534, 65534)
        status, output, error = env.run(["x/t.tem", "-p", "x/t.png"])
        check_equal(status, 1, "exit status")
        check_equal(output, BANNER + "Error: x/t.png exists and is not a PNG picture!\n" + HINT, "output")
        check_equal(error, 'varnosk: "x/t.png": a symbolic link, which is never followed for a '
                           'picture\n', "error stream")
        check_equal(env.read("secret"), b"root only", "the link's file")
        check(os.path.islink(env.path("x/t.png")), "the link")
        check(env.read("x/t.tem") == original, "t.tem changed")

    def read_only_picture(env):
        """An existing picture that grants no write is refused as a
        read-only template is, before the template is touched."""
        env.template("t.tem")
        env.write("p.png", PNG_SIGNATURE + b"old")
        os.chmod(env.path("p.png"), 0o444)
        status, output, error = env.run(["t.tem", "-t", NEW, "-p", "p.png"])
        check_equal(status, 1, "exit status")
        check_equal(output, BANNER + 'Error opening "p.png".\n' + HINT, "output")
        check_equal(error, 'varnosk: "p.png": read-only (no write permission for anyone)\n',
                    "error stream")
        check_equal(env.read("p.png"), PNG_SIGNATURE + b"old", "p.png")

    def picture_keeps_its_metadata(env):
        """An existing picture keeps its permission bits, owner, access list
        and extended attributes."""
        needs_root()
        needs("setfacl")
        without_linux_calls("copy of ACLs and extended attributes")
        env.template("t.tem")
        env.write("p.png", PNG_SIGNATURE + b"old")
        os.chown(env.path("p.png"), 4321, 8765)
        subprocess.run(["setfacl", "-m", "u:nobody:r,m::rw", env.path("p.png")], check=True)
        os.chmod(env.path("p.png"), 0o640)
        os.setxattr(env.path("p.png"), "user.origin", b"x")
        acl = os.getxattr(env.path("p.png"), "system.posix_acl_access")
        status, _, _ = env.run(["t.tem", "-p", "p.png"])
        check_equal(status, 0, "exit status")
        check(env.read("p.png").startswith(PNG_SIGNATURE) and env.read("p.png") != PNG_SIGNATURE + b"old",
              "p.png is not the new picture")
        info = os.stat(env.path("p.png"))
        check_equal((info.st_uid, info.st_gid, info.st_mode & 0o7777), (4321, 8765, 0o640),
                    "owner, group, mode")
        check_equal(os.getxattr(env.path("p.png"), "system.posix_acl_access"), acl, "ACL")
        check_equal(os.getxattr(env.path("p.png"), "user.origin"), b"x", "user attribute")

    def names_that_are_not_for_a_picture(env):
        """A picture that would be the palette, the run's own output, a file
        that is no PNG picture, or that has no name at all, is refused before
        anything is opened."""
        original = env.template("t.tem")
        palette = bytes(range(256)) * 3
        env.write("my.pal", palette)
        env.write("notes.txt", b"my notes\n")
        runs = [
            (["t.tem", "-p", "my.pal", "-c", "my.pal"],
             "Error: the picture my.pal would overwrite the palette!\n"),
            (["t.tem", "-p", "notes.txt"], "Error: notes.txt exists and is not a PNG picture!\n"),
            (["t.tem", "-p"], "Error: no picture filename given\n"),
            (["t.tem", "-p", ""], "Error: no picture filename given\n"),
            (["t.tem", "-p", "p.png", "-c", ""], "Error: no palette filename given\n"),
            (["t.tem", "-c", "my.pal"], "Error: a palette ('-c') needs a picture ('-p')!\n"),
        ]
        for arguments, line in runs:
            status, output, _ = env.run(arguments)
            check_equal(status, 1, "exit status of %s" % arguments)
            check_equal(output, BANNER + line + HINT, "output of %s" % arguments)
        with open(env.path("build.log"), "wb") as log:
            log.write(b"earlier lines\n")
        with open(env.path("build.log"), "ab") as log:
            status, _, _ = env.run(["t.tem", "-p", "/dev/stdout"], stdout=log)
        check_equal(status, 1, "exit status of a picture on standard output")
        check_equal(env.read("build.log"), b"earlier lines\n" + (
            BANNER + "Error: the picture /dev/stdout would overwrite the run's own output!\n" + HINT)
            .encode(), "build.log")
        check(env.read("t.tem") == original, "t.tem changed")
        check_equal(env.read("my.pal"), palette, "my.pal")
        check_equal(env.read("notes.txt"), b"my notes\n", "notes.txt")
        check_equal(env.files(), ["build.log", "my.pal", "notes.txt", "t.tem"], "files")

    def folder_swapped_for_a_link(env):
        """The picture's folder is swapped for a link to another while the
        picture is written: the picture goes into the folder that was named
        when the run began, through its descriptor, and nothing elsewhere."""
        needs("strace")
        os.mkdir(env.path("d"))
        os.mkdir(env.path("elsewhere"))
        env.template("t.tem")
        process = slowed(env, "fsync", ["t.tem", "-p", "d/p.png"])
        wait_for(process, "Writing picture")
        os.rename(env.path("d"), env.path("d.old"))
        os.symlink("elsewhere", env.path("d"))
        status, _, _ = finish(process)
        check_equal(status, 0, "exit status")
        check_equal(os.listdir(env.path("elsewhere")), [], "files elsewhere")
        check_equal(os.listdir(env.path("d.old")), ["p.png"], "files in the folder named")
        check(env.read("d.old/p.png").startswith(PNG_SIGNATURE), "the picture")

    def append_only_picture_folder(env):
        """A picture in an append-only folder is refused before the new file
        exists, as an edit there is."""
        without_linux_calls("check of a folder's append-only flag")
        needs_root()
        os.mkdir(env.path("d"))
        env.template("t.tem")
        if subprocess.run(["chattr", "+a", env.path("d")], capture_output=True).returncode != 0:
            raise Skip("the file system has no append-only folders")
        try:
            status, output, _ = env.run(["t.tem", "-p", "d/p.png"])
            names = sorted(os.listdir(env.path("d")))
        finally:
            subprocess.run(["chattr", "-a", env.path("d")], check=True)
        check_equal(status, 1, "exit status")
        check(output.endswith('Error: cannot write the picture "d/p.png": Operation not permitted\n'),
              "output ends %r" % output[-100:])
        check_equal(names, [], "files in the folder")

    return [("picture: a link in another user's folder", link_in_another_users_folder),
            ("picture: a read-only picture", read_only_picture),
            ("picture: an old picture keeps its metadata", picture_keeps_its_metadata),
            ("picture: names that are not for a picture", names_that_are_not_for_a_picture),
            ("picture: its folder swapped for a link", folder_swapped_for_a_link),
            ("picture: an append-only folder", append_only_picture_folder)]


CODE_VALUES = {"X": 0, "C": 3, "B": 6, "I": 8, "R": 9, "W": 10, "V": 11, "H": 14}
LETTERS = {value: letter for letter, value in CODE_VALUES.items()}


def report_letter(byte):
    return LETTERS.get(byte, "?")


def all_cases():
    import commit_window  # noqa: E402 (beside this file; it uses this module's checks)
    return (console_cases() + signal_cases() + other_program_cases() + write_cases() +
            picture_cases() + cause_cases() + source_cases() + other_cases() +
            commit_window.window_cases(sys.modules[__name__]) +
            commit_window.fact_cases(sys.modules[__name__]) +
            commit_window.leftover_cases(sys.modules[__name__]) +
            commit_window.flag_cases(sys.modules[__name__]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary")
    parser.add_argument("--make-template")
    parser.add_argument("--portable", action="store_true")
    parser.add_argument("--list", action="store_true", help="print the cases' names, one a line")
    parser.add_argument("--case", help="run only the case of this name")
    parser.add_argument("-k", default="", help="run only the cases whose names hold this text")
    arguments = parser.parse_args()
    global PORTABLE
    PORTABLE = arguments.portable
    cases = all_cases()
    if arguments.list:
        print("\n".join(name for name, _ in cases))
        return 0
    if not arguments.binary or not arguments.make_template:
        parser.error("--binary and --make-template are needed to run cases")
    binary = os.path.abspath(arguments.binary)
    make_template = os.path.abspath(arguments.make_template)

    return run_selected(cases, arguments, "varnosk-hostile-",
                        lambda case, directory: case(Env(binary, make_template, directory)))


def run_selected(cases, arguments, prefix, attempt):
    """Runs each case of (name, case) that --case and -k select, by
    attempt(case, directory) in a temporary folder of its own; prints a line
    for each skip and failure, and the sum. Returns the exit status for
    CTest."""
    passed = failed = skipped = 0
    for name, case in cases:
        if arguments.k not in name or (arguments.case is not None and arguments.case != name):
            continue
        with tempfile.TemporaryDirectory(prefix=prefix) as directory:
            try:
                attempt(case, directory)
                passed += 1
            except Skip as reason:
                skipped += 1
                print("SKIP %s: %s" % (name, reason))
            except Exception as failure:  # a check that failed, or a call that raised
                failed += 1
                print("FAIL %s: %s" % (name, failure))
    print("%d passed, %d failed, %d skipped" % (passed, failed, skipped))
    if failed or passed + skipped == 0:
        return 1
    # A run whose every case was skipped tells CTest so, rather than pass.
    return 77 if passed == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
