"""Workbooks read back by independent readers: unzip -t, zipfile.testzip and
openpyxl, whose cells must equal the staged TSV rows (after dropping what XML
cannot carry; an empty field gives no cell)."""
import csv
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import writers_check as wc  # noqa: E402

try:
    import openpyxl
except ImportError:
    print("openpyxl missing: skipped")
    sys.exit(77)

R = wc.Results()

TABLES = {
    "基站小区": [
        ["文件名", "基站名称", "MML指令", "参数"],
        [" f1.txt", "NE1", "LST CELL:;", "_x0041_"],
        ["f1.txt", "NE1", "LST CELL:;", "a\r\nb"],
        ["", "", "", ""],
        ["f2.txt", "NE1", "", "ctl\x01\x1f kept text"],
        ["f2.txt", "NE\ufffe2", "x", "&<>\"'"],
        ["f3.txt", "尾随空格 ", "\t", "\x02"],
    ],
    "report": [["c"], ["v"], ["v"], ["v"]],
    "REPORT": [["c"], ["w"]],
    "History": [["c"], ["h"]],
    "'quoted'": [["c"], ["q"]],
}


def expected_cells(rows):
    cells = {}
    for r, row in enumerate(rows, start=1):
        for c, value in enumerate(row, start=1):
            text = wc.xml_legal(value)
            if text:
                cells[(r, c)] = text
    return cells


def actual_cells(ws):
    cells = {}
    for row in ws.iter_rows():
        for cell in row:
            if cell.value is not None:
                cells[(cell.row, cell.column)] = cell.value
    return cells


def check_workbook(tmp, compress):
    tag = "compress" if compress else "plain"
    tsvs = []
    for name, rows in TABLES.items():
        path = os.path.join(tmp, name + ".tsv")
        wc.write_tsv(path, rows)
        tsvs.append(path)
    out = os.path.join(tmp, tag + ".xlsx")
    result = wc.mmltool_write("xlsx", out, tsvs, compress=compress)
    R.check(tag + " result lists the workbook", result["outputs"] == [out], result)

    with zipfile.ZipFile(out) as z:
        R.check(tag + " zipfile.testzip", z.testzip() is None)
        names = z.namelist()
        R.check(tag + " package order", names[:6] == ["[Content_Types].xml", "_rels/.rels", "xl/workbook.xml",
                                                       "xl/_rels/workbook.xml.rels", "docProps/app.xml",
                                                       "docProps/core.xml"] and names[-1] == "xl/sharedStrings.xml",
                names)
        types = z.read("[Content_Types].xml").decode()
        overrides = re.findall(r'<Override PartName="/xl/worksheets/sheet\d+\.xml"[^>]*/>\n?', types)
        R.check(tag + " worksheet overrides separated by LF", len(overrides) == 5 and
                all(o.endswith("\n") for o in overrides[:-1]) and not overrides[-1].endswith("\n"), overrides)
        sheet1 = z.read("xl/worksheets/sheet1.xml").decode()
        R.check(tag + " row without cells has no element", '<row r="4">' not in sheet1 and '<row r="5">' in sheet1)
        sst = z.read("xl/sharedStrings.xml").decode()
        m = re.search(r'count="(\d+)" uniqueCount="(\d+)"', sst)
        shared_cells = sum(z.read(n).decode().count('t="s"') for n in names if n.startswith("xl/worksheets/"))
        R.check(tag + " shared-string count", m and int(m.group(1)) == shared_cells and
                int(m.group(2)) == sst.count("<si>"), (m and m.groups(), shared_cells))

    if shutil.which("unzip"):
        proc = subprocess.run(["unzip", "-t", out], capture_output=True)
        R.check(tag + " unzip -t", proc.returncode == 0, proc.stdout[-300:])

    wb = openpyxl.load_workbook(out)
    titles = wb.sheetnames
    R.check(tag + " sheet names", titles == ["基站小区", "report", "REPORT_2", "History_2", "quoted"], titles)
    for (name, rows), ws in zip(TABLES.items(), wb.worksheets):
        exp = expected_cells(rows)
        got = actual_cells(ws)
        R.check(tag + " cells of " + name, exp == got, sorted(set(exp.items()) ^ set(got.items()))[:6])


