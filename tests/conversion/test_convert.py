"""Whole conversions through `mmltool convert`: every split mode into every
format, compared byte for byte (CSV) and cell for cell (XLSX, SQLite) with the
tables the captures must give, with one worker and with many; progress, the
phase record, the selection filter, the sheet row limit, and the temporary
folder that must never outlive a run."""
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
from pathlib import Path

try:
    import openpyxl
except ImportError:  # the XLSX checks need it; nothing else is worth running without them
    print("openpyxl missing")
    sys.exit(77)

TOOL = Path(os.environ.get("MML_BIN_DIR", "build/bin")) / "mmltool"

CAPTURE_A = """批处理结果
==========成功命令==========

+++    NE_A        2024-05-06 10:11:12
%%/*1*/LST CELL:;%%
RETCODE = 0  执行成功

小区
----
 标识  名称  功能开关
 0     C0    ANR:1&MRO:0
 1     C1    on
(结果个数 = 2)

---    END

%%/*2*/LST FUNC:;%%
RETCODE = 0  执行成功

功能
----
 名称 = NE_A
 协议开关 = S1:1&X2:0
(结果个数 = 1)

---    END

%%/*3*/DSP BRD:;%%
RETCODE = 0  执行成功

单板
----
[板 0]
开关 = P:1
正常
---    END

%%/*4*/LST BAD:;%%
RETCODE = 1  对象不存在
---    END
"""

CAPTURE_B = """==========成功命令==========
网元 : NE_B
命令-----LST CELL:;
RETCODE = 0  执行成功

小区
----
 标识  名称  状态
 5     C5    up
(结果个数 = 1)

---    END

命令-----LST OTHER:;
RETCODE = 0  执行成功

其他
----
 甲     乙
 x,y    "q"
(结果个数 = 1)
---    END
"""

LEAD = ["文件名", "基站名称", "MML指令"]
A_CELL = ["a.txt", "NE_A", "LST CELL:;"]
B_CELL = ["b.txt", "NE_B", "LST CELL:;"]
A_FUNC = ["a.txt", "NE_A", "LST FUNC:;"]
A_BRD = ["a.txt", "NE_A", "DSP BRD:;"]

# "on" is no pair list, so the switch column stays beside its children.
CELL_SPLIT = [LEAD + ["标识", "名称", "功能开关", "状态", "功能开关&ANR", "功能开关&MRO"],
              A_CELL + ["0", "C0", "ANR:1&MRO:0", "", "1", "0"],
              A_CELL + ["1", "C1", "on", "", "", ""],
              B_CELL + ["5", "C5", "", "up", "", ""]]
CELL_WHOLE = [LEAD + ["标识", "名称", "功能开关", "状态"],
              A_CELL + ["0", "C0", "ANR:1&MRO:0", ""],
              A_CELL + ["1", "C1", "on", ""],
              B_CELL + ["5", "C5", "", "up"]]
FUNC_SPLIT = [LEAD + ["名称", "协议开关&S1", "协议开关&X2"], A_FUNC + ["NE_A", "1", "0"]]
FUNC_WHOLE = [LEAD + ["名称", "协议开关"], A_FUNC + ["NE_A", "S1:1&X2:0"]]
BRD_SPLIT = [LEAD + ["板 0_原始文本_1", "板 0_开关&P"], A_BRD + ["正常", "1"]]
BRD_WHOLE = [LEAD + ["板 0_开关", "板 0_原始文本_1"], A_BRD + ["P:1", "正常"]]
OTHER = [LEAD + ["甲", "乙"], ["b.txt", "NE_B", "LST OTHER:;", "x,y", '"q"']]

EXPECTED = {
    "partial": {"小区": CELL_SPLIT, "功能": FUNC_SPLIT, "单板": BRD_WHOLE, "其他": OTHER},
    "all": {"小区": CELL_SPLIT, "功能": FUNC_SPLIT, "单板": BRD_SPLIT, "其他": OTHER},
    "none": {"小区": CELL_WHOLE, "功能": FUNC_WHOLE, "单板": BRD_WHOLE, "其他": OTHER},
}

passed = 0
failed = 0


def check(condition, what):
    global passed, failed
    if condition:
        passed += 1
    else:
        failed += 1
        print("FAIL:", what)


