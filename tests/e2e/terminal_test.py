#!/usr/bin/env python3
"""The key wait of the real varnosk binary in a pseudo-terminal.

The run without arguments prints the help and the key prompt and waits for
one key press. Each case starts the binary on a fresh pseudo-terminal of its
own (the terminal is its controlling terminal, as in a shell) and checks:

- the exact output, the prompt last, until a key comes; the wait sets the
  terminal to read single keys without echo;
- that the waiting process uses no processor time (utime + stime from
  /proc/<pid>/stat over about a second);
- that one key ends the run with exit status 0: a letter, a cursor key, a
  function key in either encoding, a lone Escape, a character of several
  UTF-8 bytes, Ctrl+C;
- that the terminal's settings are as before, read from the slave side;
- that nothing of the key is left to read, while a second key typed with it
  stays for whatever reads the terminal next;
- that a signal that ends the run while it waits puts the settings back, a
  signal ignored by whoever started the run stays ignored, and a stop puts
  them back until the run is continued and waits again.

  terminal_test.py --binary PATH

POSIX only; only the Python standard library is used.
"""

import argparse
import errno
import fcntl
import os
import pty
import select
import signal
import subprocess
import sys
import termios
import time

import test_data

BANNER = test_data.text("banner")
HELP = test_data.text("help")
PROMPT = test_data.text("prompt")

# What the terminal shows: the line discipline turns each LF into CR LF.
BEFORE_KEY = (BANNER + HELP + "\n" + PROMPT).replace("\n", "\r\n").encode()
AFTER_KEY = BEFORE_KEY + b"\r\n"

TIMEOUT = 10.0  # seconds; generous, only a hang reaches it
SKIPPED = 77  # the exit status CTest is told means "skipped"

# A shell's job control in brief: the session leader starts the program in a
# process group of its own, makes that the terminal's foreground group, and
# waits for it through stops, as an interactive shell does. A stop signal
# stops only a process whose group has such a parent in its session.
JOB_CONTROL_SHELL = """
import os, signal, sys
pid = os.fork()
if pid == 0:
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    os.setpgid(0, 0)
    os.tcsetpgrp(0, os.getpid())
    signal.signal(signal.SIGTTOU, signal.SIG_DFL)
    os.execv(sys.argv[1], [sys.argv[1]])
while True:
    _, status = os.waitpid(pid, os.WUNTRACED)
    if not os.WIFSTOPPED(status):
        break
sys.exit(os.waitstatus_to_exitcode(status) & 0xFF)
"""

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("  FAIL: " + what)
    return condition


def attributes(fd):
    return termios.tcgetattr(fd)


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as stat:
        text = stat.read()
    # The command name may hold blanks; the fields after it are fixed.
    fields = text[text.rindex(")") + 2:].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


