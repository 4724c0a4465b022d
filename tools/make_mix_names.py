#!/usr/bin/env python3
"""Writes src/archive/mix_names.cc, the names the archive listing knows
without an archive's own name list: the game's template file names of its
four theaters, from a table of lines "THEATER<TAB>FILE NAME" (a first line
beginning with '#' is skipped), and the theaters' palettes. Each name is kept
upper-case, with its id, sorted by id for a bisection.

  python3 tools/make_mix_names.py TABLE > src/archive/mix_names.cc
"""

import sys

PALETTES = ["TEMPERAT.PAL", "SNOW.PAL", "INTERIOR.PAL", "DESERT.PAL"]


LOOKUP = """std::string_view BuiltInMixName(std::uint32_t id) {
  const auto signedId = static_cast<std::int32_t>(id);
  const MixName* end = kBuiltInMixNames + kBuiltInMixNameCount;
  const MixName* found = std::lower_bound(
      kBuiltInMixNames, end, signedId,
      [](const MixName& name, std::int32_t wanted) { return static_cast<std::int32_t>(name.id) < wanted; });
  return found != end && found->id == id ? std::string_view(found->name) : std::string_view();
}
"""


def mix_id(name):
    data = name.upper().encode("ascii")
    data += b"\0" * (-len(data) % 4)
    value = 0
    for at in range(0, len(data), 4):
        group = int.from_bytes(data[at:at + 4], "little")
        value = (((value << 1) | (value >> 31)) + group) & 0xFFFFFFFF
    return value


def signed(value):
    return value - (1 << 32) if value & 0x80000000 else value


def main():
    names = []
    with open(sys.argv[1], encoding="ascii") as table:
        for line in table:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            theater, name = line.split("\t")
            names.append(name.upper())
    names += PALETTES
    ids = {}
    for name in names:
        other = ids.setdefault(mix_id(name), name)
        if other != name:
            sys.exit(f"{name} and {other} have one id")
    out = sys.stdout
    out.write("// The names the archive listing knows without an archive's own name list:\n"
              f"// the {len(names) - len(PALETTES)} template files of the game's four theaters "
              "and their palettes,\n"
              "// sorted by id as the game sorts an index. Made by tools/make_mix_names.py;\n"
              "// do not edit.\n\n"
              "#include \"archive/mix_names.h\"\n\n#include <algorithm>\n\n"
              "namespace varnosk {\n\n"
              "const MixName kBuiltInMixNames[] = {\n")
    for value in sorted(ids, key=signed):
        out.write(f"    {{0x{value:08X}, \"{ids[value]}\"}},\n")
    out.write("};\n\nconst std::size_t kBuiltInMixNameCount = sizeof kBuiltInMixNames / sizeof kBuiltInMixNames[0];\n\n"
              + LOOKUP + "\n}  // namespace varnosk\n")


if __name__ == "__main__":
    main()
