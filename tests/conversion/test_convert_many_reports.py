"""Conversions with more distinct reports than the open-file limit allows
files: each report is staged in a file of its own, and only a few of those
may be open at once.

Each case is one row of the table below: small generated captures, the
open-file limit the run gets, and the tables every format must then hold. The
limit is set in the child process only, so nothing else in the suite feels
it. Every report must be one CSV file, one sheet and one database table, with
its rows in capture order."""
import csv
import os
import resource
import subprocess
import sqlite3
import sys
import tempfile
import time
from pathlib import Path

try:
    import openpyxl
except ImportError:
    print("openpyxl missing")
    sys.exit(77)

TOOL = Path(os.environ.get("MML_BIN_DIR", "build/bin")).resolve() / "mmltool"
LEAD = ["文件名", "基站名称", "MML指令"]
BANNER = "==========成功命令==========\n"

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def command_block(site, command):
    return "+++    %s        2024-05-06 10:11:12\n%%%%/*1*/%s%%%%\nRETCODE = 0  执行成功\n" % (site, command)


def table_section(title, key, value):
    return "%s\n------\n 标识  名称\n %s     %s\n(结果个数 = 1)\n---    END\n" % (title, key, value)


class Tables:
    """What a run must write: per report title, its header and rows."""

    def __init__(self):
        self.tables = {}

    def add(self, title, header, row):
        table = self.tables.setdefault(title, [header])
        check(table[0] == header, "one header per report in the expectation: %s" % title)
        table.append(row)


def distinct_titles(count, rounds=1, files=1):
    """count titles, each in one section per round, the rounds one after the
    other, so that every report is written again after all the others."""
    captures, tables = [], Tables()
    for f in range(files):
        name = "cap%d.txt" % f
        text = BANNER
        for r in range(rounds):
            for t in range(count):
                key, value = "%d-%d" % (f, r), "值%d" % t
                text += command_block("SITE %d" % r, "LST R%d:;" % t) + table_section("报表%d" % t, key, value)
                tables.add("报表%d" % t, LEAD + ["标识", "名称"], [name, "SITE %d" % r, "LST R%d:;" % t, key, value])
        captures.append((name, text))
    if files > 1:  # reports are merged in file order
        for title, table in tables.tables.items():
            table[1:] = sorted(table[1:], key=lambda row: row[0])
    return captures, tables


def one_title_many_keys(count):
    """One title whose sections each have a key of their own: one staged file
    per key set, merged into one table."""
    text = BANNER
    for i in range(count):
        text += command_block("SITE A", "LST P:;") + "参数\n----\nA%d = 1\nB = x\n---    END\n" % i
    header = LEAD + ["A0", "B"] + ["A%d" % i for i in range(1, count)]
    tables = Tables()
    for i in range(count):
        row = ["keys.txt", "SITE A", "LST P:;"] + [""] * (count + 1)
        row[header.index("A%d" % i)] = "1"
        row[header.index("B")] = "x"
        tables.add("参数", header, row)
    return [("keys.txt", text)], tables


def run_convert(captures, work, open_files, workers):
    work = Path(work)
    paths = []
    for name, text in captures:
        path = work / name
        path.write_bytes(text.encode("gb18030"))
        paths.append(str(path))
    out = work / "out"

    def limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (open_files, open_files))

    args = [str(TOOL), "convert", "--workers", str(workers), "--out-csv", str(out / "csv" / "r.csv"),
            "--out-xlsx", str(out / "r.xlsx"), "--out-db", str(out / "r.db")]
    result = subprocess.run(args + paths, capture_output=True, preexec_fn=limit, timeout=600)
    lines = [l for l in result.stderr.decode("utf-8", "replace").splitlines()
             if not l.startswith(("LOG ", "PROGRESS ", "PHASE "))]
    return result.returncode, (lines[-1] if lines else ""), out


def csv_tables(folder):
    tables = {}
    for path in sorted(folder.glob("*.csv")):
        with open(path, encoding="utf-8-sig", newline="") as f:
            tables[path.stem] = list(csv.reader(f))
    return tables


def xlsx_tables(path):
    book = openpyxl.load_workbook(path, read_only=True)
    tables = {}
    for sheet in book.worksheets:
        rows = [["" if v is None else str(v) for v in row] for row in sheet.iter_rows(values_only=True)]
        # A sheet leaves out a row's trailing empty cells.
        tables[sheet.title] = [row + [""] * (len(rows[0]) - len(row)) for row in rows]
    book.close()
    return tables


def db_tables(path):
    con = sqlite3.connect(path)
    tables = {}
    for (name,) in con.execute("SELECT name FROM sqlite_master WHERE type='table'"):
        cursor = con.execute('SELECT * FROM "%s"' % name.replace('"', '""'))
        header = [d[0] for d in cursor.description]
        tables[name] = [header] + [["" if v is None else str(v) for v in row] for row in cursor]
    check(con.execute("PRAGMA integrity_check").fetchone()[0] == "ok", "database integrity")
    con.close()
    return tables


def same_tables(label, fmt, got, want):
    check(sorted(got) == sorted(want), "%s, %s: one table per report (%d, want %d)" % (label, fmt, len(got), len(want)))
    wrong = [title for title in want if got.get(title) != want[title]]
    check(not wrong, "%s, %s: rows of %s" % (label, fmt, wrong[:3]))


# name, captures and their tables, open-file limit, parse workers
CASES = [
    ("1,100 distinct titles", lambda: distinct_titles(1100), 256, 1),
    ("300 distinct titles, sections parsed on a pool", lambda: distinct_titles(300), 64, 8),
    ("one title, 1,100 key sets", lambda: one_title_many_keys(1100), 256, 1),
    ("80 titles written in turn, 4 rounds", lambda: distinct_titles(80, rounds=4), 64, 1),
    ("6 captures of 200 titles parsed at once", lambda: distinct_titles(200, files=6), 256, 8),
]


def main():
    if not TOOL.exists():
        print("mmltool not built")
        return 77
    for name, make, open_files, workers in CASES:
        before = len(failures)
        start = time.time()
        captures, tables = make()
        with tempfile.TemporaryDirectory(prefix="mml_many_reports_") as work:
            rc, message, out = run_convert(captures, work, open_files, workers)
            check(rc == 0, "%s: exit %d: %s" % (name, rc, message))
            if rc == 0:
                same_tables(name, "CSV", csv_tables(out / "csv"), tables.tables)
                same_tables(name, "XLSX", xlsx_tables(out / "r.xlsx"), tables.tables)
                same_tables(name, "db", db_tables(out / "r.db"), tables.tables)
        print("%-50s %s (%.1f s)" % (name, "ok" if len(failures) == before else "FAILED", time.time() - start))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
