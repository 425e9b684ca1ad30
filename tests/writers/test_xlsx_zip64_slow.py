"""ZIP64 in real workbooks, read back by Python's zipfile: one with more
than 65,535 entries, and one whose worksheet entry is larger than 4 GiB
(sizes and CRC checked while the entry is read to its end)."""
import os
import re
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import writers_check as wc  # noqa: E402

R = wc.Results()

with wc.scratch() as tmp:
    # 65,530 one-cell sheets + 7 package parts = 65,537 entries.
    sheets = 65530
    os.makedirs(os.path.join(tmp, "s"))
    for k in range(sheets):
        with open(os.path.join(tmp, "s", "%d.tsv" % k), "w") as f:
            f.write("h\n%d\n" % k)
    names = ["s/%d.tsv" % k for k in range(sheets)]
    proc = subprocess.run([wc.MMLTOOL, "write", "--format", "xlsx", "--out", "many.xlsx"] + names, cwd=tmp,
                          capture_output=True)
    R.check("many sheets written", proc.returncode == 0, proc.stderr[-300:])
    with zipfile.ZipFile(os.path.join(tmp, "many.xlsx")) as z:
        infos = z.infolist()
        R.check("entry count", len(infos) == sheets + 7, len(infos))
        R.check("testzip", z.testzip() is None)
        R.check("last sheet", b"65529" in z.read("xl/worksheets/sheet%d.xml" % sheets))
        R.check("workbook lists every sheet", len(re.findall(rb"<sheet ", z.read("xl/workbook.xml"))) == sheets)
    os.remove(os.path.join(tmp, "many.xlsx"))

    # One sheet whose XML exceeds 4 GiB: 6,500,000 rows of 20 repeated cells.
    rows = 6500000
    tsv = os.path.join(tmp, "big.tsv")
    line = "\t".join(["a"] * 20) + "\n"
    with open(tsv, "w") as f:
        f.write("\t".join("c%d" % i for i in range(20)) + "\n")
        for _ in range(rows // 100000):
            f.write(line * 100000)
    out = os.path.join(tmp, "big.xlsx")
    wc.mmltool_write("xlsx", out, [tsv])
    os.remove(tsv)
    with zipfile.ZipFile(out) as z:
        info = z.getinfo("xl/worksheets/sheet1.xml")
        R.check("entry above 4 GiB", info.file_size > 2 ** 32, info.file_size)
        size = 0
        row_elements = 0
        tail = b""
        # zipfile checks the CRC and the size when the entry is read to its end.
        with z.open(info) as f:
            while True:
                block = f.read(1 << 24)
                if not block:
                    break
                size += len(block)
                row_elements += (tail + block).count(b"<row ") - tail.count(b"<row ")
                tail = block[-8:]
        R.check("size read equals size recorded", size == info.file_size, (size, info.file_size))
        R.check("every row present", row_elements == rows + 1, row_elements)
        R.check("parts after the large entry readable", b'uniqueCount="1"' in z.read("xl/sharedStrings.xml"))
R.finish()
