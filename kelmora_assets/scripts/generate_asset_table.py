#!/usr/bin/python3
"""Writes the embedded asset table: an assembler file that pulls every asset's bytes
into the program with .incbin, and a C++ file with the sorted lookup tables (path,
size, SHA-256, file times)."""

import hashlib
import os
import sys

# First path component -> store; files at the top level are the onboarding images.
BACKGROUND_FOLDERS = {"kelmora", "special_edition", "pembra_bundled"}


def store_of(rel):
    parts = rel.split("/")
    if len(parts) == 1:
        return "onboarding", rel
    if parts[0] == "icons":
        return "icons", rel
    if parts[0] in BACKGROUND_FOLDERS:
        return "backgrounds", rel
    if parts[0] == "themes":
        return "themes", "/".join(parts[1:])
    if parts[0] == "fonts":
        return "fonts", "/".join(parts[1:])
    sys.exit(f"asset {rel}: no store for folder {parts[0]}")


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def main():
    root, out_asm, out_cpp = sys.argv[1], sys.argv[2], sys.argv[3]
    files = []
    for folder, dirs, names in os.walk(root):
        dirs.sort()
        for name in sorted(names):
            full = os.path.join(folder, name)
            files.append(os.path.relpath(full, root).replace(os.sep, "/"))

    stores = {"icons": [], "onboarding": [], "backgrounds": [], "themes": [], "fonts": []}
    asm = ['    .section .rodata.kelmora_assets,"a"']
    for index, rel in enumerate(sorted(files)):
        full = os.path.join(root, rel)
        with open(full, "rb") as f:
            data = f.read()
        st = os.stat(full)
        store, key = store_of(rel)
        stores[store].append((key.encode(), index, len(data), hashlib.sha256(data).digest(),
                              int(st.st_mtime), int(st.st_ctime)))
        asm += [f"    .balign 16", f"    .globl kelmora_asset_{index}", f"kelmora_asset_{index}:",
                f"    .incbin {c_string(os.path.abspath(full))}"]
    asm += ["    .byte 0", '    .section .note.GNU-stack,"",@progbits', ""]

    cpp = ['#include "asset_table.hpp"', "", "extern \"C\" {"]
    for index in range(len(files)):
        cpp.append(f"extern const unsigned char kelmora_asset_{index}[];")
    cpp += ["}", "", "namespace kelmora_assets::detail {", ""]
    for store, rows in stores.items():
        rows.sort()  # byte order of the path, as the lookup's binary search expects
        cpp.append(f"const AssetRow k_{store}[] = {{")
        for key, index, size, digest, mtime, ctime in rows:
            hexes = ", ".join(f"0x{b:02x}" for b in digest)
            cpp.append(f"    {{{c_string(key.decode())}, kelmora_asset_{index}, {size}u, {{{hexes}}}, "
                       f"{mtime}u, {ctime}u}},")
        if not rows:
            cpp.append("    {\"\", nullptr, 0u, {}, 0u, 0u},")
        cpp.append("};")
        count = len(rows)
        cpp.append(f"const std::span<const AssetRow> {store}_rows(k_{store}, {count});")
        cpp.append("")
    cpp.append("}  // namespace kelmora_assets::detail")
    for path, text in ((out_asm, "\n".join(asm)), (out_cpp, "\n".join(cpp) + "\n")):
        old = open(path).read() if os.path.exists(path) else None
        if old != text:
            with open(path, "w") as f:
                f.write(text)


main()
