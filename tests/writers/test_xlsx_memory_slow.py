"""Writing a workbook of 1,000,000 rows x 10 columns and one of 4,000,000 rows
x 10 columns peaks at about the same memory: the shared-string budgets bound
it, the row count must not."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import writers_check as wc  # noqa: E402

R = wc.Results()
WORDS = ["基站", "小区", "载频", "告警", "LST", "CELL", "参数", "状态", "ON", "OFF"]


def generate(path, rows):
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write("文件名\t基站名称\tMML指令\t" + "\t".join("列%d" % i for i in range(7)) + "\n")
        block = []
        for r in range(rows):
            w = WORDS[r % 10]
            # Repeated, slowly varying and unique texts, so every budget fills.
            block.append("cap%d.txt\tNE_%d\tLST CELL:;\t%s\t%s%d\t%d\tv%d\t%s-%d\t%d\t%s\n" % (
                r // 100000, r // 1000, w, w, r % 5000, r % 100000, r, w, r * 7, r * 13, WORDS[(r // 10) % 10]))
            if len(block) == 10000:
                f.write("".join(block))
                block = []
        f.write("".join(block))


def peak_kib(args):
    proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    return proc.returncode, usage.ru_maxrss


with wc.scratch() as tmp:
    peaks = {}
    for rows in (1000000, 4000000):
        tsv = os.path.join(tmp, "t%d.tsv" % rows)
        generate(tsv, rows)
        for compress in (False, True):
            rc, peak = peak_kib([wc.MMLTOOL, "write", "--format", "xlsx", "--out", os.path.join(tmp, "o.xlsx")] +
                                (["--compress"] if compress else []) + [tsv])
            R.check("write %d rows (compress=%s)" % (rows, compress), rc == 0, rc)
            peaks[(rows, compress)] = peak
        os.remove(tsv)
    print("peak KiB:", peaks)
    for compress in (False, True):
        small, large = peaks[(1000000, compress)], peaks[(4000000, compress)]
        R.check("4M rows peak close to 1M rows peak (compress=%s)" % compress, large <= small * 1.25 + 16384,
                (small, large))
R.finish()
