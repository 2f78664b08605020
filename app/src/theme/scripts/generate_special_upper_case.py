#!/usr/bin/python3
"""Writes src/special_upper_case.inc: the code points whose full upper-case form is more
than one code point (U+00DF -> "SS"), which utf8proc's one-to-one mapping lacks.

    /usr/bin/python3 app/src/theme/scripts/generate_special_upper_case.py
"""

import os

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "src", "special_upper_case.inc")


def c_bytes(text):
    return '"' + "".join("\\x%02x" % b for b in text.encode()) + '"'


rows = [(cp, chr(cp).upper()) for cp in range(0x110000)
        if 0xD800 > cp or cp > 0xDFFF
        if len(chr(cp).upper()) > 1]
lines = ["// Written by scripts/generate_special_upper_case.py.",
         "// {code point, UTF-8 of its full upper-case form}, sorted by code point."]
lines += [f"{{0x{cp:04x}, {c_bytes(upper)}}}," for cp, upper in rows]
with open(OUT, "w") as f:
    f.write("\n".join(lines) + "\n")
