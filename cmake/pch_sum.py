#!/usr/bin/env python3
"""Writes the checksum the compiler cache reads in place of a precompiled
header (ccache's pch_external_checksum): GCC's .gch differs from build to
build even for the same headers, so objects compiled against it would never
hit the cache in another checkout. The checksum covers what the .gch is made
of: every header it includes, by name (relative to the checkout) and
content, and the flags that chose them.

    pch_sum.py OUT SOURCE_DIR BINARY_DIR HEADER -- COMPILER FLAGS...
"""
import hashlib
import os
import subprocess
import sys


def relative(text, roots):
    """text with the checkout's folders named by tag (a path or a flag)."""
    for tag, root in roots:
        text = text.replace(root, tag)
    return text


def dependencies(make_rule):
    """The prerequisites of a make rule written by -M."""
    text = make_rule.replace("\\\n", " ")
    _, _, prerequisites = text.partition(": ")
    names, current, escaped = [], "", False
    for ch in prerequisites:
        if escaped:
            current += ch
            escaped = False
        elif ch == "\\":
            escaped = True
        elif ch.isspace():
            if current:
                names.append(current)
            current = ""
        else:
            current += ch
    if current:
        names.append(current)
    return names


def main(argv):
    if len(argv) < 7 or argv[5] != "--":
        print(__doc__, file=sys.stderr)
        return 2
    out, source_dir, binary_dir, header = argv[1:5]
    command = argv[6:]
    # The binary folder may lie inside the checkout: the longer root first.
    roots = sorted([("<bin>", os.path.normpath(binary_dir)), ("<src>", os.path.normpath(source_dir))],
                   key=lambda r: -len(r[1]))
    rule = subprocess.run(command + ["-x", "c++-header", "-M", header],
                          check=True, capture_output=True, text=True).stdout
    digest = hashlib.sha256()
    digest.update(" ".join(relative(a, roots) for a in command[1:]).encode() + b"\n")
    version = subprocess.run([command[0], "--version"], check=True, capture_output=True, text=True).stdout
    digest.update(version.encode())
    for name in dependencies(rule):
        with open(name, "rb") as f:
            content = hashlib.sha256(f.read()).hexdigest()
        digest.update(f"{relative(os.path.normpath(name), roots)} {content}\n".encode())
    new = digest.hexdigest() + "\n"
    try:
        with open(out, encoding="utf-8") as f:
            if f.read() == new:
                return 0
    except OSError:
        pass
    with open(out + ".tmp", "w", encoding="utf-8") as f:
        f.write(new)
    os.replace(out + ".tmp", out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
