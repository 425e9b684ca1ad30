"""Parse jobs of some seconds, watched as a bridge watches them: the progress
file polled every 50 ms, two parses at once, a holder killed mid-conversion
(reaped or not), jobs stopped by a signal, and a conversion that fails
under a file-size limit."""
import json
import os
import resource
import signal
import subprocess
import sys
import threading
import time

from bridge_support import base_request, check, gen_captures, run_with_server

CAPTURE_BYTES = 80 * 1000 * 1000


def poll_progress(proc, path):
    """Every document seen while proc runs, then the last one."""
    docs = []
    while proc.poll() is None:
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                text = f.read()
            try:
                docs.append(json.loads(text))
            except ValueError:
                docs.append({"torn": text})
        time.sleep(0.05)
    if os.path.exists(path):
        docs.append(json.load(open(path, encoding="utf-8")))
    return docs


def derived_stage(doc):
    if doc["status"] in ("completed", "failed"):
        return doc["status"]
    text = doc["status_text"]
    if "写入" in text or "导出" in text:
        return "exporting"
    if "统计" in text:
        return "summarizing"
    return None  # the caller's stage: preparing or parsing


def check_progress(name, docs, final_stage):
    check(f"{name}: documents seen", len(docs) >= 3, len(docs))
    check(f"{name}: every document whole", all("torn" not in d for d in docs))
    docs = [d for d in docs if "torn" not in d]
    percents = [d["progress_percent"] for d in docs]
    check(f"{name}: percentage never falls", percents == sorted(percents), percents)
    for d in docs:
        stage = derived_stage(d)
        ok = d["stage"] == stage if stage else d["stage"] in ("preparing", "parsing")
        if not ok:
            check(f"{name}: stage follows the status text", False, d)
            break
    check(f"{name}: ends {final_stage}", docs and docs[-1]["stage"] == final_stage, docs[-1:])
    return docs


def wait_for(predicate, timeout=60):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(0.02)
    return False


