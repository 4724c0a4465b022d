#!/usr/bin/env python3
"""Checks that a package ships the notice of every library its program
contains, and of no other.

  check_notices.py archive MAP LICENSE NOTICES_DIR
      MAP is the program's link map (-Wl,-Map): the static archives named
      there whose members were linked in are the libraries the program
      contains. Each is known below, with the notice it needs (or why it
      needs none); an archive not known here fails the check, so a library
      added to the link is given its notice before it ships. LICENSE (the
      static tarball's LICENSE or the ZIP's LICENSE.txt) must hold each
      needed notice of NOTICES_DIR, and no other.
  check_notices.py deb DEPENDS COPYRIGHT
      DEPENDS is the .deb's Depends field (from dpkg-shlibdeps): every
      package the program links dynamically is named in its copyright file.
"""

import os
import re
import sys

LGPL = "lgpl-2.1"

# archive -> the notices it needs; None: none is needed, and why.
LINUX = {
    "libc.a": ["glibc", LGPL], "libm.a": ["glibc", LGPL], "libpthread.a": ["glibc", LGPL],
    "libdl.a": ["glibc", LGPL], "librt.a": ["glibc", LGPL], "libmvec.a": ["glibc", LGPL],
    "libacl.a": ["libacl", LGPL],
    "libattr.a": ["libattr", LGPL],
    "libz.a": ["zlib"],
    "libgcrypt.a": ["libgcrypt", LGPL],
    "libgpg-error.a": ["libgpg-error", LGPL],
}
WINDOWS = {
    "libpthread.a": ["winpthreads"], "libwinpthread.a": ["winpthreads"],
    "libmingw32.a": ["mingw-w64-runtime"], "libmingwex.a": ["mingw-w64-runtime"],
    "libmsvcrt.a": ["mingw-w64-runtime"], "libmoldname.a": ["mingw-w64-runtime"],
    "libz.a": ["zlib"],
    "libgcrypt.a": ["libgcrypt", LGPL],
    "libgpg-error.a": ["libgpg-error", LGPL],
}
# The compiler's runtime is under the GCC Runtime Library Exception, which
# asks for no notice; Windows' own DLLs are reached through import
# libraries, which hold no code of a library.
NO_NOTICE_RUNTIME = {"libstdc++.a", "libsupc++.a", "libgcc.a", "libgcc_eh.a"}
WINDOWS_IMPORTS = re.compile(
    r"^lib(kernel32|kernelbase|ntdll|user32|advapi32|shell32|ole32|oleaut32|ws2_32|bcrypt|"
    r"ucrtbase|api-ms-win-[a-z0-9-]+)\.a$")


def linked_archives(map_path):
    """The archives whose members the link took in."""
    archives = set()
    with open(map_path, encoding="latin-1") as f:
        text = f.read()
    start = text.find("Archive member included")
    if start < 0:
        sys.exit("%s names no archive members" % map_path)
    for line in text[start:].splitlines()[1:]:
        if not line.strip():
            continue
        if not line.startswith((" ", "\t")) and "(" not in line:
            break  # the next section
        match = re.match(r"^(\S+\.a)\(", line)
        if match:
            archives.add(os.path.normpath(match.group(1)))
    return archives


def check_archive(map_path, license_path, notices_dir):
    needed, problems = set(), []
    for archive in sorted(linked_archives(map_path)):
        if not os.path.isabs(archive):
            continue  # the project's own libraries, in its build folder
        name = os.path.basename(archive)
        windows = "mingw32" in archive
        table = WINDOWS if windows else LINUX
        if name in table:
            needed.update(table[name])
        elif name in NO_NOTICE_RUNTIME or (windows and WINDOWS_IMPORTS.match(name)):
            continue
        else:
            problems.append("%s is linked in, and no notice is known for it (.ci/check_notices.py)"
                            % archive)
    with open(license_path, "rb") as f:
        shipped = f.read().replace(b"\r\n", b"\n")
    for notice in sorted(os.listdir(notices_dir)):
        library = notice.removesuffix(".txt")
        with open(os.path.join(notices_dir, notice), "rb") as f:
            held = f.read() in shipped
        if held != (library in needed):
            problems.append("%s %s the notice of %s, which the program %s" % (
                license_path, "holds" if held else "lacks", library,
                "does not need" if held else "needs"))
    for library in sorted(needed):
        if not os.path.exists(os.path.join(notices_dir, library + ".txt")):
            problems.append("no notice %s/%s.txt" % (notices_dir, library))
    if problems:
        sys.exit("\n".join(problems))
    print("%s: the notices of %s" % (license_path, ", ".join(sorted(needed))))


def check_deb(depends, copyright_path):
    with open(copyright_path) as f:
        text = f.read()
    packages = [re.match(r"\s*([a-z0-9.+-]+)", part).group(1)
                for part in depends.replace("|", ",").split(",") if part.strip()]
    missing = [package for package in packages if not re.search(r"\b%s\b" % re.escape(package), text)]
    if missing:
        sys.exit("%s does not name %s, which the .deb depends on" % (copyright_path, ", ".join(missing)))
    print("%s names every package the .deb depends on: %s" % (copyright_path, ", ".join(packages)))


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "archive":
        check_archive(*sys.argv[2:])
    elif len(sys.argv) == 4 and sys.argv[1] == "deb":
        check_deb(*sys.argv[2:])
    else:
        sys.exit(__doc__)