def write_captures(folder, captures):
    paths = []
    for name, text in captures:
        path = Path(folder) / name
        path.write_bytes(text.encode("gb18030"))
        paths.append(str(path))
    return paths


def run_convert(args):
    result = subprocess.run([str(TOOL), "convert"] + args, capture_output=True)
    stderr = result.stderr.decode("utf-8")
    logs = [line[4:] for line in stderr.splitlines() if line.startswith("LOG ")]
    progress = []
    phases = []
    for line in stderr.splitlines():
        if line.startswith("PROGRESS "):
            _, percent, text = line.split(" ", 2)
            progress.append((float(percent), text))
        elif line.startswith("PHASE "):
            phases.append(json.loads(line[6:]))
    summaries = json.loads(result.stdout) if result.returncode == 0 else None
    return result.returncode, summaries, logs, progress, phases, stderr


def csv_bytes(rows):
    def field(text):
        if any(c in text for c in ',"\r\n'):
            return '"' + text.replace('"', '""') + '"'
        return text
    return b"\xef\xbb\xbf" + "".join(",".join(field(f) for f in row) + "\r\n" for row in rows).encode("utf-8")


def xlsx_tables(path):
    book = openpyxl.load_workbook(path, read_only=True)
    tables = {}
    for sheet in book.worksheets:
        rows = [["" if v is None else v for v in row] for row in sheet.iter_rows(values_only=True)]
        width = max((len(r) for r in rows), default=0)
        tables[sheet.title] = [r + [""] * (width - len(r)) for r in rows]
    book.close()
    return tables


def padded(rows):
    width = len(rows[0])
    return [row + [""] * (width - len(row)) for row in rows]


def db_tables(path):
    con = sqlite3.connect(path)
    tables = {}
    for (name,) in con.execute("SELECT name FROM sqlite_master WHERE type='table' ORDER BY rowid"):
        cur = con.execute('SELECT * FROM "%s"' % name.replace('"', '""'))
        tables[name] = [[d[0] for d in cur.description]] + [list(r) for r in cur.fetchall()]
    con.close()
    return tables


def leftover_temp_folders(folder):
    return [p.name for p in Path(folder).iterdir() if p.name.startswith("mml_parse_")]


def test_every_mode_into_every_format(work):
    inputs = write_captures(work, [("a.txt", CAPTURE_A), ("b.txt", CAPTURE_B)])
    for mode, expected in EXPECTED.items():
        for workers in ("1", "0"):
            out = Path(work) / ("out_%s_%s" % (mode, workers))
            label = "mode %s, workers %s" % (mode, workers)
            rc, summaries, logs, _, _, err = run_convert(
                ["--out-csv", str(out / "__csv_auto__.csv"), "--out-xlsx", str(out / "r.xlsx"),
                 "--out-db", str(out / "r.db"), "--mode", mode, "--workers", workers] + inputs)
            check(rc == 0, label + ": exit 0 " + err)
            if rc != 0:
                continue
            for name, rows in expected.items():
                path = out / (name + ".csv")
                check(path.exists() and path.read_bytes() == csv_bytes(rows), label + ": CSV " + name)
            check(sorted(p.name for p in out.glob("*.csv")) == sorted(n + ".csv" for n in expected),
                  label + ": no other CSV files")
            check(xlsx_tables(out / "r.xlsx") == {n: padded(r) for n, r in expected.items()}, label + ": XLSX cells")
            check(list(xlsx_tables(out / "r.xlsx")) == list(expected), label + ": sheet order")
            check(db_tables(out / "r.db") == expected, label + ": database rows")
            check(leftover_temp_folders(out) == [], label + ": temporary folder removed")
            check([s["format"] for s in summaries] == ["csv", "xlsx", "db"], label + ": summary order")
            check(all(s["row_count"] == 6 and s["report_count"] == 4 for s in summaries), label + ": counts")
            check(len(summaries[0]["file_timings"]) == 2 and summaries[1]["file_timings"] == []
                  and summaries[1]["parse_seconds"] == 0, label + ": timings only in the first summary")
            parallel = [l for l in logs if "并发解析任务" in l]
            check(bool(parallel) == (workers == "0"), label + ": parse pool used only with many workers")


