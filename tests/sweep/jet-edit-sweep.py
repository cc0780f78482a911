#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Edits every shared Access fixture as a user would and checks the files afterwards.

For three rows of every user table of copies of ../shared/fixtures/mdb: each text
column made one character longer, each memo column given a 3,000-character value,
through `morvela-export --set`. Each edit is counted as written or refused (by message);
after a written edit mdb-export (mdbtools, an independent reader) must show exactly that
cell changed, and morvela-export --dump must show every other cell of every table as
before. A file in which anything else changed, or that either reader cannot read any
more, counts as damaged.

usage: jet-edit-sweep.py MORVELA_EXPORT [FIXTURE_DIR] [--verbose]
Exit status 1 when a file was damaged or an edit was reported written but not seen.
"""
import collections
import json
import os
import shutil
import subprocess
import sys
import tempfile

MEMO_LENGTH = 3000
ROWS = 3


def run(cmd, env=None):
    p = subprocess.run(cmd, capture_output=True, env=env)
    return p.returncode, p.stdout, p.stderr.decode("utf-8", "replace").strip()


def mdb_env(path):
    env = dict(os.environ)
    if "gbk" in os.path.basename(path):
        env["MDB_JET3_CHARSET"] = "GBK"
    return env


def mdb_rows(path, table):
    """mdb-export's rows as tuples of cells, or None when it fails."""
    code, out, _ = run(["mdb-export", "-b", "strip", "-Q", "-d", "\x1f", "-R", "\x1e", path, table], mdb_env(path))
    if code != 0:
        return None
    text = out.decode("utf-8", "replace")
    rows = [r for r in text.split("\x1e")]
    if rows and rows[-1] == "":
        rows.pop()
    return [tuple(r.split("\x1f")) for r in rows[1:]], tuple(rows[0].split("\x1f")) if rows else ()


PASSWORDS = {}  # file name -> the database password its expected file names


def codepage_args(path):
    """Jet 3 files are read in one code page for the whole sweep: the reader's guess from
    the text could change with the text an edit writes. Files with a database password
    are opened with it."""
    extra = []
    password = PASSWORDS.get(os.path.basename(path))
    if password:
        extra = ["--password", password]
    with open(path, "rb") as f:
        if f.read(0x15)[0x14] != 0:
            return extra
    return extra + ["--codepage", "936" if "gbk" in os.path.basename(path) else "1252"]


def load_passwords(fixtures):
    expected = os.path.join(fixtures, "..", "expected", "mdb")
    if not os.path.isdir(expected):
        return
    for name in os.listdir(expected):
        try:
            with open(os.path.join(expected, name), encoding="utf-8") as f:
                password = json.load(f).get("password")
        except (OSError, ValueError):
            continue
        if password:
            base = os.path.splitext(name)[0]
            for ext in (".mdb", ".accdb", ".asa"):
                PASSWORDS[base + ext] = password


def dump(tool, path, table):
    code, out, err = run([tool, "--dump", path, table] + codepage_args(path))
    if code != 0:
        return None
    return json.loads(out.decode("utf-8"))


def tables(tool, path):
    code, out, err = run([tool, "--list", path] + codepage_args(path))
    if code != 0:
        return None
    # A hidden table (the values of an ACE complex column) is listed with a mark after a tab.
    return [t.split("\t")[0] for t in out.decode("utf-8").split("\n") if t]


