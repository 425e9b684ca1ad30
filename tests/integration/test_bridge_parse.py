"""The "parse" action as a bridge drives it: each format and output-path
rule gives the outputs "mmltool convert" gives, the manifest agrees with the
answer, nothing else stays behind, and the test server sees the job's events."""
import json
import os
import re
import shutil
import sqlite3
import subprocess
import sys

import openpyxl

from bridge_support import EXAMPLES, MMLTOOL, TABRIX, base_request, check, run_with_server, server_events

GB_NAME = "站点乙.txt"


def make_inputs(box):
    """Two captures in the folder that requests name, and a folder holding a
    capture named in GB18030 bytes, as an archive made on a Chinese Windows
    leaves it."""
    folder = box.path("home", "in")
    os.makedirs(folder)
    for name in ("site_a.txt", "site_b.txt"):
        shutil.copy(os.path.join(EXAMPLES, name), os.path.join(folder, name))
    gb_folder = box.path("home", "in_gb")
    os.makedirs(gb_folder)
    shutil.copy(os.path.join(EXAMPLES, "site_b.txt"), os.path.join(gb_folder.encode(), GB_NAME.encode("gb18030")))
    return [os.path.join(folder, n) for n in sorted(os.listdir(folder))]


def reference(box, files, fmt, selection, name):
    """What mmltool convert writes for the same inputs: a folder of outputs."""
    out = box.path("reference", name)
    os.makedirs(out)
    target = os.path.join(out, "ref." + fmt)
    subprocess.run([MMLTOOL, "convert", f"--out-{fmt}", target, "--select", ",".join(selection), *files],
                   check=True, capture_output=True, env=box.env)
    return out


def xlsx_cells(path):
    book = openpyxl.load_workbook(path, read_only=True)
    return {sheet.title: [list(row) for row in sheet.iter_rows(values_only=True)] for sheet in book.worksheets}


def db_cells(path):
    with sqlite3.connect(path) as db:
        tables = [r[0] for r in db.execute("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name")]
        return {t: db.execute(f'SELECT * FROM "{t}"').fetchall() for t in tables}


def tree(folder):
    found = []
    for base, dirs, files in os.walk(folder):
        found += [os.path.relpath(os.path.join(base, n), folder) for n in dirs + files]
    return sorted(found)


def check_parse(box, name, files, output_path, fmt, out_root, pattern=None, selection=("小区信息", "单板状态"),
                **extra):
    """One parse; out_root is the folder the outputs must land in, pattern
    the output's file name (a regular expression) for xlsx and db."""
    request = base_request("parse", request_id=f"job-{name}", input_files=[box.path("home", "in")],
                           reports=list(selection), output_format=fmt, output_path=output_path,
                           progress_path=box.path("home", f"progress-{name}.json"), **extra)
    rc, answer = box.call(request)
    answer = answer or {}
    check(f"{name}: completed", rc == 0 and answer.get("code") == "parse_completed", (rc, answer))
    if rc != 0:
        return answer
    ref = reference(box, files, fmt, selection, name)
    if fmt == "csv":
        ours = sorted(n for n in os.listdir(out_root) if n.endswith(".csv"))
        theirs = sorted(os.listdir(ref))
        check(f"{name}: same CSV files", ours == theirs, (ours, theirs))
        for n in theirs:
            same = open(os.path.join(out_root, n), "rb").read() == open(os.path.join(ref, n), "rb").read()
            check(f"{name}: {n} byte for byte", same)
        generated = sorted(os.path.realpath(os.path.join(out_root, n)) for n in theirs)
    else:
        reader = xlsx_cells if fmt == "xlsx" else db_cells
        produced = [os.path.join(out_root, n) for n in os.listdir(out_root) if re.fullmatch(pattern, n)]
        check(f"{name}: output where the rule puts it", len(produced) == 1, os.listdir(out_root))
        check(f"{name}: same cells", len(produced) == 1
              and reader(produced[0]) == reader(os.path.join(ref, "ref." + fmt)))
        generated = [os.path.realpath(p) for p in produced]
    check(f"{name}: generated outputs", sorted(answer.get("generated_outputs", [])) == generated,
          (answer.get("generated_outputs"), generated))
    manifest_path = answer.get("job_manifest", "")
    manifest = json.load(open(manifest_path, encoding="utf-8")) if os.path.isfile(manifest_path) else {}
    for key in ("job_id", "input_file_names", "input_file_count", "input_total_bytes", "selected_reports",
                "output_format", "split_mode", "compress_output", "generated_outputs", "started_at_utc",
                "finished_at_utc", "elapsed_seconds"):
        check(f"{name}: manifest {key}", manifest.get(key) == answer.get(key), (key, manifest.get(key)))
    check(f"{name}: manifest beside the outputs", os.path.dirname(manifest_path) == os.path.realpath(out_root)
          and manifest.get("status") == "completed", manifest_path)
    expected = set(os.path.relpath(p, out_root) for p in generated) | {os.path.basename(manifest_path)}
    check(f"{name}: nothing else stays", set(tree(out_root)) == expected, tree(out_root))
    check(f"{name}: lock released", not os.path.exists(box.lock_file))
    progress = json.load(open(box.path("home", f"progress-{name}.json"), encoding="utf-8"))
    check(f"{name}: progress completed", progress.get("stage") == "completed"
          and progress.get("progress_percent") == 100.0 and progress.get("job_id") == answer.get("job_id"), progress)
    return answer