def test_progress_and_phase(work):
    inputs = write_captures(work, [("a.txt", CAPTURE_A), ("b.txt", CAPTURE_B)])
    out = Path(work) / "progress"
    rc, _, logs, progress, phases, err = run_convert(
        ["--out-csv", str(out / "x.csv"), "--out-xlsx", str(out / "r.xlsx"), "--out-db", str(out / "r.db")] + inputs)
    check(rc == 0, "progress run: exit 0 " + err)
    check(progress[0] == (0.0, "准备开始解析，共 2 个文件..."), "progress starts at 0 with its first text")
    check(all(b[0] >= a[0] for a, b in zip(progress, progress[1:])), "progress never goes backwards")
    check(abs(progress[-1][0] - 95.0) < 1e-9, "progress ends at the band's end")
    texts = [t for _, t in progress]
    for text in ("解析完成，正在统计耗时...", "[1/3] 正在写入 CSV 结果...", "[2/3] 正在写入 XLSX 结果...",
                 "[3/3] 正在写入 DB 结果...", "[1/3] 导出完成，已生成 4 个 CSV 文件", "[3/3] 导出完成: r.db"):
        check(text in texts, "progress text " + text)
    check(any(t.startswith("正在并发解析，已完成 2/2 个文件") for t in texts), "per-file progress text")
    check(len(phases) == 1 and phases[0]["phase"] == "writing" and phases[0]["file_count"] == 2
          and phases[0]["report_names"] == ["小区", "功能", "单板", "其他"]
          and phases[0]["mml_commands"] == ["LST CELL:;", "LST FUNC:;", "DSP BRD:;", "LST OTHER:;"],
          "one phase record")
    check(phases[0]["total_bytes"] == sum(os.path.getsize(p) for p in inputs), "phase byte total")
    for line in ("开始解析，共 2 个 TXT 文件，导出格式: CSV、XLSX、DB。",
                 "已启用一次解析、多格式复用模式，避免重复解析 TXT 和重复生成暂存数据。",
                 "子列拆分模式: 部分拆分。",
                 "报表“小区”按表格逻辑解析。", "报表“功能”按键值列表逻辑解析。", "报表“单板”按块文本逻辑解析。",
                 "报表“小区”已整合同名结构 2 份，统一输出为 1 个结果表。",
                 "报表“小区”已根据父列识别规则自动拆分 2 个子列。",
                 "开始写入第 1/3 种格式：CSV。", "CSV 导出完成，共生成 4 个数据文件。", "输出目录: %s。" % out,
                 "XLSX 导出完成: r.xlsx，共 4 个工作表，6 行数据。", "数据库导出完成: r.db，共 4 个数据表，6 行数据。"):
        check(line in logs, "log line " + line)


def test_single_output_has_no_prefix(work):
    inputs = write_captures(work, [("a.txt", CAPTURE_A)])
    out = Path(work) / "single"
    rc, _, logs, progress, _, err = run_convert(["--out-db", str(out / "r.db")] + inputs)
    check(rc == 0, "single output: exit 0 " + err)
    check("开始写入第 1/1 种格式：DB。" in logs, "single output still gets its start line")
    texts = [t for _, t in progress]
    check("正在写入 DB 结果..." in texts and "导出完成: r.db" in texts, "single output texts have no prefix")
    check(not any("并发解析任务" in l for l in logs), "one file is not parsed on a file pool")
    sections = [l for l in logs if l.startswith("已启用 ") and l.endswith(" 个单文件内部解析任务，保持原有解析逻辑与输出顺序不变。")]
    check(len(sections) == 1 and int(sections[0].split(" ")[1]) >= 2, "one file is parsed in parallel sections")
    check("正在解析，已完成 1/1 个文件" in texts and not any(t.startswith("正在并发解析") for t in texts),
          "per-file progress of a single file says 解析")


def test_compression_option_reaches_the_writers(work):
    inputs = write_captures(work, [("a.txt", CAPTURE_A)])
    out = Path(work) / "compact"
    rc, summaries, logs, _, _, err = run_convert(["--out-csv", str(out / "x.csv"), "--compress"] + inputs)
    check(rc == 0, "compression: exit 0 " + err)
    check("文件压缩：是，保持原格式并启用无损体积优化。" in logs, "compression log line")
    check(summaries[0]["compressed"] is True, "summary carries the option")
    compact = (out / "功能.csv").read_bytes()
    check(compact == "\n".join(",".join(r) for r in FUNC_SPLIT).encode("gbk") + b"\n", "compact CSV form")


