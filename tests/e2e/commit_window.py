"""The window from the edit's copy to the drop of the old content, case by
case: what another program does to the template, at which moment of the
commit, along which way of putting the new file in place. Each run is
either refused with the other program's change kept in the template, or
done with the change in the edited file; never done with the change lost.

The moments are made by strace, which holds the run in one system call for
a second and a half while the other program acts:

  the copy            the first copy_file_range (the kept bytes), in the
                      portable build the first pwrite64
  the flush           the first fsync (the new file's data)
  before the swap     the first linkat (after the last check, the new file
                      given its hidden name), in the portable build the
                      first renameat (the move of the name aside)
  just before the put where there is no swap, the link of the new file at
                      the name that the old one was just moved away from;
                      the name then leads to no file, so only a save by
                      rename acts there
  right after the put the swap, or that link, held on its way back: the new
                      file has the name, and the run has not looked yet
  before the drop     the second fsync (the folder, after the swap)

The ways: the names swapped in one step; no swap (renameat2 made to fail),
so the name of the old content is moved aside and the new file linked in at
the free name, never renamed over it; and, as the superuser without
CAP_LEASE on a template of another user, no lease, where only the old
file's state and metadata, looked at again after the swap, tell of a
change. The portable build runs every row its own way.

hostile_test.py runs these as its own cases; `h` is that module, for its
checks and helpers.
"""

import os
import re
import shlex
import signal
import struct
import shutil
import subprocess
import time

MOMENTS = [
    ("the copy", "copy_file_range", 1),
    ("the flush", "fsync", 1),
    ("before the swap", "linkat", 1),
    ("just before the put", "the put", 1),
    ("right after the put", "the put", 1),
    ("before the drop", "fsync", 2),
]


def _append(env):
    return subprocess.Popen(["sh", "-c", "echo WRITER >> t.tem"], cwd=env.dir)


def _write_in_place(env):
    return subprocess.Popen(
        ["python3", "-c", "f = open('t.tem', 'r+b'); f.seek(1000); f.write(b'MINE'); f.close()"],
        cwd=env.dir)


def _rewrite(env):
    return subprocess.Popen(
        ["python3", "-c", "d = open('t.tem', 'rb').read(); open('t.tem', 'wb').write(d[:-1] + b'Z')"],
        cwd=env.dir)


def _read(env):
    return subprocess.Popen(["sh", "-c", "cat t.tem > /dev/null"], cwd=env.dir)


def _keep_open(env):
    return subprocess.Popen(
        ["python3", "-c", "import time\nf = open('t.tem', 'r+b'); f.seek(1000); f.write(b'MINE');"
         " f.flush(); time.sleep(1); f.close()"], cwd=env.dir)


def _chmod(env):
    os.chmod(env.path("t.tem"), 0o600)


def _setfacl(env):
    subprocess.run(["setfacl", "-m", "u:nobody:r", env.path("t.tem")], check=True)


def _chown(env):
    os.chown(env.path("t.tem"), 4322, 4322)


def _chown_owner(env):
    os.chown(env.path("t.tem"), 4323, -1)


def _chgrp(env):
    os.chown(env.path("t.tem"), -1, 4324)


def _stranger_at_hidden_name(env):
    hidden = [n for n in os.listdir(env.dir) if n.startswith(".t.tem.")]
    if hidden:
        with open(env.path("stranger"), "wb") as f:
            f.write(b"a stranger's file")
        os.rename(env.path("stranger"), env.path(hidden[0]))
    env.stranger = hidden[0] if hidden else None


def _rename_template(env):
    os.rename(env.path("t.tem"), env.path("moved.tem"))


SAVED = b"another program's save\n"


def _save_by_rename(env):
    with open(env.path("save.tmp"), "wb") as f:
        f.write(SAVED)
    os.rename(env.path("save.tmp"), env.path("t.tem"))


def _content(change):
    """What a change of content does to the template's bytes."""
    def apply(data):
        if change == "append":
            return data + b"WRITER\n"
        if change == "in place":
            return data[:1000] + b"MINE" + data[1004:]
        if change == "rewrite":
            return data[:-1] + b"Z"
        if change == "save":
            return SAVED
        return data
    return apply


def _metadata(env):
    info = os.stat(env.path("t.tem")) if os.path.exists(env.path("t.tem")) else None
    acl = subprocess.run(["getfacl", "-cp", env.path("t.tem")], capture_output=True,
                         text=True).stdout if info and shutil.which("getfacl") else ""
    return info, acl


