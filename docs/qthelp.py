#!/usr/bin/python3

# SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
#
# SPDX-License-Identifier: BSD-3-Clause

"""The API documentation and Qt's: Qt's tag files, the help file's index
mended, and both checked.

    docs/qthelp.py tags QT_TAGS OUTPUT
    docs/qthelp.py keywords QHP
    docs/qthelp.py check-qch [--qt-links] QT_LINK_PREFIX QCH
    docs/qthelp.py check-html [--qt-links] QT_DOCS_URL HTML_DIR

"tags" copies one of Qt's tag files for Doxygen without the namespace Qt,
which would make every word "Qt" of the text ("Qt 5", "Qt D-Bus") a link to
that namespace's page.

Qt Creator's context help asks the help index for the name under the
cursor, qualified as C++ writes it: "Capability::getName", "Capability",
"convertCapabilityToJson", as Qt's own help files name theirs. Doxygen names
each keyword after its anchor instead ("Capability::getName_aa9928e4...",
"Capability_", "capability.h::convertCapabilityToJson_a..."), and has no
option to do otherwise, so "keywords" renames them in the help project
before qhelpgenerator reads it. Overloads share a name, and qhelpgenerator
keeps only the first keyword of each name, as Qt's help files have one for
each: the others stay in the index by their titles, without a name of their
own.

"check-qch" reads the help file that qhelpgenerator made: every keyword has
such a name and leads to an anchor that its page holds, and the API's names
are all there; with --qt-links, the pages link Qt's types into Qt's help.
"check-html" checks, with --qt-links, that the HTML pages link Qt's types to
Qt's documentation.
"""

import re
import sqlite3
import sys
import xml.etree.ElementTree as ElementTree
import zlib

# What context help must find, whatever else the API grows.
REQUIRED = [
    "Capability",
    "Capability::getName",
    "Capability::setName",
    "Capability::getState",
    "Capability::setState",
    "Capability::UNKNOWN",
    "Capability::AVAILABLE",
    "Capability::UNAVAILABLE",
    "Capability::TEMPORARY_UNAVAILABLE",
    "operator<<",
    "operator>>",
    "registerDBusCapability",
    "convertCapabilityToJson",
    "convertCapabilityFromJson",
    "convertQStringCapabilitymapToJson",
]

# A member's anchor: "a" and an MD5 in hex. A file's scope: its name.
ANCHOR_SUFFIX = re.compile(r"_a[0-9a-f]{32}$")
FILE_SCOPE = re.compile(r"^[^:]*\.(h|hh|hpp|hxx)::")
# C++ names, qualified or not, an operator's included.
IDENTIFIER = re.compile(r"^([A-Za-z_][A-Za-z0-9_]*::)*([A-Za-z_][A-Za-z0-9_]*|operator\S+)$")


def identifier(keyword_id, ref):
    """The name by which C++ calls what Doxygen named keyword_id."""
    anchor = ref.partition("#")[2]
    name = keyword_id
    if name.endswith("_" + anchor):
        name = name[: len(name) - len(anchor) - 1]
    return FILE_SCOPE.sub("", name)


def tags(source, output):
    tree = ElementTree.parse(source)
    root = tree.getroot()
    for compound in root.findall("compound"):
        if compound.get("kind") == "namespace" and compound.findtext("name") == "Qt":
            root.remove(compound)
    tree.write(output, encoding="UTF-8", xml_declaration=True)


def keywords(qhp):
    tree = ElementTree.parse(qhp)
    count = 0
    named = set()
    for keyword in tree.iter("keyword"):
        old = keyword.get("id")
        if old is None:
            continue
        name = identifier(old, keyword.get("ref", ""))
        keyword.set("id", "" if name in named else name)
        named.add(name)
        count += 1
    if count == 0:
        raise ValueError("%s: no keyword" % qhp)
    tree.write(qhp, encoding="UTF-8", xml_declaration=True)
    print("%s: %d keywords named as C++ names them" % (qhp, count))


def pages(database):
    """Each page of the help file by its name, as text."""
    result = {}
    query = (
        "SELECT FileNameTable.Name, FileDataTable.Data FROM FileNameTable, FileDataTable "
        "WHERE FileNameTable.FileId = FileDataTable.Id"
    )
    for name, data in database.execute(query):
        if data is None or not name.endswith(".html"):
            continue
        # qCompress: the length in four bytes, then zlib's stream.
        result[name] = zlib.decompress(bytes(data)[4:]).decode("utf-8", "replace")
    return result


def check_qch(qt_links, prefix, qch):
    database = sqlite3.connect("file:%s?mode=ro" % qch, uri=True)
    rows = database.execute(
        "SELECT IndexTable.Identifier, FileNameTable.Name, IndexTable.Anchor "
        "FROM IndexTable, FileNameTable WHERE IndexTable.FileId = FileNameTable.FileId"
    ).fetchall()
    texts = pages(database)
    errors = []
    for ident, page, anchor in rows:
        if ident and (not IDENTIFIER.match(ident) or ANCHOR_SUFFIX.search(ident) or FILE_SCOPE.match(ident)):
            errors.append("keyword %r is not a C++ name" % ident)
        if anchor and ('id="%s"' % anchor) not in texts.get(page, ""):
            errors.append("keyword %r leads to %s#%s, which that page does not hold" % (ident, page, anchor))
    names = {ident for ident, _, _ in rows}
    errors += ["no keyword %r" % name for name in REQUIRED if name not in names]
    if qt_links and not any(re.search(r'href="%s[^"]*/qstring\.html' % re.escape(prefix), text) for text in texts.values()):
        errors.append("no page links QString to %s..." % prefix)
    report(qch, errors, "%d keywords, %d of them C++ names, each leading to its anchor" % (len(rows), len(names - {""})))


def check_html(qt_links, url, html):
    errors = []
    if qt_links:
        with open("%s/classCapability.html" % html, encoding="utf-8") as f:
            text = f.read()
        link = 'href="%s/qstring.html' % url.rstrip("/")
        if link not in text:
            errors.append("classCapability.html has no %s" % link)
    report(html, errors, "Qt's types link to %s" % url if qt_links else "no links to Qt asked for")


def report(what, errors, good):
    if errors:
        for error in errors:
            print("FAIL: %s: %s" % (what, error))
        sys.exit(1)
    print("%s: %s" % (what, good))


def main(argv):
    if len(argv) == 4 and argv[1] == "tags":
        tags(argv[2], argv[3])
        return 0
    if len(argv) == 3 and argv[1] == "keywords":
        keywords(argv[2])
        return 0
    if len(argv) >= 4 and argv[1] in ("check-qch", "check-html"):
        qt_links = argv[2] == "--qt-links"
        rest = argv[3:] if qt_links else argv[2:]
        if len(rest) == 2:
            (check_qch if argv[1] == "check-qch" else check_html)(qt_links, *rest)
            return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except (OSError, ValueError, sqlite3.Error, zlib.error, ElementTree.ParseError) as error:
        print("FAIL: %s" % error)
        sys.exit(1)
