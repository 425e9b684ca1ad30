"""Databases read back with Python's sqlite3: integrity, tables and row
counts equal to the staged TSVs, and the page-size rules."""
import os
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import writers_check as wc  # noqa: E402

R = wc.Results()


def page_size(path):
    with sqlite3.connect(path) as db:
        return db.execute("PRAGMA page_size").fetchone()[0]


with wc.scratch() as tmp:
    tables = {
        "小区": [["文件名", "基站名称", "MML指令", "值"]] + [["f.txt", "NE%d" % i, "LST;", str(i)] for i in range(500)],
        "Cell": [["a", "A", "b"], ["1", "2", "3"], ["4"]],
        "cell": [["x"], ["y"]],
    }
    tsvs = []
    for name, rows in tables.items():
        path = os.path.join(tmp, name + ".tsv")
        wc.write_tsv(path, rows)
        tsvs.append(path)
    out = os.path.join(tmp, "out.db")
    result = wc.mmltool_write("db", out, tsvs)
    R.check("result lists the database", result["outputs"] == [out])
    R.check("last progress", result["last_progress"] == [100.0, "正在写入数据库，已完成 3/3 个数据表"],
            result["last_progress"])
    db = sqlite3.connect(out)
    R.check("integrity_check ok", db.execute("PRAGMA integrity_check").fetchone()[0] == "ok")
    names = [r[0] for r in db.execute("SELECT name FROM sqlite_master WHERE type='table' ORDER BY rowid")]
    R.check("table per TSV, unique ignoring case", names == ["小区", "Cell", "cell_2"], names)
    for name, table_name in zip(tables, names):
        count = db.execute('SELECT count(*) FROM "%s"' % table_name).fetchone()[0]
        R.check("row count of " + name, count == len(tables[name]) - 1, count)
    R.check("repeated column made unique, short row padded with empty text",
            db.execute('SELECT a, A_2, b FROM "Cell"').fetchall() == [("1", "2", "3"), ("4", "", "")])
    R.check("values are text", db.execute('SELECT typeof("值") FROM "小区" LIMIT 1').fetchone()[0] == "text")
    db.close()

    big = os.path.join(tmp, "big.tsv")
    wc.write_tsv(big, [["v"]] + [["x" * 100] for _ in range(11000)])  # about 1.1 MB staged
    cases = [
        ("small data, compressed", [tsvs[1]], True, None, 512),
        ("1 MiB or more, compressed", [big], True, None, 1024),
        ("override with compression", [tsvs[1]], True, "8192", 8192),
        ("override not a power of two", [tsvs[1]], True, "3000", 512),
        ("override too large", [tsvs[1]], True, "131072", 512),
        ("override not a number", [big], True, "abc", 1024),
        ("override ignored without compression", [tsvs[1]], False, "8192", 4096),
    ]
    for name, inputs, compress, override, expected in cases:
        path = os.path.join(tmp, "page.db")
        env = {"MML_DB_PAGE_SIZE": override} if override else {}
        if override is None:
            os.environ.pop("MML_DB_PAGE_SIZE", None)
        wc.mmltool_write("db", path, inputs, compress=compress, env=env)
        R.check("page size: " + name, page_size(path) == expected, page_size(path))
R.finish()