# name, what it does, whether it opens the template (the lease sees it),
# what it does to the bytes, and what it must leave of the metadata
ACTIONS = [
    ("append", _append, _content("append"), None),
    ("write in place", _write_in_place, _content("in place"), None),
    ("truncate and rewrite", _rewrite, _content("rewrite"), None),
    ("open for reading", _read, _content(None), None),
    ("keep open for writing", _keep_open, _content("in place"), None),
    ("chmod", _chmod, _content(None), lambda info, acl: info.st_mode & 0o7777 == 0o600),
    ("setfacl", _setfacl, _content(None), lambda info, acl: "user:nobody:r--" in acl),
    ("chown", _chown, _content(None), lambda info, acl: (info.st_uid, info.st_gid) == (4322, 4322)),
    ("chown of the owner alone", _chown_owner, _content(None),
     lambda info, acl: info.st_uid == 4323 and info.st_gid != 4324),
    ("chgrp of the group alone", _chgrp, _content(None),
     lambda info, acl: info.st_gid == 4324 and info.st_uid != 4323),
    ("a file moved to the hidden name", _stranger_at_hidden_name, _content(None), None),
    ("the template renamed", _rename_template, _content(None), None),
    ("another program saves by rename", _save_by_rename, _content("save"), None),
]

WAYS = ["swap", "no swap", "no lease"]


def _run(h, env, way, moment):
    name, syscall, when = moment
    delay = "delay_enter"
    no_swap = way == "no swap" or h.PORTABLE
    if syscall == "the put":
        # The swap where the names can be swapped, else the link at the
        # free name (after the link that named the new file, where the
        # system made it without a name); held before it, or after it is
        # made.
        syscall = "linkat" if no_swap else "renameat2"
        when = 2 if no_swap and not h.PORTABLE else 1
        delay = "delay_enter" if name == "just before the put" else "delay_exit"
    elif name == "before the swap" and h.PORTABLE:
        syscall = "renameat"
    command = ["strace", "-f", "-qq", "-o", "/dev/null",
               "-e", "trace=%s,renameat2" % syscall,
               "-e", "inject=%s:%s=1500000:when=%d" % (syscall, delay, when)]
    if way == "no swap":
        command += ["-e", "inject=renameat2:error=EINVAL"]
    command += [env.binary, "t.tem", "-t", h.NEW]
    if way == "no lease":
        command = ["capsh", "--drop=cap_lease", "--", "-c", 'exec "$0" "$@"'] + command
    return subprocess.Popen(command, cwd=env.dir, env=h.traced_environment(),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)


def _row(h, env, action, way, moment):
    name, act, change, metadata_kept = action
    for leftover in os.listdir(env.dir):
        path = env.path(leftover)
        os.remove(path)
    original = env.template("t.tem")
    if way == "no lease":
        os.chown(env.path("t.tem"), 4321, 4321)
    edited = h.with_types(original, h.NEW)
    env.stranger = None
    process = _run(h, env, way, moment)
    h.wait_for(process, "Changing file...")
    time.sleep(0.2)
    other = act(env)
    status, output, error = h.finish(process)
    if other is not None:
        other.wait(timeout=60)
    done = h.finished_edit(h.CODES, h.NEW)
    where = "t.tem"
    if name == "the template renamed":
        where = "moved.tem"
    data = env.read(where) if os.path.exists(env.path(where)) else None
    info, acl = _metadata(env) if where == "t.tem" else (None, "")
    kept = None
    if status == 0:
        h.check_equal(output, done, "output")
        if name == "the template renamed":
            # Renamed after the swap, the name held the edit, which moved.
            h.check(data == edited, "the edit is not the renamed file")
        else:
            h.check(data == change(edited), "the other program's change is lost")
        if metadata_kept:
            h.check(metadata_kept(info, acl), "the other program's change of metadata is lost")
    else:
        h.check_equal(status, 1, "exit status")
        last = output.splitlines()[-1]
        # A build without libacl refuses an access list that it finds at
        # the metadata step, whenever it came.
        h.check("meanwhile" in last or
                (h.PORTABLE and "which this build cannot keep" in last),
                "refused for another cause: %r" % output)
        kept = re.search(r'the old content is at "([^"]*)"', last)
        theirs = re.search(r'and "([^"]*)" is not the old content but another program', last)
        if theirs:
            # Another program's file at the hidden name after the put (its
            # own, or its save that the swap took there): the edit stands,
            # and that file stays where it is.
            h.check(data == edited, "the edit that stands is not the edit")
            h.check(error.endswith("; the edit was made\n"), "error stream: %r" % error)
            kept = os.path.basename(theirs.group(1))
            h.check(env.read(kept) in (SAVED, b"a stranger's file"),
                    "%s is not the other program's file" % kept)
        elif kept:
            # Another program's file at the name after the put, or none: it
            # stays, and so does the old content at the hidden name named.
            kept = os.path.basename(kept.group(1))
            h.check(env.read(kept) == original, "the old content is not at %s" % kept)
            h.check(data == (edited if name == "the template renamed" else change(edited)),
                    "the name does not hold what the other program put there")
        else:
            h.check(data == change(original),
                    "the template is not the old content with the other program's change")
        if metadata_kept:
            h.check(metadata_kept(info, acl), "the other program's change of metadata is undone")
    files = sorted(os.listdir(env.dir))
    want = sorted({where} | ({env.stranger} if env.stranger else set()) |
                  ({kept} if status != 0 and kept else set()))
    h.check_equal(files, want, "files")
    if env.stranger:
        h.check(env.read(env.stranger) == b"a stranger's file", "the stranger's file changed")
    return status


