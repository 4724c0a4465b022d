"""The tests' data files in tests/data, read as tests/support/test_data.h
reads them for the C++ tests (that header describes the format): records of
a [name], fields ("key value", where "C*256" stands for 256 C's) and text
lines ("|text", a final backslash for no line end)."""

import os
import re

DATA_DIR = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "data")


class Record:
    def __init__(self, name):
        self.name = name
        self.fields = {}
        self.text = ""

    def words(self, key):
        return self.fields[key].split()


def read(file_name):
    """The records of tests/data/`file_name`, in their order."""
    path = os.path.join(DATA_DIR, file_name)
    records = []
    with open(path, encoding="utf-8") as data:
        for number, line in enumerate(data.read().splitlines(), 1):
            where = "%s:%d: " % (path, number)
            if not line or line.startswith("#"):
                continue
            if line.startswith("["):
                if not line.endswith("]"):
                    raise ValueError(where + "a record's name ends in ']'")
                if any(record.name == line[1:-1] for record in records):
                    raise ValueError(where + "a second " + line)
                records.append(Record(line[1:-1]))
            elif not records:
                raise ValueError(where + "a line before the first [name]")
            elif line.startswith("|"):
                records[-1].text += line[1:-1] if line.endswith("\\") else line[1:] + "\n"
            else:
                if line[0] in " \t":
                    raise ValueError(where + "a line that begins with a blank")
                key, value = (line.split(None, 1) + [""])[:2]
                if key in records[-1].fields:
                    raise ValueError(where + "a second " + key)
                records[-1].fields[key] = re.sub(r"(.)\*(\d+)", lambda m: m.group(1) * int(m.group(2)),
                                                 value.strip(" \t"))
    return records


_texts = {}


def text(name, **fields):
    """The text of that name in texts.txt with each {key} of `fields` filled in."""
    if not _texts:
        _texts.update((record.name, record.text) for record in read("texts.txt"))
    filled = _texts[name]
    for key, value in fields.items():
        filled = filled.replace("{%s}" % key, str(value))
    if "{" in filled:
        raise ValueError("[%s] has a field left unfilled: %r" % (name, filled))
    return filled
