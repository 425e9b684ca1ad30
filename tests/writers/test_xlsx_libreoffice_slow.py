"""LibreOffice Calc opens a workbook of ours: headless conversion of every
sheet to CSV gives back the staged rows. Skipped when soffice is missing."""
import csv
import glob
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import writers_check as wc  # noqa: E402

SOFFICE = shutil.which("soffice")
if not SOFFICE:
    print("soffice missing: skipped")
    sys.exit(77)

R = wc.Results()
TABLES = {
    "基站小区": [["文件名", "基站名称", "MML指令", "值"], ["f1.txt", "NE1", "LST CELL:;", "a,b"],
             ["f1.txt", "NE1", "LST CELL:;", "line1\nline2"], ["", "", "", ""], ["f2.txt", " 前导空格", "", "x&<y>"]],
    "Report": [["c1", "c2"], ["v", "v"], ["v", "w"]],
    "report": [["c"], ["it's"]],
    # Calc decodes "_xHHHH_" runs in sheet names: the name must still read back unchanged.
    "_x0041_": [["c"], ["_x0041_"]],
    # Cell texts with escape-shaped runs, long and short, and a bare "x005F_".
    "escapes": [["c1", "c2", "c3", "c4"]] + [["a" * 32760 + "_x0041_", "_x0041_" * 300, "_x0041_" * 4000,
                                              "bx005F_c"]] * 2,
}

with wc.scratch() as tmp:
    tsvs = []
    for name, rows in TABLES.items():
        path = os.path.join(tmp, name + ".tsv")
        wc.write_tsv(path, rows)
        tsvs.append(path)
    for compress in (False, True):
        book = os.path.join(tmp, "book%d.xlsx" % compress)
        wc.mmltool_write("xlsx", book, tsvs, compress=compress)
        outdir = os.path.join(tmp, "lo%d" % compress)
        profile = "file://" + os.path.join(tmp, "profile")
        # 44,34,76: comma, double quote, UTF-8; the last token -1 writes every sheet.
        filt = 'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1'
        proc = subprocess.run([SOFFICE, "-env:UserInstallation=" + profile, "--headless", "--convert-to", filt,
                               "--outdir", outdir, book], capture_output=True, timeout=300)
        files = sorted(glob.glob(os.path.join(outdir, "*.csv")))
        R.check("converted (compress=%s)" % compress, proc.returncode == 0 and len(files) == len(TABLES),
                (proc.returncode, proc.stderr[-300:], files))
        # Sheet names differ ignoring case, as Calc requires.
        for name, rows in zip(["基站小区", "Report", "report_2", "_x0041_", "escapes"], TABLES.values()):
            match = [f for f in files if f.endswith("-" + name + ".csv")]
            if not match:
                R.check("sheet %s present" % name, False, files)
                continue
            with open(match[0], encoding="utf-8-sig", newline="") as f:
                got = [row for row in csv.reader(f)]
            # Calc pads rows to the used width and leaves empty rows empty.
            width = max(len(r) for r in rows)
            exp = [r + [""] * (width - len(r)) for r in rows]
            got = [r + [""] * (width - len(r)) if r else [""] * width for r in got]
            R.check("cells of %s (compress=%s)" % (name, compress), got == exp, (got, exp))
R.finish()
