#!/usr/bin/env python3
"""Checks the resources of a Windows program, for .ci/windows:

    python3 .ci/pe_resources.py varnosk.exe VERSION

The program must carry an application manifest (resource type 24, id 1)
that asks for no elevation (asInvoker), is long-path aware and names
Windows 7, 8, 8.1 and 10/11 as supported, and version information
(resource type 16) with the product name, a file description, and VERSION
as its file and product version, in the strings and in the fixed numbers.
It prints what it found and exits with 1 on the first thing missing.

The reader follows the PE format as far as the resource section: the
headers, the section table, the resource directory's three levels (type,
name, language) and the version information's nested blocks.
"""

import struct
import sys
import xml.etree.ElementTree as ElementTree

RT_VERSION = 16
RT_MANIFEST = 24

SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
}


def fail(message):
    print("error: " + message, file=sys.stderr)
    sys.exit(1)


class Program:
    """A PE file's sections and the resources in it."""

    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            fail("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            fail("no PE signature")
        sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        if magic not in (0x10B, 0x20B):
            fail("unknown optional header 0x%x" % magic)
        # The data directories follow the optional header's fixed fields,
        # which are longer in a 64-bit program.
        directories = optional + (112 if magic == 0x20B else 96)
        self.resource_rva, self.resource_size = struct.unpack_from("<II", data, directories + 2 * 8)
        self.sections = []
        table = optional + optional_size
        for index in range(sections):
            size, rva, raw_size, raw = struct.unpack_from("<IIII", data, table + 40 * index + 8)
            self.sections.append((rva, max(size, raw_size), raw))

    def offset(self, rva):
        for start, size, raw in self.sections:
            if start <= rva < start + size:
                return raw + rva - start
        fail("address 0x%x is in no section" % rva)

    def resources(self):
        """{(type, name): bytes} for every resource, of its first language."""
        if self.resource_rva == 0:
            return {}
        base = self.offset(self.resource_rva)
        found = {}

        def entries(directory):
            named, numbered = struct.unpack_from("<HH", self.data, base + directory + 12)
            for index in range(named + numbered):
                key, target = struct.unpack_from("<II", self.data, base + directory + 16 + 8 * index)
                yield key, target

        for kind, names in entries(0):
            for name, languages in entries(names & 0x7FFFFFFF):
                for _, leaf in entries(languages & 0x7FFFFFFF):
                    rva, size = struct.unpack_from("<II", self.data, base + leaf)
                    start = self.offset(rva)
                    found.setdefault((kind, name), self.data[start:start + size])
        return found


def version_blocks(data, offset=0):
    """One block of version information and those nested in it:
    (key, value bytes, text or None, children)."""
    length, value_length, kind = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    position = offset + 6
    key = ""
    while True:
        character = struct.unpack_from("<H", data, position)[0]
        position += 2
        if character == 0:
            break
        key += chr(character)
    position = (position + 3) & ~3
    value_bytes = value_length * 2 if kind == 1 else value_length
    value = data[position:position + value_bytes]
    text = value.decode("utf-16-le").rstrip("\0") if kind == 1 else None
    position = (position + value_bytes + 3) & ~3
    children = []
    while position < end:
        child = version_blocks(data, position)
        children.append(child[:4])
        position = (position + child[4] + 3) & ~3
    return key, value, text, children, length


def check_manifest(text):
    print("manifest:")
    print(text.decode("utf-8").strip())
    root = ElementTree.fromstring(text)
    levels = [e.get("level") for e in root.iter() if e.tag.endswith("}requestedExecutionLevel")]
    if levels != ["asInvoker"]:
        fail("the manifest asks for the execution level %r, not asInvoker" % levels)
    aware = [e.text.strip() for e in root.iter() if e.tag.endswith("}longPathAware")]
    if aware != ["true"]:
        fail("the manifest is not long-path aware: %r" % aware)
    ids = {e.get("Id").lower() for e in root.iter() if e.tag.endswith("}supportedOS")}
    for guid, system in SUPPORTED_OS.items():
        if guid not in ids:
            fail("the manifest does not name %s as supported" % system)


def check_version(data, version):
    key, fixed, _, children, _ = version_blocks(data)
    if key != "VS_VERSION_INFO":
        fail("version information without VS_VERSION_INFO: %r" % key)
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIIIII", fixed)
    if signature != 0xFEEF04BD:
        fail("version information without its fixed part")
    wanted = [int(part) for part in version.split(".")] + [0] * (4 - len(version.split(".")))

    def numbers(ms, ls):
        return [ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF]

    strings = {}
    for child_key, _, _, tables, in children:
        if child_key == "StringFileInfo":
            for _, _, _, entries in tables:
                for name, _, text, _ in entries:
                    strings[name] = text
    print("version information: file %s, product %s" % (
        ".".join(map(str, numbers(file_ms, file_ls))), ".".join(map(str, numbers(product_ms, product_ls)))))
    for name, text in sorted(strings.items()):
        print("  %-17s %s" % (name, text))
    if numbers(file_ms, file_ls) != wanted or numbers(product_ms, product_ls) != wanted:
        fail("the fixed version numbers are not %s" % version)
    for name, text in (("ProductName", "Varnosk"), ("FileVersion", version), ("ProductVersion", version)):
        if strings.get(name) != text:
            fail("%s is %r, not %r" % (name, strings.get(name), text))
    if not strings.get("FileDescription"):
        fail("the version information has no FileDescription")


def main():
    if len(sys.argv) != 3:
        fail("usage: pe_resources.py PROGRAM VERSION")
    with open(sys.argv[1], "rb") as program:
        resources = Program(program.read()).resources()
    manifest = resources.get((RT_MANIFEST, 1))
    if manifest is None:
        fail("%s has no application manifest (resource 24, id 1)" % sys.argv[1])
    check_manifest(manifest)
    version = [data for (kind, _), data in resources.items() if kind == RT_VERSION]
    if not version:
        fail("%s has no version information" % sys.argv[1])
    check_version(version[0], sys.argv[2])
    print("%s: manifest and version information as they should be" % sys.argv[1])


if __name__ == "__main__":
    main()
