"""The developer tool's dispatcher: version, unknown commands, exit codes, --help, and the time
subcommands; `write`, whose output is staged and replaces the old file only when whole, whose
errors name their first reason, and which reads a user's table strictly."""
import csv
import json
import os
import random
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile

TOOL = os.path.join(os.environ["MML_BIN_DIR"], "mmltool")

def run(*args):
    return subprocess.run([TOOL, *args], capture_output=True)

OLD = {"db": b"old database", "xlsx": b"old workbook", "csv": b"old csv"}


def mount_tmpfs(folder, options):
    """A small tmpfs at folder; False where mounting is not permitted (not root)."""
    os.makedirs(folder)
    return subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", folder],
                          capture_output=True).returncode == 0


def write_case(root, name, fmt, place, tsv_name, expected):
    """Plants an old output, runs `mmltool write` and checks the message and
    that the old output, and nothing else, is left. place(folder) prepares
    the output's folder and returns the user to run as, or False to skip."""
    folder = os.path.join(root, "%s_%s" % (name.replace(" ", "_"), fmt))
    user = place(folder)
    if user is False:
        print("skipped (not permitted here): %s, %s" % (name, fmt))
        return
    out = os.path.join(folder, "long.csv" if fmt == "csv" else "out." + fmt)
    try:
        if not os.path.exists(out):
            with open(out, "wb") as f:
                f.write(OLD[fmt])
        inputs = [os.path.join(root, tsv_name)]
        if name == "output is an input":
            out = inputs[0]
        def files():
            names = [os.path.join(folder, n) for n in os.listdir(folder)] + inputs
            return {n: open(n, "rb").read() for n in names}
        before = files()
        if name == "read-only mount":
            subprocess.run(["mount", "-o", "remount,ro", folder], check=True)
        r = subprocess.run([TOOL, "write", "--format", fmt, "--out", out] + inputs, capture_output=True, user=user)
        message = r.stderr.decode().strip()
        assert r.returncode == 1 and re.fullmatch(expected.replace("PATH", re.escape(folder)), message), \
            (name, fmt, r.returncode, message)
        after = files()
        assert after == before, (name, fmt, "the old files and the inputs must stay alone", sorted(after))
    finally:
        subprocess.run(["umount", folder], capture_output=True)


def check_write_stages():
    root = tempfile.mkdtemp(prefix="mml_tool_write_")
    os.chmod(root, 0o755)
    try:
        with open(os.path.join(root, "empty.tsv"), "wb"):
            pass
        rng = random.Random(1)
        with open(os.path.join(root, "long.tsv"), "w") as f:  # about 600 KB that deflate cannot shrink much
            f.write("a\tb\n" + "".join("%0100x\t%0100x\n" % (rng.getrandbits(400), rng.getrandbits(400))
                                       for _ in range(3000)))
        os.chmod(os.path.join(root, "long.tsv"), 0o644)
        # Text past the header: refused by every format, naming the row.
        with open(os.path.join(root, "wide.tsv"), "w") as f:
            f.write("a\tb\n1\t2\n" + "\t".join(str(i) for i in range(20000)) + "\n")
        # A table file named like the CSV file its table gets.
        shutil.copy(os.path.join(root, "long.tsv"), os.path.join(root, "long.csv"))

        def plain(folder):
            os.makedirs(folder)
            return None

        def unwritable(folder):
            os.makedirs(folder)
            os.chmod(folder, 0o555)
            return 65534 if os.geteuid() == 0 else None  # root writes anywhere: run as nobody

        def small_disk(folder):
            return None if mount_tmpfs(folder, "size=64k") else False

        cases = [
            ("empty input", plain, "empty.tsv", "empty input table: .*/empty.tsv: no header row"),
            ("row wider than its header", plain, "wide.tsv",
             "row wider than its header: .*/wide.tsv: row 3 holds 20000 fields, the header 2"),
            ("output is an input", plain, "long.csv", "output would replace an input file: .*"),
            ("unwritable folder", unwritable, "long.tsv", "cannot create parse temp dir: PATH: Permission denied"),
            ("read-only mount", small_disk, "long.tsv", "cannot create parse temp dir: PATH: Read-only file system"),
            ("full disk", small_disk, "long.tsv",
             r"[a-z ]+ failed: PATH/mml_parse_[^:]*: (No space left on device|database or disk is full)"),
        ]
        for name, place, tsv_name, expected in cases:
            for fmt in ("db", "xlsx", "csv"):
                write_case(root, name, fmt, place, tsv_name, expected)
    finally:
        shutil.rmtree(root, ignore_errors=True)


# A user's table with broken UTF-8: each line stays its own row, each broken
# part reads as U+FFFD; and the rows every format holds for it.
BROKEN_TSV = (b"\xef\xbb\xbfa\tb\n"           # a byte-order mark before the header
              b"x\xc3\n1\t2\n"                  # a two-byte sequence cut before the line end
              b"x\xe4\xb8\nbar\xf0\x9f\x98\n"    # three- and four-byte ones
              b"\xed\xa0\x80\t\xf4\x90\x80\x80\n"  # a surrogate, a value past U+10FFFF
              b"\xe4\xb8\xad\t\xc0\xaf\n"          # a good character, an overlong form
              b"3\t4\t\t\n"                        # empty fields past the header: dropped
              b"end\t\xe4\xb8")                   # cut by the end of the file