def memo_text(jet3):
    unit = "Memo text 3000 characters long. " if jet3 else "备注测试 Memo text, 三千个字符。"
    return (unit * (MEMO_LENGTH // len(unit) + 1))[:MEMO_LENGTH]


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    verbose = "--verbose" in sys.argv
    if not args:
        print(__doc__, file=sys.stderr)
        return 2
    tool = os.path.abspath(args[0])
    here = os.path.dirname(os.path.abspath(__file__))
    fixtures = args[1] if len(args) > 1 else os.path.join(here, "..", "..", "..", "shared", "fixtures", "mdb")
    if shutil.which("mdb-export") is None:
        print("jet-edit-sweep: mdb-export (mdbtools) is not installed", file=sys.stderr)
        return 2
    load_passwords(fixtures)
    counts = collections.Counter()
    refusals = collections.Counter()
    memo_refusals = collections.Counter()
    damaged = []
    unseen = []
    work = tempfile.mkdtemp(prefix="jet-edit-sweep-")
    try:
        for name in sorted(os.listdir(fixtures)):
            src = os.path.join(fixtures, name)
            if not os.path.isfile(src):
                continue
            path = os.path.join(work, name)
            shutil.copyfile(src, path)
            os.chmod(path, 0o644)
            with open(path, "rb") as f:
                jet3 = f.read(0x15)[0x14] == 0
            names = tables(tool, path)
            if names is None:
                continue  # not a file this program opens (Office-encrypted, ...)
            before = {t: dump(tool, path, t) for t in names}
            state = json.loads(json.dumps(before))  # what every table must read as
            file_ok = True
            for table in names:
                d = before[table]
                if d is None:
                    continue
                cols = d["columns"]
                for r in range(min(ROWS, len(d["rows"]))):
                    for c, col in enumerate(cols):
                        if col["type"] not in (10, 12):
                            continue
                        memo = col["type"] == 12
                        old = d["rows"][r][c]
                        new = memo_text(jet3) if memo else (old if isinstance(old, str) else "") + "x"
                        mdb_before = mdb_rows(path, table)
                        code, _, err = run([tool, "--set", path, table, str(r), str(c), new] + codepage_args(path))
                        kind = "memo" if memo else "text"
                        counts[kind + " edits"] += 1
                        if code != 0:
                            message = err.split("\n")[0].replace("morvela-export: ", "")
                            refusals[message[:60]] += 1
                            if memo:
                                memo_refusals[message[:60]] += 1
                            if verbose:
                                print("refused %s %s %d %d: %s" % (name, table, r, c, message))
                            if dump(tool, path, table) != state[table]:
                                damaged.append("%s: refused edit of %s row %d col %d changed the file" % (name, table, r, c))
                                file_ok = False
                            continue
                        counts[kind + " written"] += 1
                        # Our reader: exactly that cell changed (the other tables are
                        # compared once the file's edits are done).
                        state[table]["rows"][r][c] = new
                        if dump(tool, path, table) != state[table]:
                            damaged.append("%s: %s row %d col %d: morvela reads other changes" % (name, table, r, c))
                            file_ok = False
                        # mdbtools: one row differs, and in it that cell only.
                        mdb_after = mdb_rows(path, table)
                        if mdb_before is None or mdb_after is None:
                            damaged.append("%s: mdb-export cannot read %s" % (name, table))
                            file_ok = False
                            continue
                        (rb, header), (ra, _) = mdb_before, mdb_after
                        gone = collections.Counter(rb) - collections.Counter(ra)
                        added = collections.Counter(ra) - collections.Counter(rb)
                        if sum(gone.values()) != 1 or sum(added.values()) != 1:
                            unseen.append("%s: %s row %d col %d: mdb-export sees %d rows changed" %
                                          (name, table, r, c, sum(added.values())))
                            continue
                        g, a = next(iter(gone)), next(iter(added))
                        diff = [i for i in range(len(a)) if i >= len(g) or a[i] != g[i]]
                        col_at = header.index(col["name"]) if col["name"] in header else -1
                        if diff != [col_at] or a[col_at] != new:
                            unseen.append("%s: %s row %d col %d: mdb-export sees columns %s changed" %
                                          (name, table, r, c, diff))
                        elif verbose:
                            print("ok %s %s %d %d" % (name, table, r, c))
            # Every table still readable by both readers.
            for table in names:
                if dump(tool, path, table) != state[table]:
                    damaged.append("%s: %s does not read as expected after the edits" % (name, table))
                    file_ok = False
                if mdb_rows(path, table) is None:
                    damaged.append("%s: mdb-export cannot read %s" % (name, table))
                    file_ok = False
            counts["files"] += 1
            counts["damaged files"] += 0 if file_ok else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    edits = counts["text edits"] + counts["memo edits"]
    written = counts["text written"] + counts["memo written"]
    print("files: %d, edits: %d, written: %d (text %d of %d, memo %d of %d)" %
          (counts["files"], edits, written, counts["text written"], counts["text edits"],
           counts["memo written"], counts["memo edits"]))
    print("refused, by message:")
    for message, n in refusals.most_common():
        print("  %4d  %s" % (n, message))
    print("memo refusals: %d" % sum(memo_refusals.values()))
    for message, n in memo_refusals.most_common():
        print("  %4d  %s" % (n, message))
    print("damaged files: %d" % counts["damaged files"])
    for d in damaged:
        print("  " + d)
    print("written edits mdb-export did not see as exactly that cell: %d" % len(unseen))
    for u in unseen:
        print("  " + u)
    return 1 if damaged or unseen else 0


if __name__ == "__main__":
    sys.exit(main())
