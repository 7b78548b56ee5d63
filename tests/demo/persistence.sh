#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
#
# SPDX-License-Identifier: BSD-3-Clause

# capability-registry's state file: acknowledged changes survive kill -9, a
# damaged file is kept aside, the entries in it that can be read are served
# and saved anew, and a change that cannot be written is refused and leaves
# the registry as it was.
. "$(dirname "$0")/lib.sh"

start_bus
state=$work/state/nested
file=$state/state.json

echo "== acknowledged Sets and Removes survive kill -9 and a restart"
start_registry "$state"
client 0 set camera '{"name":"camera","state":2}'
client 0 set 'ключ "q" \' '{"name":"имя \\ \"\n","state":-2147483648}'
client 0 set gone '{"name":"gone","state":1}'
client 0 remove gone
client 0 set camera '{"name":"camera","state":1}'
client 0 list
before=$out
# The last acknowledged Set, then at once the hardest stop there is.
client 0 set last '{"name":"last","state":7}'
kill -9 "$registry_pid"
wait "$registry_pid" 2>/dev/null || true
registry_pid=
wait_until 5 name_is_free || fail "the name outlived kill -9"
# What a kill -9 in the middle of a save leaves behind goes at the next start.
printf '{"type":"Capab' >"$state/state.json.tmp-a1b2c3"
printf 'not ours' >"$state/notes.txt"
start_registry "$state"
[ ! -e "$state/state.json.tmp-a1b2c3" ] || fail "a temporary file of a killed registry was left"
expect_eq "$(cat "$state/notes.txt")" "not ours" "another file in the state directory"
rm "$state/notes.txt"
client 0 get last
expect_eq "$out" '{ "type" : "Capability", "value" : { "name" : "last", "state" : 7 } }' \
    "the Set acknowledged just before kill -9"
chmod 600 "$file"
client 0 remove last
expect_eq "$(stat -c %a "$file")" 600 "the state file's permissions after a save"
client 0 list
expect_eq "$out" "$before" "list after kill -9 and a restart"
expect_eq "$(cat "$file")" "$before" "the state file is the map text"
[ -z "$(find "$state" -name '*.damaged-*')" ] || fail "a good file was moved aside"
stop_registry TERM

echo "== a damaged state file is moved aside, kept as it was, and the service starts empty"
# None of these holds an entry that can be read.
damaged=(
    'not json at all'
    ''
    '[]'
    '{"value":{}}'
    '{"type":"Capability", "value":{}}'
    '{"type":"Capability", "value":{"a":{ "name" : "a", "state" : 1 }}}'
    '{"type":"Capabilitymap", "value":[]}'
    '{"type":"Capabilitymap", "value":{"a":5}}'
    '{"type":"Capabilitymap", "value":{"a":{ "name" : 1, "state" : 1 }}}'
    '{"type":"Capabilitymap", "value":{"a":{ "name" : "a" }}}'
    '{"type":"Capabilitymap", "value":{"a":{ "name" : "a", "state" : 1.5 }}}'
    '{"type":"Capabilitymap", "value":{"a":{ "name" : "a", "state" : 3000000000 }}}'
    '{"type":"Capabilitymap", "value":{"a":{ "name" : "a", "state" : "1" }}}'
)
for text in "${damaged[@]}"; do
    rm -rf "$state"
    mkdir -p "$state"
    printf '%s' "$text" >"$file"
    : >"$work/registry.log"
    start_registry "$state"
    client 0 list
    expect_eq "$out" '{"type":"Capabilitymap", "value":{}}' "list after starting on [$text]"
    log=$(cat "$work/registry.log")
    expect_contains "$log" "warning: the state file $file is damaged" "report of [$text]"
    expect_contains "$log" "starting with an empty registry" "report of [$text]"
    aside=("$state"/state.json.damaged-*)
    if [ "${#aside[@]}" -ne 1 ] || [ ! -f "${aside[0]}" ]; then
        fail "[$text] was not moved aside: $(ls "$state")"
    else
        expect_eq "$(cat "${aside[0]}")" "$text" "the file kept aside"
        expect_contains "$log" "moved to ${aside[0]}" "report of [$text]"
    fi
    [ ! -e "$file" ] || fail "state.json still there after moving [$text] aside"
    stop_registry TERM
done

