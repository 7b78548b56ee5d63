#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
#
# SPDX-License-Identifier: BSD-3-Clause

# capability-client's --help and its man page against common/exitcodes.h,
# where the client's exit codes are defined: each lists every code there and
# no other, and the man page names every command of --help in its NAME line
# and describes it.
#   clientdocs.sh CLIENT MANPAGE EXITCODES_H
set -euo pipefail
CLIENT=${1:?usage: clientdocs.sh CLIENT MANPAGE EXITCODES_H}
MANPAGE=${2:?usage: clientdocs.sh CLIENT MANPAGE EXITCODES_H}
HEADER=${3:?usage: clientdocs.sh CLIENT MANPAGE EXITCODES_H}
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

help=$("$CLIENT" --help) || { echo "FAIL: capability-client --help exited with $?" >&2; exit 1; }

# "    Name = N, // ..." inside namespace ClientExit.
defined=$(sed -n '/^namespace ClientExit {/,/^}/s/^ *[A-Za-z]* = \([0-9]*\),.*/\1/p' "$HEADER" | sort -n)
[ -n "$defined" ] || { echo "FAIL: no exit codes found in $HEADER" >&2; exit 1; }
# " N  text" after "Exit codes:", the first line of each code.
in_help=$(printf '%s\n' "$help" | sed -n '/^Exit codes:/,$s/^ \{0,2\}\([0-9]\{1,2\}\)  .*/\1/p' | sort -n)
# ".TP" then ".B N" in the EXIT STATUS section.
in_man=$(sed -n '/^\.SH EXIT STATUS/,/^\.SH /p' "$MANPAGE" | sed -n '/^\.TP/{n;s/^\.B \([0-9]*\)$/\1/p}' | sort -n)
[ "$(echo $in_help)" == "$(echo $defined)" ] ||
    fail "--help lists the exit codes [$(echo $in_help)], exitcodes.h defines [$(echo $defined)]"
[ "$(echo $in_man)" == "$(echo $defined)" ] ||
    fail "the man page lists the exit codes [$(echo $in_man)], exitcodes.h defines [$(echo $defined)]"

# "  NAME ..." between "Commands:" and the next blank line.
commands=$(printf '%s\n' "$help" | sed -n '/^Commands:/,/^$/s/^  \([a-z]\+\)\b.*/\1/p')
[ -n "$commands" ] || fail "no commands found in --help"
name_line=$(sed -n '/^\.SH NAME/{n;p}' "$MANPAGE")
for command in $commands; do
    [[ $name_line =~ (^|[^a-z])$command([^a-z]|$) ]] ||
        fail "the man page's NAME line [$name_line] leaves out $command"
    grep -q "^\.BI\? $command\b" "$MANPAGE" || fail "the man page's COMMANDS leave out $command"
done

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "all checks passed"