def all_checks(box, _log):
    captures = box.path("home", "captures")
    gen_captures(captures, 6, CAPTURE_BYTES)
    out = box.path("home", "out")

    def parse_request(request_id, output, **members):
        return base_request("parse", request_id=request_id, input_files=[captures], select_all_reports=True,
                            output_path=output, progress_path=box.path("home", f"{request_id}.progress.json"),
                            **members)

    # Progress of a whole job, and a second parse and a scan meanwhile.
    first, first_response = box.start(parse_request("long-1", os.path.join(out, "a")))
    # Polled from the start, on a thread of its own, so a loaded machine that
    # is slow to answer the busy parse and the scan below does not miss the
    # job's middle.
    polled = {}
    poller = threading.Thread(target=lambda: polled.setdefault(
        "docs", poll_progress(first, box.path("home", "long-1.progress.json"))))
    poller.start()
    check("the first job takes the lock", wait_for(lambda: os.path.exists(box.lock_file)))
    rc, busy = box.call(parse_request("second", os.path.join(out, "b")))
    busy = busy or {}
    check("second parse: skill_busy", rc == 2 and busy.get("code") == "skill_busy", busy)
    active = busy.get("active_job", {})
    check("busy answer names the running job", active.get("request_id") == "long-1"
          and active.get("action") == "parse" and active.get("started_at_utc", "").endswith("+00:00"), active)
    check("the busy job leaves no trace", not os.path.exists(os.path.join(out, "b"))
          and not os.path.exists(box.path("home", "second.progress.json")))
    rc, scan = box.call(base_request("scan", input_files=[captures]))
    check("a scan runs meanwhile", rc == 0 and (scan or {}).get("code") == "scan_completed", scan)
    poller.join()
    docs = check_progress("first job", polled.get("docs", []), "completed")
    first.communicate()
    check("first job completed", first.returncode == 0, first.returncode)
    if docs:
        check("completed at 100.0", docs[-1]["progress_percent"] == 100.0
              and docs[-1]["next_action"] == "inform_user_completed", docs[-1])
        check("progress moved through the job", len({d["progress_percent"] for d in docs}) >= 3)
    check("lock gone", not os.path.exists(box.lock_file))

    # A holder killed mid-conversion, reaped and unreaped: the earlier
    # file at the final path is intact and the next parse completes.
    book = os.path.join(out, "k", "book.xlsx")
    rc, _ = box.call(parse_request("earlier", book, output_format="xlsx", reports=None))
    earlier = open(book, "rb").read() if rc == 0 else b""
    check("earlier workbook written", rc == 0 and earlier)
    for reap in (True, False):
        before = open(book, "rb").read()
        victim, _ = box.start(parse_request(f"victim-{reap}", book, output_format="xlsx"))
        progress = box.path("home", f"victim-{reap}.progress.json")
        wait_for(lambda: os.path.exists(progress) and '"parsing"' in open(progress, encoding="utf-8").read())
        victim.kill()
        if reap:
            victim.wait()
        else:
            wait_for(lambda: open(f"/proc/{victim.pid}/stat").read().split(") ")[1].startswith("Z"))
        check(f"killed (reaped={reap}): earlier file intact", open(book, "rb").read() == before)
        rc, answer = box.call(parse_request(f"after-{reap}", book, output_format="xlsx"))
        check(f"after a killed holder (reaped={reap}) the next parse completes", rc == 0
              and (answer or {}).get("code") == "parse_completed", answer)
        victim.wait()
        left = [n for n in os.listdir(os.path.dirname(book)) if n == ".mml_skill_jobs" or n.startswith("mml_parse_")]
        check(f"killed (reaped={reap}): its workspace swept by the next job", left == [], left)

    # A bridge that gives up stops the job with a signal: the job ends within
    # seconds, says so in its progress file and its answer, releases the
    # lock, and leaves no workspace and the earlier workbook as it was.
    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        name = signal.Signals(signum).name
        before = open(book, "rb").read()
        progress = box.path("home", f"stop-{name}.progress.json")
        proc, response = box.start(parse_request(f"stop-{name}", book, output_format="xlsx"))
        wait_for(lambda: os.path.exists(progress) and '"parsing"' in open(progress, encoding="utf-8").read())
        sent = time.time()
        proc.send_signal(signum)
        try:
            proc.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
        check(f"{name}: the job ends within seconds", time.time() - sent < 20, time.time() - sent)
        answer = json.load(open(response, encoding="utf-8")) if os.path.exists(response) else {}
        check(f"{name}: an error answer", proc.returncode == 2 and answer.get("code") == "integration_execution_error"
              and "停止" in answer.get("message", ""), (proc.returncode, answer))
        last = json.load(open(progress, encoding="utf-8"))
        check(f"{name}: progress ends failed, saying stopped", last.get("status") == "failed"
              and "停止" in last.get("status_text", "") and last.get("job_id") == f"stop-{name}", last)
        check(f"{name}: lock released", not os.path.exists(box.lock_file))
        left = [n for n in os.listdir(os.path.dirname(book)) if n == ".mml_skill_jobs" or n.startswith("mml_parse_")]
        check(f"{name}: no workspace or parse folder left", left == [], left)
        check(f"{name}: earlier workbook untouched", open(book, "rb").read() == before)

    # A conversion that fails under a file-size limit.
    def limit_files():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (8 * 1024 * 1024, resource.RLIM_INFINITY))

    failed_out = os.path.join(out, "limited")
    proc, response = box.start(parse_request("limited", failed_out), preexec_fn=limit_files)
    docs = check_progress("limited job", poll_progress(proc, box.path("home", "limited.progress.json")),
                          "failed")
    proc.communicate()
    answer = json.load(open(response, encoding="utf-8")) if os.path.exists(response) else {}
    check("limited job answered as an error", proc.returncode == 2
          and answer.get("code") == "integration_execution_error", answer)
    if len(docs) >= 2:
        check("failed at its last percentage", docs[-1]["progress_percent"] == docs[-2]["progress_percent"]
              and docs[-1]["progress_percent"] > 0, docs[-2:])
    left = os.listdir(failed_out) if os.path.isdir(failed_out) else []
    check("no workspace or manifest left", left == [], left)
    check("no lock left", not os.path.exists(box.lock_file))


def main():
    return run_with_server("mml-bridge-jobs-", all_checks)


if __name__ == "__main__":
    sys.exit(main())
