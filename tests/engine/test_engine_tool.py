"""mmltool lines / sections / scan / parse / gen-captures, end to end on
small GB18030 captures written here."""
import json
import os
import subprocess
import sys
import tempfile

TOOL = os.path.join(os.environ["MML_BIN_DIR"], "mmltool")
BANNER = "==========成功命令==========\n"
OK = "RETCODE = 0  执行成功\n"

passed = 0
failed = 0


def run(*args):
    return subprocess.run([TOOL, *args], capture_output=True)


def run_json(*args):
    r = run(*args)
    assert r.returncode == 0, r
    return json.loads(r.stdout)


def write(folder, name, text, encoding="gb18030"):
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(text.encode(encoding))
    return path


def check(name, fn):
    global passed, failed
    try:
        fn()
        passed += 1
    except Exception as e:  # noqa: BLE001 - report every failing check
        failed += 1
        print(f"FAIL {name}: {e!r}", file=sys.stderr)


def test_lines(d):
    path = write(d, "lines.txt", "中文\r\nb\rc\nd")
    assert run_json("lines", path) == ["中文\n", "b\n", "c\n", "d"]


def test_sections(d):
    text = ("before\n" + BANNER +
            "+++    SITE A1        2024-05-06 10:11:12\n"
            "%%/*1203*/LST CELL:;%%\n" + OK + "\n小区信息\n------------\n"
            " 本地小区标识  小区名称\n 0            CELL_A\n(结果个数 = 1)\n"
            "空\n---\n(结果个数 = 0)\n"
            "参数\n---\nA = 1\n= 2\n---    END\n")
    path = write(d, "sections.txt", text)
    got = run_json("sections", path)
    assert got == [
        {"title": "小区信息", "command": "LST CELL:;", "element": "SITE A1", "kind": "table",
         "columns": ["本地小区标识", "小区名称"], "rows": [["0", "CELL_A"]]},
        {"title": "空", "command": "LST CELL:;", "element": "SITE A1", "kind": "table",
         "columns": ["内容"], "rows": []},
        {"title": "参数", "command": "LST CELL:;", "element": "SITE A1", "kind": "kv",
         "columns": ["A"], "rows": [["1 2"]]},
    ], got
    for item in got:
        assert sorted(item) == ["columns", "command", "element", "kind", "rows", "title"], item


def test_scan(d):
    a = write(d, "a.txt", BANNER + "命令-----LST A:;\nRETCODE = 1  失败\n命令-----LST B:;\n" + OK + "甲\n---\nx\n")
    b = write(d, "b.txt", "no banner\n" + OK + "乙\n---\nx\n")
    got = run_json("scan", a, b)
    assert got == [{"path": a, "reports": ["甲"], "commands": ["LST A:;", "LST B:;"]},
                   {"path": b, "reports": [], "commands": []}], got


def test_parse_and_generator(d):
    gen = run_json("gen-captures", "--out", os.path.join(d, "gen"), "--files", "2",
                   "--total-bytes", "3000000", "--seed", "5")
    assert len(gen["files"]) == 2 and gen["total_bytes"] > 2000000, gen
    again = run_json("gen-captures", "--out", os.path.join(d, "gen2"), "--files", "2",
                     "--total-bytes", "3000000", "--seed", "5")
    with open(gen["files"][0]["path"], "rb") as f1, open(again["files"][0]["path"], "rb") as f2:
        assert f1.read() == f2.read(), "the same seed must give the same capture"

    capture = gen["files"][0]["path"]
    one = run_json("parse", "--dir", os.path.join(d, "s1"), "--section-workers", "1", capture)
    many = run_json("parse", "--dir", os.path.join(d, "s12"), "--section-workers", "12", capture)
    assert sorted(one) == ["chunks", "mml_commands", "parse_seconds", "report_kinds", "report_names",
                           "row_count", "txt_file"], sorted(one)
    assert one["row_count"] > 1000 and one["row_count"] == many["row_count"]
    assert one["report_names"] == many["report_names"] and one["mml_commands"] == many["mml_commands"]
    assert len(one["chunks"]) == len(many["chunks"]) > 0
    for c1, c12 in zip(one["chunks"], many["chunks"]):
        assert c1["columns"][:3] == ["文件名", "基站名称", "MML指令"], c1["columns"]
        with open(c1["tsv_path"], "rb") as f1, open(c12["tsv_path"], "rb") as f2:
            assert f1.read() == f2.read(), c1["tsv_path"]


def test_errors(d):
    r = run("lines", os.path.join(d, "missing.txt"))
    assert r.returncode == 1 and b"cannot open input file" in r.stderr, r
    r = run("lines", d)
    assert r.returncode == 1 and b"cannot open input file" in r.stderr, r
    r = run("lines", "/proc/self/mem")
    assert r.returncode == 1 and b"cannot read input file" in r.stderr, r
    r = run("parse", "--dir", os.path.join(d, "x"), "/proc/self/mem")
    assert r.returncode == 1 and b"cannot read input file" in r.stderr, r


def main():
    if not os.path.exists(TOOL):
        print("mmltool not built")
        sys.exit(77)
    with tempfile.TemporaryDirectory() as d:
        for name, fn in [("lines", test_lines), ("sections", test_sections), ("scan", test_scan),
                         ("parse and generator", test_parse_and_generator), ("errors", test_errors)]:
            check(name, lambda fn=fn: fn(d))
    print(f"{passed} passed, {failed} failed")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
