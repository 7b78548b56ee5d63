#!/usr/bin/python3

# SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
#
# SPDX-License-Identifier: BSD-3-Clause

"""Checks that the code a document quotes is the code that the examples compile.

    docs/check_snippets.py [--update] SOURCE_DIR DOCUMENT...

A document marks a quoted block with a comment on the line before its fence,

    <!-- snippet: examples/sendreceive/main.cpp send -->

and the example marks the same lines between two "//! [send]" lines, which is
also what Doxygen's \\snippet quotes. Each block must be the example's lines,
indented alike or not. A marker without its block or its lines fails.
--update writes the examples' lines into the documents instead.
"""

import difflib
import os
import re
import sys
import textwrap

MARKER = re.compile(r"^\s*<!-- snippet: (\S+) (\S+) -->$")


def region(path, name):
    tag = "//! [%s]" % name
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    marks = [i for i, line in enumerate(lines) if line.strip() == tag]
    if len(marks) != 2:
        raise ValueError("%s: %d lines '%s', not 2" % (path, len(marks), tag))
    return textwrap.dedent("\n".join(lines[marks[0] + 1 : marks[1]])).strip("\n")


def blocks(lines, document):
    for number, line in enumerate(lines):
        match = MARKER.match(line)
        if not match:
            continue
        fence = number + 1
        if fence >= len(lines) or not lines[fence].lstrip().startswith("```"):
            raise ValueError("%s:%d: no code block after the snippet marker" % (document, number + 1))
        end = next((i for i in range(fence + 1, len(lines)) if lines[i].lstrip().startswith("```")), None)
        if end is None:
            raise ValueError("%s:%d: the code block does not end" % (document, fence + 1))
        quoted = textwrap.dedent("\n".join(lines[fence + 1 : end])).strip("\n")
        indent = lines[fence][: len(lines[fence]) - len(lines[fence].lstrip())]
        yield number + 1, fence + 1, end, indent, match.group(1), match.group(2), quoted


def main(argv):
    update = len(argv) > 1 and argv[1] == "--update"
    if update:
        argv = argv[:1] + argv[2:]
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    source, documents = argv[1], argv[2:]
    failed = False
    count = 0
    for document in documents:
        with open(document, encoding="utf-8") as f:
            lines = f.read().split("\n")
        replaced = list(lines)
        # From the last block up, so that the earlier blocks' lines stay put.
        for line, first, end, indent, example, name, quoted in reversed(list(blocks(lines, document))):
            count += 1
            compiled = region(os.path.join(source, example), name)
            if update:
                replaced[first:end] = [(indent + l) if l else l for l in compiled.split("\n")]
            elif quoted != compiled:
                failed = True
                print("FAIL: %s:%d quotes %s [%s] otherwise (- compiled, + quoted):" % (document, line, example, name))
                sys.stdout.writelines(
                    difflib.unified_diff(compiled.splitlines(True), quoted.splitlines(True), example, document)
                )
                print()
        if update and replaced != lines:
            with open(document, "w", encoding="utf-8") as f:
                f.write("\n".join(replaced))
            print("updated %s" % document)
    if count == 0:
        print("FAIL: no snippet marker in %s" % ", ".join(documents))
        return 1
    if not failed:
        print("%d quoted blocks, each the compiled example's code" % count)
    return 1 if failed else 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except (OSError, ValueError) as error:
        print("FAIL: %s" % error)
        sys.exit(1)