def all_checks(box, log):
    files = make_inputs(box)
    out = box.path("home", "out")
    digits = r"导出[0-9]{14}"
    rules = [
        ("csv-folder", os.path.join(out, "csv1"), "csv", os.path.join(out, "csv1"), None),
        ("csv-file", os.path.join(out, "csv2", "r.CSV"), "csv", os.path.join(out, "csv2"), None),
        ("csv-txt-folder", os.path.join(out, "csv3", "r.txt"), "csv", os.path.join(out, "csv3", "r.txt"), None),
        ("xlsx-file", os.path.join(out, "x1", "Book.XLSX"), "xlsx", os.path.join(out, "x1"), r"Book\.XLSX"),
        ("xlsx-db-folder", os.path.join(out, "x2", "Book.db"), "xlsx", os.path.join(out, "x2", "Book.db"),
         digits + r"\.xlsx"),
        ("db-folder", " " + os.path.join(out, "d1") + " ", "db", os.path.join(out, "d1"), digits + r"\.db"),
        ("xlsx-existing-folder", os.path.join(out, "x3", "named.xlsx"), "xlsx",
         os.path.join(out, "x3", "named.xlsx"), digits + r"\.xlsx"),
        ("db-over-journal", os.path.join(out, "d3", "t.db"), "db", os.path.join(out, "d3"), r"t\.db"),
    ]
    os.makedirs(os.path.join(out, "x3", "named.xlsx"))  # a folder that reads like a workbook
    # An old database with the journal and write-ahead log its writer left:
    # they go with it, and nothing but the new database stays.
    os.makedirs(os.path.join(out, "d3"))
    for name in ("t.db", "t.db-journal", "t.db-wal", "t.db-shm"):
        with open(os.path.join(out, "d3", name), "wb") as f:
            f.write(b"left by an earlier writer")
    for name, output_path, fmt, out_root, pattern in rules:
        check_parse(box, name, files, output_path, fmt, out_root, pattern)

    # One report named twice is exported and listed twice; compression.
    answer = check_parse(box, "twice", files, os.path.join(out, "d2", "t.db"), "db", os.path.join(out, "d2"),
                         r"t\.db", selection=("基站功能", "基站功能"),
                         compress_output=True)
    check("twice: selection kept", answer.get("selected_reports") == ["基站功能", "基站功能"], answer)

    # Events of a finished job, in order, without folder names.
    events = [e for e in server_events(log) if e.get("session_id") == "job-csv-folder"]
    kinds = [(e.get("event_type"), e.get("status")) for e in events]
    # Both closing events are queued before one upload, which sends by
    # priority; the two heartbeat statuses arrive before them, in order.
    check("job events in order", len(kinds) == 4 and kinds[:2] == [("client_status", "parsing"),
                                                                  ("client_status", "writing")]
          and sorted(kinds[2:]) == [("ai_skill_parse", None), ("client_status", "exited")], kinds)
    done = next((e for e in events if e.get("event_type") == "ai_skill_parse"), {})
    check("finished job event", done.get("event_id") == "job-csv-folder" and done.get("output_path") == "__csv_auto__.csv"
          and done.get("input_paths") == ["site_a.txt", "site_b.txt"], done)

    # A capture named in GB18030 converts, and shows its name.
    rc, answer = box.call(base_request("parse", request_id="gb-name", input_files=[box.path("home", "in_gb")],
                                       select_all_reports=True, output_path=os.path.join(out, "gb")))
    answer = answer or {}
    check("GB18030-named input converts", rc == 0 and answer.get("input_file_names") == [GB_NAME]
          and len(answer.get("generated_outputs", [])) == 2, answer)
    gb_event = next((e for e in server_events(log) if e.get("event_type") == "ai_skill_parse"
                     and e.get("session_id") == "gb-name"), {})
    check("GB18030 name in the event", gb_event.get("input_paths") == [GB_NAME], gb_event)

    # A blank output path: the failed-parse event names ValueError.
    rc, answer = box.call(base_request("parse", request_id="blank-out", input_files=[box.path("home", "in")],
                                       select_all_reports=True, output_path="   ",
                                       progress_path=box.path("home", "blank-progress.json")))
    check("blank output path answered as an error", rc == 2
          and (answer or {}).get("code") == "integration_execution_error", answer)
    failed = [e for e in server_events(log) if e.get("event_type") == "ai_skill_parse_failed"]
    check("failed-parse event", len(failed) == 1 and failed[0].get("failure_code") == "ValueError"
          and failed[0].get("event_id") == "blank-out.failed", failed)
    check("no progress file for a refused output", not os.path.exists(box.path("home", "blank-progress.json")))
    check("no event names a folder", box.root not in json.dumps(server_events(log), ensure_ascii=False))

    # A progress file aimed at an input or at the output is refused before
    # anything is written there.
    site_a = box.path("home", "in", "site_a.txt")
    before = open(site_a, "rb").read()
    for name, progress in [("an input", site_a), ("the output", os.path.join(out, "p1", "o.xlsx"))]:
        rc, answer = box.call(base_request("parse", input_files=[box.path("home", "in")], select_all_reports=True,
                                           output_format="xlsx", output_path=os.path.join(out, "p1", "o.xlsx"),
                                           progress_path=progress))
        check(f"progress path on {name} refused", rc == 2
              and (answer or {}).get("code") == "integration_execution_error", answer)
    check("the input is intact", open(site_a, "rb").read() == before)
    check("nothing written for the refused output", not os.path.exists(os.path.join(out, "p1", "o.xlsx")))

    # A request id that names folders gives a manifest in the output folder.
    rc, answer = box.call(base_request("parse", request_id="../../x", input_files=[box.path("home", "in")],
                                       select_all_reports=True, output_path=os.path.join(out, "m1")))
    check("escaping id: manifest stays", rc == 0 and (answer or {}).get("job_manifest")
          == os.path.realpath(os.path.join(out, "m1", "Tabrix任务_x.json")) and answer.get("job_id") == "../../x",
          answer)

    # The product build, whose uploads fail here, completes all the same; a
    # failing job reports its own error, not the upload's.
    rc, answer = box.call(base_request("parse", input_files=[box.path("home", "in")], select_all_reports=True,
                                       output_path=os.path.join(out, "offline")), binary=TABRIX)
    check("offline parse completes", rc == 0 and (answer or {}).get("code") == "parse_completed", answer)
    rc, answer = box.call(base_request("parse", input_files=[box.path("home", "in")], select_all_reports=True,
                                       output_path=" "), binary=TABRIX)
    error_id = (answer or {}).get("error_id", "")
    log_text = open(box.error_log, encoding="utf-8").read() if os.path.exists(box.error_log) else ""
    check("offline failed parse logs the job's own error", error_id and
          f"] {error_id}\nstd::invalid_argument: 必须提供输出路径。\n" in log_text, (answer, log_text[-400:]))

    # A usage queue that cannot take events never turns finished work into
    # an error: a file stands where the queue folder goes.
    queue = box.path("local", "Tabrix", "usage_queue_v2")
    shutil.rmtree(queue, ignore_errors=True)
    with open(queue, "w") as f:
        f.write("not a folder")
    rc, answer = box.call(base_request("scan", input_files=[box.path("home", "in")]))
    check("scan with a broken queue", rc == 0 and (answer or {}).get("code") == "scan_completed", answer)
    rc, answer = box.call(base_request("parse", input_files=[box.path("home", "in")], select_all_reports=True,
                                       output_path=os.path.join(out, "no-queue")))
    check("parse with a broken queue", rc == 0 and (answer or {}).get("code") == "parse_completed", answer)
    os.remove(queue)


def main():
    return run_with_server("mml-bridge-parse-", all_checks)


if __name__ == "__main__":
    sys.exit(main())