def test_selection_skips_files_without_chosen_reports(work):
    no_titles = "只是一些没有批处理横幅的文字\n"
    inputs = write_captures(work, [("a.txt", CAPTURE_A), ("b.txt", CAPTURE_B), ("c.txt", no_titles)])
    out = Path(work) / "select"
    rc, summaries, logs, _, _, err = run_convert(["--out-csv", str(out / "x.csv"), "--select", "其他"] + inputs)
    check(rc == 0, "selection: exit 0 " + err)
    check("已根据扫描索引跳过 1 个未命中所选报表的 TXT 文件，避免重复解析无关数据。" in logs, "skip line")
    check([Path(p).name for p in summaries[0]["input_files"]] == ["b.txt", "c.txt"],
          "a file without any title is kept")
    check(sorted(p.name for p in out.glob("*.csv")) == ["其他.csv"], "only the chosen report is written")
    check((out / "其他.csv").read_bytes() == csv_bytes(OTHER), "chosen report content")

    # A selection that matches no report of the inputs is an error naming
    # it, and nothing is written; so is a name read strictly: bytes that
    # only a lenient decoder would take for "其" (its continuation bytes
    # with their top bits cleared) select nothing.
    for name, selection, shown in [("no such report", "不存在,也没有", "不存在,也没有"),
                                    ("a broken name", b"\xe5\x05\x36" + "他".encode(), None)]:
        missed = Path(work) / "select_none"
        rc, _, _, _, _, err = run_convert(["--out-csv", str(missed / "x.csv"), "--out-xlsx", str(missed / "r.xlsx"),
                                           "--select", selection] + inputs[:2])
        last = err.strip().splitlines()[-1] if err.strip() else ""
        check(rc == 1 and last.startswith("--select ") and (shown is None or shown in last)
              and last.endswith(": matches no report of the inputs; nothing was written"),
              f"{name}: refused naming the selection " + err)
        check(not missed.exists(), f"{name}: nothing written")

    # Blanks around a title do not count; a title that matches nothing beside
    # one that does is named alone, and nothing is written either.
    for name, selection, written, refused in [("blank after the comma", "其他, 小区", ["其他.csv", "小区.csv"], None),
                                              ("a typo beside a title", "其他,小趋,也没有", None, "小趋,也没有")]:
        mixed = Path(work) / "select_mixed"
        shutil.rmtree(mixed, ignore_errors=True)
        rc, _, _, _, _, err = run_convert(["--out-csv", str(mixed / "x.csv"), "--select", selection] + inputs[:2])
        if written:
            check(rc == 0 and sorted(p.name for p in mixed.glob("*.csv")) == written, f"{name}: " + err)
        else:
            last = err.strip().splitlines()[-1] if err.strip() else ""
            check(rc == 1 and last == f"--select {refused}: names no report of the inputs; nothing was written",
                  f"{name}: refused naming the titles " + err)
            check(not mixed.exists(), f"{name}: nothing written")


def test_row_limit_splits_only_the_workbook(work):
    inputs = write_captures(work, [("a.txt", CAPTURE_A), ("b.txt", CAPTURE_B)])
    out = Path(work) / "limit"
    rc, summaries, _, _, _, err = run_convert(
        ["--out-xlsx", str(out / "r.xlsx"), "--out-csv", str(out / "x.csv"), "--row-limit", "2"] + inputs)
    check(rc == 0, "row limit: exit 0 " + err)
    sheets = xlsx_tables(out / "r.xlsx")
    check(list(sheets) == ["小区(1)", "小区(2)", "功能", "单板", "其他"], "oversize sheet split in two")
    check(sheets["小区(1)"] == CELL_SPLIT[:3] and sheets["小区(2)"] == padded([CELL_SPLIT[0], CELL_SPLIT[3]]),
          "each part starts with the header")
    check((out / "小区.csv").read_bytes() == csv_bytes(CELL_SPLIT), "CSV gets the unsplit table")
    check([s["table_count"] for s in summaries] == [5, 4], "table counts differ by output")


