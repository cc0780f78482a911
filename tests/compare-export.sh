#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Proves that two builds write the same documents: exports every table of every shared
# fixture database with two morvela-export binaries and compares the HTML byte for byte,
# and the messages and exit status of the tables that cannot be exported.
#
#   tests/compare-export.sh OLD NEW [FIXTURES]
#
# OLD and NEW are morvela-export binaries; OLD may instead be a folder of documents
# written earlier the same way (NAME.html and NAME.err per table, NAME being
# "DATABASE__TABLE"). FIXTURES defaults to ../shared/fixtures beside the repository.
# Prints each table that differs and exits 1 when any does, 0 when all are the same.
set -euo pipefail

if [[ $# -lt 2 || $# -gt 3 ]]; then
    sed -n '3,12p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
fi
old=$(realpath "$1") new=$(realpath "$2")
root=$(cd "$(dirname "$0")/.." && pwd)
fixtures=${3:-$root/../shared/fixtures}
[[ -d $fixtures ]] || { echo "no fixtures at $fixtures" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The database password recorded with an Access fixture's expected contents, if any.
password_of() {
    local expected="$fixtures/expected/mdb/$(basename "$1" | sed 's/\.[^.]*$//').json"
    [[ -f $expected ]] || return 0
    python3 -c 'import json,sys; p=json.load(open(sys.argv[1])).get("password"); print(p or "")' "$expected"
}

# Writes NAME.html and NAME.err for every table of every fixture database with CLI $1 into $2.
export_all() {
    local cli=$1 out=$2 db t name pw
    mkdir -p "$out"
    for db in "$fixtures"/mdb/* "$fixtures"/dbf/*/; do
        [[ -e $db ]] || continue
        pw=$(password_of "$db")
        local args=()
        [[ -n $pw ]] && args=(--password "$pw")
        "$cli" --list "$db" "${args[@]}" 2>/dev/null | while IFS= read -r t; do
            t=${t%$'\t(hidden)'}  # the mark newer builds give Access's hidden tables
            name=$(echo "$(basename "$db")__$t" | tr '/ ' '__')
            # The message names the output file: the same name in both runs.
            (cd "$out" && "$cli" "$db" "$t" -o "$name.html" --force "${args[@]}" >/dev/null 2>"$name.err") ||
                echo "exit $?" >>"$out/$name.err"
        done
    done
}

if [[ -d $old ]]; then
    olddir=$old
else
    olddir=$work/old
    export_all "$old" "$olddir"
fi
export_all "$new" "$work/new"

differ=0 same=0 unmatched=0
for f in "$work"/new/*.err; do
    name=$(basename "$f" .err)
    if [[ ! -e $olddir/$name.err ]]; then
        echo "only in NEW: $name"
        unmatched=$((unmatched + 1))
        continue
    fi
    if ! cmp -s "$f" "$olddir/$name.err"; then
        echo "messages differ: $name"
        diff "$olddir/$name.err" "$f" | sed 's/^/    /' | head -6 || true
        differ=$((differ + 1))
    elif [[ -e $work/new/$name.html || -e $olddir/$name.html ]] &&
        ! cmp -s "$work/new/$name.html" "$olddir/$name.html"; then
        echo "HTML differs: $name ($(cmp "$olddir/$name.html" "$work/new/$name.html" 2>&1 | head -1 || true))"
        differ=$((differ + 1))
    else
        same=$((same + 1))
    fi
done
for f in "$olddir"/*.err; do
    [[ -e $work/new/$(basename "$f") ]] && continue
    echo "only in OLD: $(basename "$f" .err)"
    unmatched=$((unmatched + 1))
done
echo "$same tables the same, $differ different, $unmatched in one run only"
[[ $differ -eq 0 && $unmatched -eq 0 ]]
