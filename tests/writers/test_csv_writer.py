"""CSV export through mmltool: 40 tables written in parallel give the same
bytes as tables written one at a time (the sequential path), in both forms,
and the compact form reads back as GBK."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import writers_check as wc  # noqa: E402

R = wc.Results()


def table(k):
    rows = [["文件名", "基站名称", "MML指令", "值", "备注"]]
    for r in range(200):
        rows.append(["f%d.txt" % k, "基站%d" % (r % 7), "LST CELL:;", "a,b" if r % 5 == 0 else str(r * k),
                     "" if r % 3 else 'q"uote'])
    if k == 7:
        rows.append(["f7.txt", "泰文ก", "", "", ""])  # no GBK form: this file falls back
    return rows


def read(path):
    with open(path, "rb") as f:
        return f.read()


with wc.scratch() as tmp:
    tsvs = []
    for k in range(40):
        path = os.path.join(tmp, "表%02d.tsv" % k)
        wc.write_tsv(path, table(k))
        tsvs.append(path)
    for compress in (False, True):
        tag = "compact" if compress else "standard"
        parallel_dir = os.path.join(tmp, tag + "_parallel")
        result = wc.mmltool_write("csv", os.path.join(parallel_dir, "__csv_auto__.csv"), tsvs, compress=compress)
        R.check(tag + " 40 outputs in order", [os.path.basename(p) for p in result["outputs"]] ==
                ["表%02d.csv" % k for k in range(40)], result["outputs"][:3])
        R.check(tag + " concurrency logged", any(line.startswith("已启用 ") for line in result["log"]), result["log"])
        R.check(tag + " placeholder not created", not os.path.exists(os.path.join(parallel_dir, "__csv_auto__.csv")))
        same = True
        for k, tsv in enumerate(tsvs):
            single_dir = os.path.join(tmp, tag + "_single_%d" % k)
            one = wc.mmltool_write("csv", os.path.join(single_dir, "x.csv"), [tsv], compress=compress)
            same &= read(one["outputs"][0]) == read(result["outputs"][k])
        R.check(tag + " parallel bytes equal one-at-a-time bytes", same)
        first = read(result["outputs"][0])
        if compress:
            text = first.decode("gbk")
            R.check("compact: GBK, LF, no BOM", not first.startswith(b"\xef\xbb\xbf") and "\r" not in text and
                    text.splitlines()[0] == "文件名,基站名称,MML指令,值,备注", text[:80])
            R.check("compact: trailing empty fields dropped", "\nf0.txt,基站1,LST CELL:;,0\n" in text, text[:300])
            fallback = read(result["outputs"][7])
            R.check("compact: fallback file is UTF-8 with BOM", fallback.startswith(b"\xef\xbb\xbf") and
                    "泰文ก" in fallback.decode("utf-8-sig") and b"\r" not in fallback)
            R.check("compact: fallback logged once", sum("检测到 GBK 无法表示" in line for line in result["log"]) == 1)
        else:
            text = first.decode("utf-8-sig")
            R.check("standard: BOM and CRLF", first.startswith(b"\xef\xbb\xbf") and
                    text.count("\r\n") == 201 and text.count("\n") == 201)
            R.check("standard: quoting only where needed", '"a,b"' in text and '"q""uote"' in text and
                    ',LST CELL:;,' in text)
    # Every file falls back at once: each writing thread logs while the
    # others do, and the run always ends with its answer.
    emoji = []
    for k in range(16):
        path = os.path.join(tmp, "e%02d.tsv" % k)
        wc.write_tsv(path, [["a", "b"], ["\U0001F600", str(k)]])
        emoji.append(path)
    for attempt in range(5):
        result = wc.mmltool_write("csv", os.path.join(tmp, "emoji", "o.csv"), emoji, compress=True)
        R.check("compact: 16 fallbacks at once logged once each (run %d)" % attempt,
                sum("检测到 GBK 无法表示" in line for line in result["log"]) == 16, result["log"])
R.finish()
