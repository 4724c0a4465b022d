#!/usr/bin/env python3
"""The README's examples are what the runs print.

Every fenced block of README.md without a language whose first line starts
with "$ " is an example: each "$ COMMAND" line is run by bash, and the lines
after it, up to the next "$ " or the end of the block, are what it prints,
standard output and standard error together as a terminal shows them, byte
for byte; each command sees the exit status of the one before it in $?. A
line "..." stands for any lines. The blocks run in order, in one
temporary folder that holds what a reader has at the top of the project:
examples/ (the sample and its palette), build/release/varnosk,
build/release/make_template and build/release/make_mix (the programs under
test), `varnosk` on the
PATH, and a copy of the sample as hill01.tem for the Scripting examples. A
block whose output says that another program has a file open runs while
make_template holds that file.

  readme_test.py --readme README.md --binary PATH --make-template PATH
                 --make-mix PATH --examples DIR

Exits 0 when every example printed what the README says, 1 otherwise.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

HELD = re.compile(r'varnosk: "([^"]+)": another program has it open')


def examples(readme):
    """The example blocks: lists of (line number, command, expected lines)."""
    blocks, block, indent, start = [], None, "", 0
    for number, line in enumerate(readme.splitlines(), 1):
        fence = re.match(r"^(\s*)```(\S*)\s*$", line)
        if fence and block is None:
            block, indent, start = ([] if fence.group(2) == "" else None), fence.group(1), number
            if block is None:
                block = False  # a block with a language: read past
            continue
        if fence and block is not None:
            if block and block[0][1].startswith("$ "):
                blocks.append((start, block))
            block = None
            continue
        if block is not None and block is not False:
            block.append((number, line[len(indent):] if line.startswith(indent) else line))
    runs = []
    for start, lines in blocks:
        run = []
        for number, text in lines:
            if text.startswith("$ "):
                run.append((number, text[2:], []))
            else:
                run[-1][2].append(text)
        runs.append((start, run))
    return runs


def matches(expected, got):
    """Whether the lines got are the lines expected, "..." standing for any."""
    if not expected:
        return not got
    if expected[0] == "...":
        return any(matches(expected[1:], got[i:]) for i in range(len(got) + 1))
    return bool(got) and got[0] == expected[0] and matches(expected[1:], got[1:])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--readme", required=True)
    parser.add_argument("--binary", required=True)
    parser.add_argument("--make-template", required=True)
    parser.add_argument("--make-mix", required=True)
    parser.add_argument("--examples", required=True)
    options = parser.parse_args()

    with open(options.readme, encoding="utf-8") as f:
        runs = examples(f.read())
    work = tempfile.mkdtemp(prefix="varnosk-readme-")
    failures, count = [], 0
    try:
        shutil.copytree(options.examples, os.path.join(work, "examples"))
        shutil.copy(os.path.join(options.examples, "hill01.tem"), os.path.join(work, "hill01.tem"))
        programs = os.path.join(work, "build", "release")
        os.makedirs(programs)
        os.symlink(os.path.abspath(options.binary), os.path.join(programs, "varnosk"))
        os.symlink(os.path.abspath(options.make_template), os.path.join(programs, "make_template"))
        os.symlink(os.path.abspath(options.make_mix), os.path.join(programs, "make_mix"))
        environment = {"PATH": programs + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
                       "HOME": work}
        for start, run in runs:
            held = [HELD.search(line).group(1) for _, _, out in run for line in out if HELD.search(line)]
            holder = None
            if held:
                holder = subprocess.Popen([os.path.abspath(options.make_template), "--hold", held[0]], cwd=work,
                                          stdin=subprocess.PIPE, stdout=subprocess.PIPE)
                holder.stdout.readline()
            try:
                status = 0
                for number, command, expected in run:
                    count += 1
                    # Each command sees the status of the one before it, as
                    # "echo $?" after it expects.
                    result = subprocess.run(["bash", "-c", "(exit %d); %s" % (status, command)],
                                            cwd=work, env=environment, stdin=subprocess.DEVNULL,
                                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                    status = result.returncode
                    got = result.stdout.decode("utf-8", "replace").split("\n")
                    if got and got[-1] == "":
                        got.pop()
                    if not matches(expected, got):
                        failures.append("README.md:%d: %s\n  want %r\n  got  %r"
                                        % (number, command, expected, got))
            finally:
                if holder:
                    holder.communicate(b"\n", timeout=30)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        print("FAIL " + failure)
    print("%d passed, %d failed" % (count - len(failures), len(failures)))
    return 1 if failures or count == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