def check_empty_conversion(tmp):
    out = os.path.join(tmp, "empty.xlsx")
    wc.mmltool_write("xlsx", out, [])
    wb = openpyxl.load_workbook(out)
    R.check("no table gives one empty sheet", wb.sheetnames == ["Sheet"] and wb.active.max_row == 1, wb.sheetnames)
    with zipfile.ZipFile(out) as z:
        R.check("empty workbook testzip", z.testzip() is None)


def check_repeated_values_are_shared(tmp):
    path = os.path.join(tmp, "rep.tsv")
    wc.write_tsv(path, [["h"]] + [["same"]] * 5)
    for compress, first_inline in ((False, True), (True, False)):
        out = os.path.join(tmp, "rep%d.xlsx" % compress)
        wc.mmltool_write("xlsx", out, [path], compress=compress)
        with zipfile.ZipFile(out) as z:
            sheet = z.read("xl/worksheets/sheet1.xml").decode()
            sst = z.read("xl/sharedStrings.xml").decode()
        R.check("first occurrence inline=%s (compress=%s)" % (first_inline, compress),
                ('<c r="A2" t="inlineStr">' in sheet) == first_inline, sheet[:400])
        R.check("one shared string (compress=%s)" % compress, sst.count("<si>") == 1 and "same" in sst, sst)


def cell_fit(text):
    """The beginning of the text a cell takes: at most 32,767 UTF-16 units,
    whole characters."""
    units = 0
    for i, ch in enumerate(text):
        units += 2 if ord(ch) > 0xFFFF else 1
        if units > 32767:
            return text[:i]
    return text


LONG_ROWS = [
    ["h" * 40000, "b" * 32767, "c"],
    ["x" * 32768, "a" * 32766 + "\U0001F600tail", "格" * 40000],
    ["\U0001F600" * 20000, "e" * 32766 + "e\u0301", "\x01" + "x" * 32768],
    ["x" * 32768, "short", "y" * 32767],
    # Escape-shaped runs, however long the text, and a bare "x005F_" (which
    # openpyxl drops from shared strings) read back as they are, here twice.
    ["a" * 32760 + "_x0041_", "_x0041_" * 300, "bx005F_c"],
    ["_x0041_" * 5000, "_x0041_" * 300, "bx005F_c"],
]


def check_long_cells(tmp):
    """Cells longer than 32,767 UTF-16 units are cut in the workbook only,
    and the log says where; CSV and the database keep every character."""
    path = os.path.join(tmp, "long.tsv")
    wc.write_tsv(path, LONG_ROWS)
    expected = {k: cell_fit(v) for k, v in expected_cells(LONG_ROWS).items()}
    cut = sum(1 for k, v in expected_cells(LONG_ROWS).items() if expected[k] != v)
    for compress in (False, True):
        out = os.path.join(tmp, "long%d.xlsx" % compress)
        result = wc.mmltool_write("xlsx", out, [path], compress=compress)
        got = actual_cells(openpyxl.load_workbook(out).worksheets[0])
        R.check("long cells cut to fit (compress=%s)" % compress, got == expected,
                [(k, len(got.get(k, "")), len(expected[k])) for k in expected if got.get(k) != expected[k]])
        R.check("long cells: the log names the sheet and count (compress=%s)" % compress,
                any("工作表“long” %d 个" % cut in line for line in result["log"]), result["log"][-2:])
    wc.mmltool_write("csv", os.path.join(tmp, "long_csv", "x.csv"), [path])
    with open(os.path.join(tmp, "long_csv", "long.csv"), encoding="utf-8-sig", newline="") as f:
        R.check("long cells: CSV keeps them whole", list(csv.reader(f)) == LONG_ROWS)
    db_path = os.path.join(tmp, "long.db")
    wc.mmltool_write("db", db_path, [path])
    with sqlite3.connect(db_path) as db:
        R.check("long cells: the database keeps them whole",
                [list(r) for r in db.execute("SELECT * FROM long")] == LONG_ROWS[1:])


with wc.scratch() as tmp:
    check_long_cells(tmp)
    check_workbook(tmp, compress=False)
    check_workbook(tmp, compress=True)
    check_empty_conversion(tmp)
    check_repeated_values_are_shared(tmp)
R.finish()