def window_cases(h):
    def case(action, way):
        def run(env):
            h.needs("strace")
            if way == "no lease":
                h.needs("capsh")
                h.without_linux_calls("write leases")
                h.needs_root()
            if way == "no swap":
                h.without_linux_calls("renameat2")
            if action[0] == "setfacl":
                h.needs("setfacl")
            if action[0].startswith(("chown", "chgrp")):
                h.needs_root()
            for moment in MOMENTS:
                # The portable build copies by hand: its copy is held at
                # its first write.
                if moment[1] == "copy_file_range" and h.PORTABLE:
                    moment = ("the copy", "pwrite64", 1)
                # Before the put without a swap the name has no file: only
                # another program's save reaches it.
                if moment[0] == "just before the put" and (
                        action[0] != "another program saves by rename" or
                        not (way == "no swap" or h.PORTABLE)):
                    continue
                try:
                    _row(h, env, action, way, moment)
                except h.Failed as failure:
                    raise h.Failed("%s: %s" % (moment[0], failure))
        return run

    return [("window: %s, %s" % (action[0], way), case(action, way))
            for action in ACTIONS for way in WAYS]


# --- what the system says of the files -------------------------------------

def _mirror(h, env, *options):
    """A bindfs mirror of env's folder src at m; skips where none can be
    mounted. Returns the command that unmounts it."""
    h.needs_root()
    h.needs("bindfs")
    os.makedirs(env.path("src"), exist_ok=True)
    os.makedirs(env.path("m"), exist_ok=True)
    if subprocess.run(["bindfs", *options, env.path("src"), env.path("m")],
                      capture_output=True).returncode != 0:
        raise h.Skip("bindfs cannot mount here")
    return ["fusermount", "-u", env.path("m")]


def _mirrored_files(env):
    """The names in the mirror's folder src, less the mirror's own: bindfs
    keeps a file that was removed while open under a .fuse_hidden name until
    it is closed, which it learns of a moment after the run has ended. Those
    are waited for a little, then left out; any other name counts."""
    deadline = time.monotonic() + 5
    while True:
        names = sorted(os.listdir(env.path("src")))
        hidden = [name for name in names if name.startswith(".fuse_hidden")]
        if not hidden or time.monotonic() > deadline:
            return [name for name in names if name not in hidden]
        time.sleep(0.05)