class Session:
    """The binary on a fresh pseudo-terminal, as its controlling terminal."""

    def __init__(self, binary, stdin_is_terminal=True, ignored=(), job_control=False):
        self.master, self.slave = pty.openpty()
        self.settings_before = attributes(self.slave)
        self.output = b""

        def become_session_leader():
            os.setsid()
            fcntl.ioctl(self.slave, termios.TIOCSCTTY, 0)
            for signal_number in ignored:
                signal.signal(signal_number, signal.SIG_IGN)

        stdin = self.slave if stdin_is_terminal else subprocess.DEVNULL
        command = [sys.executable, "-c", JOB_CONTROL_SHELL, binary] if job_control else [binary]
        self.process = subprocess.Popen(
            command, stdin=stdin, stdout=self.slave, stderr=self.slave,
            preexec_fn=become_session_leader, close_fds=True)
        self.pid = self.process.pid

    def find_program(self):
        """The pid of the binary that the job-control shell started."""
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as stat:
                    text = stat.read()
            except OSError:
                continue
            if int(text[text.rindex(")") + 2:].split()[1]) == self.process.pid:
                self.pid = int(entry)
                return True
        return False

    def state(self):
        with open("/proc/%d/stat" % self.pid) as stat:
            text = stat.read()
        return text[text.rindex(")") + 2:].split()[0]

    def drain(self, seconds):
        """Reads what the program wrote, for at most `seconds`."""
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return
            ready, _, _ = select.select([self.master], [], [], left)
            if not ready:
                return
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                return
            if not chunk:
                return
            self.output += chunk

    def wait_until(self, condition, seconds=TIMEOUT):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if condition():
                return True
            self.drain(0.02)
        return condition()

    def waits_for_key(self):
        """Whether the terminal reads single keys without echo, as the wait sets it."""
        lflag = attributes(self.slave)[3]
        return not lflag & termios.ICANON and not lflag & termios.ECHO

    def type(self, data):
        os.write(self.master, data)

    def finish(self):
        """Waits for the end of the run; returns its exit status or None."""
        try:
            status = self.process.wait(TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return None
        self.drain(0.2)
        return status

    def left_in_input(self):
        """The bytes still waiting to be read on the terminal, whole lines or not."""
        raw = attributes(self.slave)
        raw[3] &= ~termios.ICANON
        raw[6][termios.VMIN] = 0
        raw[6][termios.VTIME] = 0
        termios.tcsetattr(self.slave, termios.TCSANOW, raw)
        flags = fcntl.fcntl(self.slave, fcntl.F_GETFL)
        fcntl.fcntl(self.slave, fcntl.F_SETFL, flags | os.O_NONBLOCK)
        left = b""
        while True:
            try:
                chunk = os.read(self.slave, 4096)
            except OSError as error:
                if error.errno in (errno.EAGAIN, errno.EWOULDBLOCK):
                    break
                raise
            if not chunk:
                break
            left += chunk
        return left

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        os.close(self.master)
        os.close(self.slave)


def start_waiting(session, measure_cpu=False):
    """Waits until the program waits for a key; checks the output so far."""
    if not check(session.wait_until(session.waits_for_key), "the wait sets the terminal"):
        return False
    session.drain(0.1)
    check(session.output == BEFORE_KEY,
          "output until the key is banner, help, empty line, prompt: %r" % session.output[-80:])
    check(session.process.poll() is None, "the program waits")
    if measure_cpu:
        before = cpu_ticks(session.pid)
        time.sleep(1.0)
        used = cpu_ticks(session.pid) - before
        check(used <= 2, "no processor time while waiting (%d ticks in 1 s)" % used)
        check(session.process.poll() is None, "the program still waits after a second")
    return True


KEYS = [
    ("letter", b"a"),
    ("upper-case letter", b"Q"),
    ("Enter", b"\r"),
    ("blank", b" "),
    ("cursor up", b"\x1b[A"),
    ("cursor left, application mode", b"\x1bOD"),
    ("F1", b"\x1bOP"),
    ("F5", b"\x1b[15~"),
    ("F12 with Shift", b"\x1b[24;2~"),
    ("Delete", b"\x1b[3~"),
    ("F1 on the Linux console", b"\x1b[[A"),
    ("Escape alone", b"\x1b"),
    ("Alt+x", b"\x1bx"),
    ("e acute in UTF-8", "\u00e9".encode("utf-8")),
    ("a CJK character in UTF-8", "\u6f22".encode("utf-8")),
    ("Ctrl+C is a key here", b"\x03"),
    ("Ctrl+D is a key here", b"\x04"),
]


def check_ended_by_key(session, name, left_over=b""):
    """Finishes the run and checks what every run that a key ended must show:
    exit status 0, the line end after the prompt and nothing echoed, the
    terminal's settings as before, and `left_over` (None: not looked at) as
    all that is left in the input."""
    status = session.finish()
    check(status == 0, "%s: exit status 0, got %r" % (name, status))
    check(session.output == AFTER_KEY,
          "%s: the line end after the key, nothing echoed: %r" % (name, session.output[-40:]))
    check(attributes(session.slave) == session.settings_before,
          "%s: terminal settings as before" % name)
    if left_over is not None:
        left = session.left_in_input()
        check(left == left_over, "%s: %r left in the input, got %r" % (name, left_over, left))


def test_one_key_ends_the_wait(binary):
    for index, (name, key) in enumerate(KEYS):
        print("key: " + name)
        session = Session(binary)
        try:
            if not start_waiting(session, measure_cpu=index == 0):
                continue
            session.type(key)
            check_ended_by_key(session, name)
        finally:
            session.close()


# A second key typed together with the first is the next program's.
TYPED_AHEAD = [
    ("two letters", b"ab", b"b"),
    ("a cursor key, then a letter", b"\x1b[Ax", b"x"),
    ("a function key, then a line", b"\x1bOPls\r", b"ls\n"),
    ("two cursor keys", b"\x1b[B\x1b[C", b"\x1b[C"),
    ("a UTF-8 character, then a letter", "\u00e9z".encode("utf-8"), b"z"),
]


def test_keys_typed_after_the_first_stay(binary):
    for name, keys, left_over in TYPED_AHEAD:
        print("typed ahead: " + name)
        session = Session(binary)
        try:
            if not start_waiting(session):
                continue
            session.type(keys)
            check_ended_by_key(session, name, left_over)
        finally:
            session.close()


def test_signal_while_waiting_restores_the_terminal(binary):
    for signal_number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        name = signal.Signals(signal_number).name
        print("signal: " + name)
        session = Session(binary)
        try:
            if not start_waiting(session):
                continue
            session.process.send_signal(signal_number)
            status = session.finish()
            check(status == -signal_number,
                  "%s: the run ends by the signal, got %r" % (name, status))
            check(attributes(session.slave) == session.settings_before,
                  "%s: terminal settings as before" % name)
        finally:
            session.close()


def test_ignored_signal_stays_ignored(binary):
    # As under nohup, or for a job that the shell started in the background.
    ignored = (signal.SIGHUP, signal.SIGINT)
    print("ignored signals")
    session = Session(binary, ignored=ignored)
    try:
        if not start_waiting(session):
            return
        for signal_number in ignored:
            session.process.send_signal(signal_number)
        session.drain(0.3)
        check(session.process.poll() is None, "ignored signals: the program still waits")
        check(session.waits_for_key(), "ignored signals: the terminal still reads single keys")
        session.type(b"k")
        check_ended_by_key(session, "ignored signals", left_over=None)
    finally:
        session.close()


def test_stop_and_continue(binary):
    print("stop and continue")
    session = Session(binary, job_control=True)
    try:
        if not start_waiting(session):
            return
        if not check(session.find_program(), "stop: the program runs under the shell"):
            return
        os.kill(session.pid, signal.SIGTSTP)
        check(session.wait_until(lambda: session.state() == "T"), "stop: the program stops")
        check(attributes(session.slave) == session.settings_before,
              "stop: terminal settings as before while stopped")
        os.kill(session.pid, signal.SIGCONT)
        check(session.wait_until(session.waits_for_key),
              "stop: the terminal reads single keys again after the continue")
        check(session.process.poll() is None, "stop: the program waits again")
        session.type(b"\x1b[D")
        check_ended_by_key(session, "stop")
    finally:
        session.close()


def test_output_that_is_no_terminal_does_not_wait(binary):
    """Input from the terminal, output to a file: nobody would see the
    prompt, so the run writes it and its line end and ends, without
    touching the terminal's settings."""
    print("output is no terminal")
    master, slave = pty.openpty()
    settings = attributes(slave)
    read_end, write_end = os.pipe()
    process = subprocess.Popen([binary], stdin=slave, stdout=write_end, stderr=write_end,
                               close_fds=True)
    os.close(write_end)
    output = b""
    deadline = time.time() + TIMEOUT
    while time.time() < deadline:
        ready, _, _ = select.select([read_end], [], [], 0.1)
        if ready:
            piece = os.read(read_end, 4096)
            if not piece:
                break
            output += piece
    try:
        status = process.wait(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        process.kill()
        status = None
    check(status == 0, "output to a pipe: the run waited or failed (%r)" % status)
    check(output == (BANNER + HELP + "\n" + PROMPT + "\n").encode(),
          "output to a pipe: %r" % output[-60:])
    check(attributes(slave) == settings, "output to a pipe: the terminal's settings changed")
    for fd in (master, slave, read_end):
        os.close(fd)


def test_input_that_is_no_terminal_does_not_wait(binary):
    print("input is no terminal")
    session = Session(binary, stdin_is_terminal=False)
    try:
        check_ended_by_key(session, "no terminal", left_over=None)
    finally:
        session.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--binary", required=True)
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    try:
        os.close(os.open("/dev/ptmx", os.O_RDWR | os.O_NOCTTY))
    except OSError as error:
        print("skipped: no pseudo-terminal here (%s)" % error)
        return SKIPPED

    test_one_key_ends_the_wait(binary)
    test_keys_typed_after_the_first_stay(binary)
    test_signal_while_waiting_restores_the_terminal(binary)
    test_ignored_signal_stays_ignored(binary)
    test_stop_and_continue(binary)
    test_input_that_is_no_terminal_does_not_wait(binary)
    test_output_that_is_no_terminal_does_not_wait(binary)

    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