echo "== a second damaged file never replaces the first one kept aside"
client 6 list
start_registry "$state"
client 0 set fresh '{"name":"fresh","state":0}'
stop_registry TERM
printf 'second damage' >"$file"
start_registry "$state"
client 0 list
expect_eq "$out" '{"type":"Capabilitymap", "value":{}}' "list after the second damage"
mapfile -t aside < <(find "$state" -name 'state.json.damaged-*' | sort)
expect_eq "${#aside[@]}" 2 "files kept aside"
# The names sort by time: the older one first.
expect_eq "$(cat "${aside[0]}")" "${damaged[-1]}" "the first damaged file, unchanged"
expect_eq "$(cat "${aside[1]}")" "second damage" "the second damaged file"

echo "== a change that cannot be written is refused, and nothing changes"
client 0 set keep '{"name":"keep","state":2}'
client 0 list
before=$out
mv "$state" "$state.away"
client 1 set keep '{"name":"other","state":0}'
expect_contains "$err" "org.example.CapabilityRegistry.Error.WriteFailed" "set that cannot be written"
expect_contains "$err" "cannot write the state file $file" "set that cannot be written"
client 1 set new '{"name":"new","state":0}'
client 1 remove keep
client 0 list
expect_eq "$out" "$before" "registry after refused changes"
mv "$state.away" "$state"
expect_eq "$(cat "$file")" "$before" "state file after refused changes"
client 0 set keep '{"name":"other","state":0}'
client 0 get keep
expect_eq "$out" '{ "type" : "Capability", "value" : { "name" : "other", "state" : 0 } }' \
    "set once the file can be written again"
stop_registry INT

echo "== the entries of a damaged state file that can be read are served and saved anew"
a='"a":{ "name" : "a", "state" : 1 }'
b='"b":{ "name" : "b", "state" : 2 }'
d='"d":{ "name" : "d", "state" : -1 }'
head='{"type":"Capabilitymap", "value":{'
third=$((${#head} + ${#a} + 2 + ${#b} + 2)) # where a third entry begins
# Each row: the file, the entries served, and what the warning says of it.
rows=(
    "$head$a, $b, \"c\":{ \"name\" : \"c\", \"state\" : \"two\" }, $d}}|$a, $b, $d|1 of its 4 entries cannot be read (the entry \"c\" at byte $third: its \"state\" is not an integer from -2147483648 to 2147483647)"
    "$head$a, $b, \"c\":{ \"name\" : \"|$a, $b|1 of its 3 entries cannot be read (the entry at byte $third cannot be read to its end), and it is cut off at byte $((third + 16))"
    "$head$a, $b, \"c\":{ \"name\" : \"c$(printf '\xff')\", \"state\" : 2 }, $d}}|$a, $b, $d|1 of its 4 entries cannot be read (the entry \"c\" at byte $third: a byte that is not UTF-8 at byte $((third + 17)))"
    "$head$a, $b|$a, $b|it is cut off at byte $((third - 2))"
    "$head$a, $b}} and more|$a, $b|more follows its end, from byte $((third + 1)) on"
)
for row in "${rows[@]}"; do
    IFS='|' read -r text served said <<<"$row"
    rm -rf "$state"
    mkdir -p "$state"
    printf '%s' "$text" >"$file"
    : >"$work/registry.log"
    start_registry "$state"
    client 0 list
    expect_eq "$out" "$head$served}}" "list after starting on [$text]"
    log=$(cat "$work/registry.log")
    expect_contains "$log" "warning: the state file $file is damaged: $said" "report of [$text]"
    count=$(grep -o '"name"' <<<"$served" | wc -l)
    expect_contains "$log" "serving the $count entries that could be read, saved anew in $file." \
        "report of [$text]"
    aside=("$state"/state.json.damaged-*)
    if [ "${#aside[@]}" -ne 1 ] || [ ! -f "${aside[0]}" ]; then
        fail "[$text] was not moved aside: $(ls "$state")"
    else
        cmp -s "${aside[0]}" <(printf '%s' "$text") || fail "the file kept aside is not [$text]"
        expect_contains "$log" "moved to ${aside[0]}" "report of [$text]"
    fi
    expect_eq "$(cat "$file")" "$head$served}}" "the state file after starting on [$text]"
    # Saved before the registry served: a stop and a start find them at once.
    kill -9 "$registry_pid"
    wait "$registry_pid" 2>/dev/null || true
    registry_pid=
    wait_until 5 name_is_free || fail "the name outlived kill -9"
    : >"$work/registry.log"
    start_registry "$state"
    client 0 list
    expect_eq "$out" "$head$served}}" "list after a restart on what was saved of [$text]"
    [ "$(find "$state" -name 'state.json.damaged-*' | wc -l)" -eq 1 ] ||
        fail "a second file moved aside after [$text]: $(ls "$state")"
    expect_eq "$(grep -c damaged "$work/registry.log")" 0 "a damage seen again after [$text]"
    stop_registry TERM
done

finish