BROKEN_ROWS = [["a", "b"], ["x\ufffd"], ["1", "2"], ["x\ufffd"], ["bar\ufffd"],
               ["\ufffd" * 3, "\ufffd" * 4], ["\u4e2d", "\ufffd\ufffd"], ["3", "4"], ["end", "\ufffd"]]


def write_json(*args):
    r = run("write", *args)
    assert r.returncode == 0, (args, r.stderr)
    return json.loads(r.stdout)


def check_write_reads_user_text():
    root = tempfile.mkdtemp(prefix="mml_tool_text_")
    try:
        tsv = os.path.join(root, "t.tsv")
        with open(tsv, "wb") as f:
            f.write(BROKEN_TSV)
        before = sorted(os.listdir(root))
        result = write_json("--format", "csv", "--out", os.path.join(root, "t.csv"), tsv)
        assert result["rows"] == len(BROKEN_ROWS) - 1, result
        with open(os.path.join(root, "t.csv"), "rb") as f:
            data = f.read()
        data.decode("utf-8")  # well-formed
        rows = list(csv.reader(data.decode("utf-8-sig").splitlines()))
        assert rows == BROKEN_ROWS, rows
        db = os.path.join(root, "t.db")
        write_json("--format", "db", "--out", db, tsv)
        with sqlite3.connect(db) as con:
            columns = [c[1] for c in con.execute("PRAGMA table_info(t)")]
            got = [list(r) for r in con.execute("SELECT * FROM t")]
        assert columns == BROKEN_ROWS[0], columns
        assert [[v or "" for v in r] for r in got] == [r + [""] * (2 - len(r)) for r in BROKEN_ROWS[1:]], got
        try:
            import openpyxl
        except ImportError:
            openpyxl = None
        if openpyxl:
            xlsx = os.path.join(root, "t.xlsx")
            write_json("--format", "xlsx", "--out", xlsx, tsv)
            ws = openpyxl.load_workbook(xlsx).worksheets[0]
            got = [[c.value or "" for c in r] for r in ws.iter_rows()]
            assert got == [r + [""] * (2 - len(r)) for r in BROKEN_ROWS], got
        # The copies read strictly are gone; the input is untouched, and an
        # output named like it is still refused.
        assert sorted(os.listdir(root)) == sorted(before + ["t.csv", "t.db"] + (["t.xlsx"] if openpyxl else [])), \
            os.listdir(root)
        with open(tsv, "rb") as f:
            assert f.read() == BROKEN_TSV
        r = run("write", "--format", "db", "--out", tsv, tsv)
        assert r.returncode == 1 and b"output would replace an input file" in r.stderr, r

        # No header text is an empty table, whatever else the file holds.
        for name, data in (("bom", b"\xef\xbb\xbf"), ("lf", b"\n"), ("bom_lf", b"\xef\xbb\xbf\n1\n"),
                           ("tabs", b"\t\t\r\n")):
            path = os.path.join(root, name + ".tsv")
            with open(path, "wb") as f:
                f.write(data)
            r = run("write", "--format", "db", "--out", os.path.join(root, name + ".db"), path)
            assert r.returncode == 1 and r.stderr.decode().strip() == \
                "empty input table: %s: no header row" % path, (name, r)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def check_help():
    # Asked for, help is the answer: on standard output, each command once.
    r = run("--help")
    lines = r.stdout.decode().splitlines()
    names = [line.split()[0] for line in lines[1:]]
    assert r.returncode == 0 and r.stderr == b"" and lines[0] == "usage: mmltool COMMAND [ARGS]", r
    assert "convert" in names and "active-key-id" in names and len(names) == len(set(names)), names
    assert not any(line.split()[1:2] == [line.split()[0]] for line in lines[1:]), lines
    for command in ("write", "convert"):
        r = run(command, "--help")
        assert r.returncode == 0 and r.stdout.startswith(b"usage: mmltool " + command.encode() + b" "), r
    for command in ("write", "convert"):  # both say where a CSV output given as a folder goes
        assert b"folder" in run(command, "--help").stdout, command
    r = run("write", "--no-such-option")
    assert r.returncode == 1 and r.stderr.startswith(b"usage: mmltool write"), r


def main():
    check_write_stages()
    check_write_reads_user_text()
    check_help()
    r = run("--version")
    assert r.returncode == 0 and r.stdout == b"2.1.10\n", r
    r = run("no-such-command")
    assert r.returncode == 1 and b"unknown command" in r.stderr, r
    r = run()
    assert r.returncode == 1, r
    # The time subcommands, in a UTC+8 zone so the UTC+8 text has no suffix.
    env = dict(os.environ, TZ="CST-8")
    for args, out in ((("utc-iso", "1700000000"), b"2023-11-14T22:13:20+00:00\n"),
                      (("utc-iso", "-1"), b"1969-12-31T23:59:59+00:00\n"),
                      (("parse-iso", "2023-11-15 06:13:20+0800"), b"1700000000\n"),
                      (("parse-iso", "2024-02-29"), b"1709136000\n"),
                      (("utc8", "1700000000"), b"2023-11-15 06:13:20\n")):
        r = subprocess.run([TOOL, *args], capture_output=True, env=env)
        assert r.returncode == 0 and r.stdout == out, r
    r = subprocess.run([TOOL, "parse-iso", "2023-02-29T00:00:00Z"], capture_output=True)
    assert r.returncode == 1 and r.stdout == b"" and r.stderr.strip(), r
    print("1 passed, 0 failed")

if __name__ == "__main__":
    main()