def fact_cases(h):
    def writer_between_the_check_and_the_drop(env):
        """A writer opens the template while the run is held in the swap
        (a second): the swap is undone before the template is let go, so
        the write lands in the template under its name, and the run says
        that another program opened it."""
        h.needs("strace")
        h.without_linux_calls("write leases")
        original = env.template("t.tem")
        process = subprocess.Popen(
            ["strace", "-o", "/dev/null", "-e", "trace=renameat2", "-e",
             "inject=renameat2:delay_enter=1000000", env.binary, "t.tem", "-t", "CCCCCCCCCCCC"],
            cwd=env.dir, env=h.traced_environment(), stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        time.sleep(0.5)
        subprocess.run(["sh", "-c", "echo WRITER >> t.tem"], cwd=env.dir, check=True)
        status, output, _ = h.finish(process)
        h.check_equal(status, 1, "exit status")
        h.check(output.endswith('\nError: cannot replace "t.tem": another program opened it '
                                'meanwhile\n'), "output: %r" % output)
        h.check(env.read("t.tem") == original + b"WRITER\n", "the writer's line is lost")
        h.check_equal(env.files(), ["t.tem"], "files")

    def change_behind_a_mirror(env):
        """A FUSE mirror answers for a file from the kernel's cache: a line
        added to the template through the mirrored folder while the edit
        flushes its copy is seen all the same, and the edit refused."""
        h.needs("strace")
        unmount = _mirror(h, env)
        try:
            original = env.template("src/t.tem")
            process = subprocess.Popen(
                ["strace", "-qq", "-o", "/dev/null", "-e", "trace=fsync", "-e",
                 "inject=fsync:delay_enter=1500000:when=1", env.binary, "m/t.tem", "-t", h.NEW],
                cwd=env.dir, env=h.traced_environment(), stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            h.wait_for(process, "Changing file...")
            with open(env.path("src/t.tem"), "ab") as f:
                f.write(b"WRITER\n")
            status, output, _ = h.finish(process)
            h.check_equal(status, 1, "exit status")
            h.check(output.endswith('\nError: cannot replace "m/t.tem": another program changed '
                                    'it meanwhile\n'), "output: %r" % output)
            h.check(env.read("src/t.tem") == original + b"WRITER\n", "the line is lost")
            h.check_equal(_mirrored_files(env), ["t.tem"], "files")
        finally:
            subprocess.run(unmount, capture_output=True)

    def mirror_that_ignores(option, prepare, step, kept):
        def run(env):
            """A mirror that takes a change of metadata and keeps nothing of
            it: what the edit set is read back, so it is refused, and the
            template keeps its bytes and its metadata."""
            h.without_linux_calls("the read back of attributes")
            unmount = _mirror(h, env, option)
            try:
                original = env.template("src/t.tem")
                prepare(env.path("src/t.tem"))
                before = os.stat(env.path("src/t.tem"))
                status, output, error = env.run(["m/t.tem", "-t", h.NEW])
                h.check_equal(status, 1, "exit status")
                h.check(output.endswith('\nError: cannot keep the %s of "m/t.tem": %s\n'
                                        % (step, kept)), "output: %r" % output)
                h.check(env.read("src/t.tem") == original, "the template changed")
                after = os.stat(env.path("src/t.tem"))
                h.check_equal((after.st_mode, after.st_uid, after.st_gid),
                              (before.st_mode, before.st_uid, before.st_gid), "metadata")
                h.check_equal(_mirrored_files(env), ["t.tem"], "files")
            finally:
                subprocess.run(unmount, capture_output=True)
        return run

    def sparse_template(env):
        """A template whose table lies 3 GiB in, behind a hole: the edit
        copies only the data, so the hole stays a hole."""
        h.without_linux_calls("SEEK_DATA")
        original = env.template("t.tem")
        table = struct.unpack_from("<I", original, 32)[0]
        far = 3 << 30
        head = bytearray(original[:table])
        struct.pack_into("<I", head, 32, far)
        struct.pack_into("<I", head, 12, far + 12)
        with open(env.path("t.tem"), "wb") as f:
            f.write(head)
            f.seek(far)
            f.write(original[table:table + 12])
        if os.stat(env.path("t.tem")).st_blocks * 512 > 16 << 20:
            raise h.Skip("this file system keeps no holes")
        status, output, _ = env.run(["t.tem", "-t", h.NEW])
        h.check_equal(status, 0, "exit status: %r" % output)
        info = os.stat(env.path("t.tem"))
        h.check_equal(info.st_size, far + 12, "size")
        h.check(info.st_blocks * 512 < 16 << 20, "the hole was filled: %d blocks" % info.st_blocks)
        with open(env.path("t.tem"), "rb") as f:
            h.check(f.read(table) == bytes(head), "the bytes before the hole")
            f.seek(far)
            h.check_equal(f.read(), bytes(h.CODE_VALUES[c] for c in h.NEW), "the table")

    def owner(path):
        os.chown(path, 4321, 4321)
        os.chmod(path, 0o666)

    def group(path):
        os.chown(path, 0, 4322)

    def mode(path):
        os.chmod(path, 0o640)

    def attribute(path):
        subprocess.run(["setfattr", "-n", "user.kept", "-v", "1", path], check=True)

    def change_to_the_edit_then_an_undo(env):
        """After the put, another program appends to the template, which is
        the edit now, and a second program writes to the old content
        through another link: the check after the put sees the old content
        changed, but the put is not undone over the first program's line.
        The edit stands with it, the old content keeps its hidden name, and
        the line says where both are."""
        h.needs("strace")
        original = env.template("t.tem")
        os.link(env.path("t.tem"), env.path("link.tem"))
        process = subprocess.Popen(
            ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync", "-e",
             "inject=fsync:delay_enter=1500000:when=2", env.binary, "t.tem", "-t", h.NEW],
            cwd=env.dir, env=h.traced_environment(), stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        h.wait_for(process, "Changing file...")
        time.sleep(0.5)
        with open(env.path("t.tem"), "ab") as f:
            f.write(b"WRITER\n")
        with open(env.path("link.tem"), "ab") as f:
            f.write(b"OLD\n")
        status, output, error = h.finish(process)
        h.check_equal(status, 1, "exit status")
        hidden = [name for name in env.files() if name.startswith(".t.tem.")]
        h.check_equal(len(hidden), 1, "the old content's hidden name: %r" % env.files())
        # The lease tells of the second program's open, the state of its write.
        h.check(re.search(r'another program (opened|changed) it meanwhile; the file holds the new '
                          r'content, and the old is at "%s"\n$' % re.escape(env.path(hidden[0])),
                          output), "output: %r" % output[-200:])
        h.check(error.endswith("; the edit was made\n"), "error stream: %r" % error)
        h.check(env.read("t.tem") == h.with_types(original, h.NEW) + b"WRITER\n",
                "the line added to the edit is lost")
        h.check(env.read(hidden[0]) == original + b"OLD\n", "the old content is not at the hidden name")
        h.check(env.read("link.tem") == original + b"OLD\n", "the other link changed")
        h.check_equal(sorted(env.files()), sorted(["link.tem", "t.tem", hidden[0]]), "files")

    def stranger_at_the_hidden_name_as_it_is_dropped(env):
        """Another user's file is moved to the old content's hidden name in
        the moment between the run's last look at that name and its
        removal: the run removes only a name it has seen lead to its own
        file, so that file stays, whole, at the name it was moved to. The
        moment is the move of that name out of the way (the last of the
        run's, after the new file's own name where it kept one), found in a
        first run under strace."""
        h.needs("strace")
        original = env.template("t.tem")
        log = env.path("calls.log")
        calls = "renameat2,renameat,linkat,unlinkat"
        h.check_equal(env.run(["t.tem", "-t", h.NEW], env=h.traced_environment(),
                              prefix=["strace", "-qq", "-o", log, "-e", "trace=" + calls])[0],
                      0, "the counting run")
        counts, moves, removals = {}, [], []
        with open(log) as f:
            for line in f:
                call = line.split("(", 1)[0]
                counts[call] = counts.get(call, 0) + 1
                # The move out of the way, or where a run removes by the
                # name alone, the removal itself.
                if "varnosk-drop" in line and call != "unlinkat":
                    moves.append((call, counts[call]))
                elif call == "unlinkat" and '".t.tem.' in line and not moves:
                    removals.append((call, counts[call]))
        held = moves[-1] if moves else removals[0] if removals else None
        os.remove(log)
        h.check(held is not None, "no removal of the hidden name")
        env.write("t.tem", original)
        process = subprocess.Popen(
            ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + calls, "-e",
             "inject=%s:delay_enter=1500000:when=%d" % held, env.binary, "t.tem", "-t", h.NEW],
            cwd=env.dir, env=h.traced_environment(), stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        h.wait_for(process, "Changing file...")
        time.sleep(0.5)
        hidden = [name for name in env.files() if name.startswith(".t.tem.")]
        h.check_equal(len(hidden), 1, "the old content's hidden name")
        env.write("stranger", b"another user's file\n")
        os.rename(env.path("stranger"), env.path(hidden[0]))
        status, output, error = h.finish(process)
        h.check_equal((status, error), (0, ""), "exit status and error stream")
        h.check_equal(output, h.finished_edit(h.CODES, h.NEW), "output")
        h.check(env.read("t.tem") == h.with_types(original, h.NEW), "the edit")
        h.check(env.read(hidden[0]) == b"another user's file\n", "the other user's file is lost")
        h.check_equal(env.files(), sorted(["t.tem", hidden[0]]), "files")

    ignored = "the file system did not keep them"
    return [
        ("commit: another user's file at the hidden name as it is dropped",
         stranger_at_the_hidden_name_as_it_is_dropped),
        ("commit: a change to the edit after the put, then an undo", change_to_the_edit_then_an_undo),
        ("commit: a writer between the check and the drop", writer_between_the_check_and_the_drop),
        ("commit: a change behind a FUSE mirror", change_behind_a_mirror),
        ("commit: a mirror that ignores owners",
         mirror_that_ignores("--chown-ignore", owner, "owner and group", ignored)),
        ("commit: a mirror that ignores groups",
         mirror_that_ignores("--chgrp-ignore", group, "owner and group", ignored)),
        ("commit: a mirror that ignores modes",
         mirror_that_ignores("--chmod-ignore", mode, "permissions", ignored)),
        ("commit: a mirror that shows no attributes",
         mirror_that_ignores("--xattr-none", attribute, "extended attributes",
                             "the file system shows no extended attributes, so none could be "
                             "kept")),
        ("commit: a sparse template", sparse_template),
    ]


def _tracee(process):
    """The process that strace runs: its one child."""
    for _ in range(100):
        for task in os.listdir("/proc/%d/task" % process.pid):
            with open("/proc/%d/task/%s/children" % (process.pid, task)) as f:
                children = f.read().split()
            if children:
                return int(children[0])
        time.sleep(0.05)
    raise RuntimeError("strace started nothing")


def _kill_in_the_held_call(env, process, before):
    """Kills (SIGKILL: nothing can clean up) the run that strace holds in a
    call for five seconds: once a file of the run's has a hidden name beside
    the names in `before`, the call is reached within moments."""
    deadline = time.monotonic() + 4
    while time.monotonic() < deadline and not (set(env.files()) - before):
        time.sleep(0.01)
    time.sleep(0.5)
    os.kill(_tracee(process), signal.SIGKILL)
    process.communicate(timeout=60)


def _leftover_line(env, target, name, shown, same):
    """The line by which a run names the file `name` that lies at a hidden
    name beside `target`: only what it can see of it."""
    info = os.stat(env.path(name))
    when = time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime(info.st_mtime_ns // 10**9))
    return ('varnosk: "%s": "%s" lies beside it at a name that a run ended early leaves: '
            '%d bytes, last written %s, %s; remove it once it is not needed\n'
            % (target, shown, info.st_size, when,
               "the same bytes as the file itself" if same else "other bytes than the file itself"))


def leftover_cases(h):
    def killed_then_named(env, syscall, when, earlier=False, picture=False):
        """A run killed (SIGKILL: nothing can clean up) while a file of its
        own has a hidden name leaves that file; the next edit of the
        template names it on the error stream, with its size, its time and
        whether its bytes are the template's, removes nothing, and edits
        all the same. With `earlier`, a file
        that an earlier run left has the first hidden name already: the
        killed run takes the next, and the next edit names both. A picture
        that replaces an older one is written, and its leftover named, the
        same way."""
        h.needs("strace")
        original = env.template("t.tem")
        if picture:
            h.check_equal(env.run(["t.tem", "-p", "new.png"])[0], 0, "the picture's own run")
            new = env.read("new.png")
            os.remove(env.path("new.png"))
            original = h.PNG_SIGNATURE + b"an older picture"
            env.write("p.png", original)
            target, arguments = "p.png", ["t.tem", "-p", "p.png"]
        else:
            target, arguments, new = "t.tem", ["t.tem", "-t", h.NEW], h.with_types(original, h.NEW)
        hidden = "." + target + ".varnosk"
        if earlier:
            env.write(hidden, b"left by a run before")
            os.utime(env.path(hidden), (0, 0))
        others_before = set(env.files())
        process = subprocess.Popen(
            ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=%s" % syscall,
             "-e", "inject=%s:delay_enter=5000000:when=%d" % (syscall, when),
             env.binary, *arguments],
            cwd=env.dir, env=h.traced_environment(), stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        h.wait_for(process, "Changing file..." if not picture else "Terrain type mask:")
        _kill_in_the_held_call(env, process, others_before)
        # The new file's hidden name, or the name the old content was moved
        # aside to where names cannot be swapped; the next of the first
        # where an earlier run's file has it.
        others = {"t.tem"} | ({"p.png"} if picture else set()) | ({hidden} if earlier else set())
        left = [name for name in env.files() if name not in others]
        names = ("." + target + ".varnosk" + ("-2" if earlier else ""),
                 "." + target + ".varnosk-moved")
        h.check(len(left) == 1 and left[0] in names, "what the killed run left: %r" % left)
        left = left[0]
        kept = env.read(left)
        before = env.read(target)
        h.check(sorted([kept, before]) == sorted([original, new]),
                "the %s and the copy are the old and the new content" % target)
        # The copy lies where the file itself lies: a template's named by its
        # whole path (it is written where it lies, links followed), a
        # picture's beside the name as given.
        shown = (lambda name: name) if picture else env.path
        expected = [_leftover_line(env, target, left, shown(left), False)]
        if earlier:
            expected.append(_leftover_line(env, target, hidden, shown(hidden), False))
        next_run = ["t.tem", "-t", "CCCCCCCCCCCC"] if not picture else ["t.tem", "-p", "p.png"]
        status, output, error = env.run(next_run)
        h.check_equal(status, 0, "exit status of the next run")
        h.check_equal(sorted(error.splitlines(True)), sorted(expected), "error stream")
        h.check(env.read(left) == kept, "the copy changed")
        h.check_equal(sorted(env.files()), sorted(others | {left}), "files")

    def long_names_apart(env):
        """Two templates whose names share their first 240 characters: what
        a killed edit of one leaves is named by the next edit of that one
        only, never by an edit of the other."""
        h.needs("strace")
        first, second = "t" * 240 + "-first.tem", "t" * 240 + "-other.tem"
        original = env.template(first)
        env.template(second)
        process = subprocess.Popen(
            ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync",
             "-e", "inject=fsync:delay_enter=5000000:when=2", env.binary, first, "-t", h.NEW],
            cwd=env.dir, env=h.traced_environment(), stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        h.wait_for(process, "Changing file...")
        _kill_in_the_held_call(env, process, {first, second})
        left = [name for name in env.files() if name not in (first, second)]
        h.check_equal(len(left), 1, "what the killed run left: %r" % left)
        h.check(all(len(name) <= 255 for name in env.files()), "a name past 255 bytes")
        status, _, error = env.run([second, "-t", "CCCCCCCCCCCC"])
        h.check_equal((status, error), (0, ""), "the other template's edit")
        status, _, error = env.run([first, "-t", "CCCCCCCCCCCC"])
        h.check_equal(status, 0, "exit status of the next edit")
        h.check(env.path(left[0]) in error, "the next edit of the same template names %r: %r"
                % (left[0], error))
        h.check(sorted(env.files()) == sorted([first, second, left[0]]), "files: %r" % env.files())
        h.check(env.read(first) != original, "the edit")

    def killed_with_the_name_moved_aside(env):
        """Where no two names can be swapped (renameat2 made to fail, or the
        portable build), a run killed in the moment between the move of the
        template's name aside and the link of the new file at the free name
        leaves the name without a file; the next run on the name, a show,
        puts the old content back before it looks, and says so."""
        h.needs("strace")
        original = env.template("t.tem")
        command = ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=linkat,renameat2",
                   "-e", "inject=linkat:delay_enter=5000000:when=%d" % (1 if h.PORTABLE else 2)]
        if not h.PORTABLE:
            command += ["-e", "inject=renameat2:error=EINVAL"]
        process = subprocess.Popen(
            command + [env.binary, "t.tem", "-t", h.NEW], cwd=env.dir,
            env=h.traced_environment(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE)
        h.wait_for(process, "Changing file...")
        _kill_in_the_held_call(env, process, {"t.tem"})
        h.check_equal(env.files(), [".t.tem.varnosk", ".t.tem.varnosk-moved"],
                      "what the killed run left")
        h.check(env.read(".t.tem.varnosk-moved") == original, "the old content moved aside")
        status, _, error = env.run(["t.tem"])
        h.check_equal((status, error),
                      (0, 'varnosk: "t.tem": a run that ended early had moved it to '
                          '".t.tem.varnosk-moved"; it has its name back, with the content it had '
                          'before that run\n'), "the next run")
        h.check(env.read("t.tem") == original, "the template put back")
        h.check_equal(env.files(), [".t.tem.varnosk", "t.tem"], "files")

    def another_file_at_the_hidden_name(env, same, hidden=".t.tem.varnosk"):
        """A file that some other program put at a hidden name, and dated
        in the future: the edit names it by what it can see, never as the
        content of a run of its own, takes the next name, and leaves it as
        it is."""
        original = env.template("t.tem")
        other = original if same else b"another user's notes\n"
        env.write(hidden, other)
        future = time.time() + 10 * 365 * 24 * 3600
        os.utime(env.path(hidden), (future, future))
        expected = _leftover_line(env, "t.tem", hidden, env.path(hidden), same)
        status, _, error = env.run(["t.tem", "-t", h.NEW])
        h.check_equal(status, 0, "exit status")
        h.check_equal(error, expected, "error stream")
        h.check(env.read(hidden) == other, "the other file changed")
        h.check(env.read("t.tem") == h.with_types(original, h.NEW), "the edit")
        h.check_equal(env.files(), sorted([hidden, "t.tem"]), "files")

    return [
        ("commit: long names keep leftovers apart", long_names_apart),
        ("commit: killed with the new content named",
         lambda env: killed_then_named(env, "fsync" if h.PORTABLE else "renameat2", 1)),
        ("commit: killed before the old content is dropped",
         lambda env: killed_then_named(env, "fsync", 2)),
        ("commit: killed with an earlier run's file at the first hidden name",
         lambda env: killed_then_named(env, "fsync", 2, earlier=True)),
        ("commit: a picture killed before the old one is dropped",
         lambda env: killed_then_named(env, "fsync", 2, picture=True)),
        ("commit: killed with the name moved aside", killed_with_the_name_moved_aside),
        ("commit: another file at the hidden name, with other bytes",
         lambda env: another_file_at_the_hidden_name(env, False)),
        ("commit: another file at the hidden name, with the template's bytes",
         lambda env: another_file_at_the_hidden_name(env, True)),
        ("commit: another file at the hidden name a removal moves to",
         lambda env: another_file_at_the_hidden_name(env, False, ".t.tem.varnosk-drop")),
    ]


def flag_cases(h):
    def btrfs_flags(env):
        """On btrfs, a template without copy on write (chattr +C, which only
        an empty file takes) and one without compression (+m) keep their
        flag through an edit."""
        h.needs_root()
        h.without_linux_calls("file flags")
        for tool in ("unshare", "mkfs.btrfs", "chattr", "lsattr"):
            h.needs(tool)
        original = env.template("t.tem")
        script = (
            "truncate -s 300M fs.img && mkfs.btrfs -q fs.img >/dev/null 2>&1 && mkdir m && "
            "mount -o loop fs.img m && echo mounted && touch m/c.tem && chattr +C m/c.tem && "
            "cat t.tem >> m/c.tem && cp t.tem m/n.tem && chattr +m m/n.tem && "
            "%s m/c.tem -t %s >/dev/null && %s m/n.tem -t %s >/dev/null && "
            "lsattr -d m/c.tem m/n.tem && cat m/c.tem m/n.tem > edited && ls -A m > files && "
            "umount m"
            % (shlex.quote(env.binary), h.NEW, shlex.quote(env.binary), h.NEW))
        result = subprocess.run(["unshare", "-m", "sh", "-c", script], cwd=env.dir,
                                capture_output=True, text=True)
        # A failed edit stops the script too, which is no reason to skip.
        if "mounted" not in result.stdout.split():
            raise h.Skip("cannot make a btrfs file system here: " + result.stderr.strip())
        h.check_equal(result.returncode, 0, "status: %s" % result.stderr)
        # lsattr's lines: the flags, then the name.
        flags = dict(line.split()[::-1] for line in result.stdout.splitlines() if " m/" in line)
        h.check("C" in flags.get("m/c.tem", ""), "no copy on write is lost: %r" % result.stdout)
        h.check("m" in flags.get("m/n.tem", ""), "no compression is lost: %r" % result.stdout)
        h.check(env.read("edited") == h.with_types(original, h.NEW) * 2, "the edits")
        with open(env.path("files")) as f:
            h.check_equal(f.read().split(), ["c.tem", "n.tem"], "files on the btrfs")

    def xfs_project(env):
        """On XFS, a template in a quota project (FS_IOC_FSSETXATTR) stays in
        it through an edit."""
        h.needs_root()
        h.without_linux_calls("file flags")
        for tool in ("unshare", "mkfs.xfs", "xfs_io"):
            h.needs(tool)
        original = env.template("t.tem")
        script = (
            "truncate -s 320M fs.img && mkfs.xfs -q fs.img >/dev/null 2>&1 && mkdir m && "
            "mount -o loop fs.img m && echo mounted && cp t.tem m/p.tem && xfs_io -c 'chproj 4242' m/p.tem && "
            "%s m/p.tem -t %s >/dev/null && xfs_io -c lsproj m/p.tem && cat m/p.tem > edited && "
            "ls -A m > files && umount m"
            % (shlex.quote(env.binary), h.NEW))
        result = subprocess.run(["unshare", "-m", "sh", "-c", script], cwd=env.dir,
                                capture_output=True, text=True)
        if "mounted" not in result.stdout.split():
            raise h.Skip("cannot make an XFS file system here: " + result.stderr.strip())
        h.check_equal(result.returncode, 0, "status: %s" % result.stderr)
        h.check_equal(result.stdout.split(), ["mounted", "projid", "=", "4242"], "the project")
        h.check(env.read("edited") == h.with_types(original, h.NEW), "the edit")
        with open(env.path("files")) as f:
            h.check_equal(f.read().split(), ["p.tem"], "files on the XFS")

    return [("write: btrfs flags that only an empty file takes", btrfs_flags),
            ("write: the XFS quota project", xfs_project)]