def test_repeated_column_names_keep_every_value(work):
    capture = """==========成功命令==========
网元 : NE_R
命令-----LST DUP:;
RETCODE = 0  执行成功

重复
----
 值  值  MML指令  值_2
 1   2   x        3
(结果个数 = 1)
---    END

命令-----LST DUP:;
RETCODE = 0  执行成功

重复
----
 值  值  MML指令  值_2
 4   5   y        6
(结果个数 = 1)
---    END
"""
    inputs = write_captures(work, [("r.txt", capture), ("s.txt", capture)])
    rows = {name: [[name, "NE_R", "LST DUP:;", "1", "2", "x", "3"], [name, "NE_R", "LST DUP:;", "4", "5", "y", "6"]]
            for name in ("r.txt", "s.txt")}
    # One file on section workers, one file read in turn, and several files
    # on a file pool (each parsed without section workers).
    for files, workers in ((["r.txt"], "0"), (["r.txt"], "1"), (["r.txt", "s.txt"], "0")):
        label = "repeated names, %s, workers %s" % ("+".join(files), workers)
        out = Path(work) / ("dup_%d_%s" % (len(files), workers))
        rc, _, _, _, _, err = run_convert(["--out-csv", str(out / "x.csv"), "--workers", workers]
                                          + [str(Path(work) / f) for f in files])
        check(rc == 0, label + ": exit 0 " + err)
        expected = [LEAD + ["值", "值_3", "MML指令_2", "值_2"]] + [row for f in files for row in rows[f]]
        check((out / "重复.csv").read_bytes() == csv_bytes(expected), label + ": every value survives")


def test_failures_leave_no_temporary_folder(work):
    inputs = write_captures(work, [("a.txt", CAPTURE_A)])
    out = Path(work) / "fail"
    out.mkdir()
    # An empty selection selects every report without a filter scan, so the
    # missing file fails in parsing, once the temporary folder exists.
    rc, _, _, _, _, err = run_convert(["--out-csv", str(out / "x.csv"), "--select", "", inputs[0],
                                       str(Path(work) / "missing.txt")])
    check(rc == 1 and "cannot open input file" in err, "a missing input fails with the input error: " + err)
    check(leftover_temp_folders(out) == [], "no temporary folder after a parse failure")

    # With a selection, the scan of the selection filter meets the missing
    # file first: the same error, and no folder was ever made.
    rc, _, _, _, _, err = run_convert(["--out-csv", str(out / "x.csv"), "--select", "小区", inputs[0],
                                       str(Path(work) / "missing.txt")])
    check(rc == 1 and "cannot open input file" in err, "the selection filter reports the input error: " + err)
    check(leftover_temp_folders(out) == [], "no temporary folder after a failed selection scan")

    (out / "plain").write_text("x")  # the workbook's folder cannot be made under a file
    rc, _, _, _, _, err = run_convert(["--out-csv", str(out / "x.csv"), "--out-xlsx", str(out / "plain" / "r.xlsx")]
                                      + inputs)
    check(rc == 1, "a writer failure fails the run")
    check(leftover_temp_folders(out) == [], "no temporary folder after a writer failure")
    check((out / "小区.csv").exists(), "outputs written before the failure stay")

    rc, _, _, _, _, err = run_convert(["--out-csv", str(out / "x.csv")])
    check(rc == 1 and "没有找到可转换的 TXT 文件。" in err, "an empty file list is refused")
    rc, _, _, _, _, err = run_convert([inputs[0]])
    check(rc == 1 and "至少需要一个导出格式。" in err, "no output is refused")


def main():
    if not TOOL.exists():
        print("mmltool not built")
        return 77
    for test in (test_every_mode_into_every_format, test_progress_and_phase, test_single_output_has_no_prefix,
                 test_compression_option_reaches_the_writers,
                 test_selection_skips_files_without_chosen_reports, test_row_limit_splits_only_the_workbook,
                 test_repeated_column_names_keep_every_value, test_failures_leave_no_temporary_folder):
        with tempfile.TemporaryDirectory(prefix="mml_convert_test_") as work:
            test(work)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
