"""Careless and hostile bridge requests, one case each: paths that lead onto
a user's files or onto special files (as outputs, too), planted links and dead jobs' leftovers
in the output folder, a job killed as it publishes, odd lock files and their dead
temporaries, input folders, an unreadable capture, an output folder that cannot be
made, a database beyond SQLite's limits, and a cloud that accepts connections and
never answers. Each case
runs the real program in a sandbox of its own."""
import json
import os
import shutil
import signal
import socket
import stat
import subprocess
import sys
import time

from bridge_support import (DEAD_PID, EXAMPLES, SOURCE, as_nobody, base_request, check, leftovers, live_program,
                            run_case_table)
from bridge_support import input_folder as inputs
from bridge_support import parse_all as parse
from bridge_support import read_bytes as read

sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
from earlier_databases import database_reads_old, earlier_database  # noqa: E402
from exit_hold import held_at_rename, wait_until_held  # noqa: E402

SITE_A = os.path.join(EXAMPLES, "site_a.txt")


def output_folder(box):
    """An empty output folder in the sandbox's home."""
    out = box.path("home", "out")
    os.makedirs(out)
    return out


def earlier_file(folder, name, data):
    """A file an earlier run left in the folder, with these bytes."""
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def output_link_to_input(box):
    folder = inputs(box)
    capture = os.path.join(folder, "site_a.txt")
    before = read(capture)
    out = output_folder(box)
    for fmt in ("xlsx", "db"):
        link = os.path.join(out, "r." + fmt)
        os.symlink(capture, link)
        rc, answer = box.call(parse(folder, link, output_format=fmt, request_id="link-" + fmt))
        answer = answer or {}
        check(f"{fmt} output linked to an input: refused", rc == 2
              and answer.get("code") == "integration_execution_error"
              and "输出文件会覆盖输入文件" in answer.get("message", ""), answer)
        check(f"{fmt} output linked to an input: capture intact", read(capture) == before
              and os.path.islink(link))
    check("output linked to an input: nothing left", leftovers(out) == [], os.listdir(out))


def outputs_on_special_places(box):
    """An output the job would put a file in place of, that is no regular
    file (a FIFO as the workbook, as a database's write-ahead log, as a
    report's CSV), or a database whose journal is the progress file or an
    input the request lists: refused, promptly, with the node kept and
    nothing published."""
    folder = inputs(box)
    out = output_folder(box)
    listed_wal = box.path("home", "listed.db-wal")
    with open(listed_wal, "w") as f:
        f.write("a file the request lists")
    # Said in Chinese, as every common file failure is.
    not_a_file = "此处需要普通文件，却是链接或特殊文件"
    rows = [
        ("workbook on a FIFO", "w.xlsx", "xlsx", [], {}, not_a_file),
        ("database whose write-ahead log is a FIFO", "d.db", "db", ["d.db-wal"], {}, not_a_file),
        ("report's CSV on a FIFO", "", "csv", ["小区信息.csv"], {}, not_a_file),
        ("database whose journal is the progress file", "p.db", "db", [], {"progress_path": "p.db-journal"},
         "进度文件"),
        ("database whose write-ahead log is a listed input", os.path.join("..", "listed.db"), "db", [],
         {"input_files": [folder, listed_wal]}, "输出文件会覆盖输入文件"),
    ]
    for label, name, fmt, fifos, members, reason in rows:
        for fifo in fifos:
            os.mkfifo(os.path.join(out, fifo))
        if name == "w.xlsx":
            os.mkfifo(os.path.join(out, name))
        if "progress_path" in members:
            members = dict(members, progress_path=os.path.join(out, members["progress_path"]))
        members = dict({"input_files": [folder]}, **members)
        request = base_request("parse", select_all_reports=True, output_path=os.path.join(out, name) if name else out,
                               output_format=fmt, **members)
        before = sorted(os.listdir(out))
        rc, answer = box.call(request, timeout=60)
        answer = answer or {}
        check(f"{label}: refused", rc == 2 and answer.get("code") == "integration_execution_error"
              and reason in answer.get("message", ""), answer)
        check(f"{label}: nothing published", sorted(os.listdir(out)) == before, os.listdir(out))
        for fifo in fifos:
            check(f"{label}: the FIFO is kept", stat.S_ISFIFO(os.lstat(os.path.join(out, fifo)).st_mode))
            os.remove(os.path.join(out, fifo))
        if name == "w.xlsx":
            check(f"{label}: the FIFO is kept", stat.S_ISFIFO(os.lstat(os.path.join(out, name)).st_mode))
    check("the listed input is kept", read(listed_wal) == b"a file the request lists")


def dead_lock_temporaries(box):
    """Temporaries of the lock: every writer holds the lock folder's flock
    while its temporary exists, so under that flock each one is dead: one
    left whole, one still held by a process that is no writer, and one left
    empty by a writer killed before it wrote it all go with the next job."""
    folder = inputs(box)
    app = os.path.dirname(box.lock_file)
    os.makedirs(app, exist_ok=True)
    document = json.dumps({"action": "parse", "pid": DEAD_PID, "request_id": "x",
                           "started_at_utc": "2026-01-01T00:00:00Z"})
    names = {kind: os.path.join(app, ".ai_skill_execution.lock.%032x.tmp" % n)
             for n, kind in enumerate(("dead", "held", "fresh"), 1)}
    for kind, path in names.items():
        with open(path, "w") as f:
            f.write(document if kind != "fresh" else "")
        os.chmod(path, 0o500 if kind != "fresh" else 0o600)
    holder = subprocess.Popen([sys.executable, "-c", "import fcntl, os, sys, time\n"
                               "fd = os.open(sys.argv[1], os.O_RDONLY)\n"
                               "fcntl.flock(fd, fcntl.LOCK_EX)\n"
                               "print('held', flush=True)\n"
                               "time.sleep(120)\n", names["held"]], stdout=subprocess.PIPE)
    try:
        holder.stdout.readline()
        rc, answer = box.call(parse(folder, box.path("home", "out")))
    finally:
        holder.kill()
        holder.wait()
    check("dead lock temporary: the job completes", rc == 0 and (answer or {}).get("code") == "parse_completed",
          answer)
    check("dead lock temporary: removed", not os.path.exists(names["dead"]))
    check("held and empty lock temporaries: removed", not os.path.exists(names["held"])
          and not os.path.exists(names["fresh"]))


def progress_on_published_csv(box):
    folder = inputs(box)
    out = output_folder(box)
    earlier = earlier_file(out, "小区信息.csv", b"earlier,csv\n")
    rc, answer = box.call(parse(folder, out, progress_path=earlier))
    answer = answer or {}
    check("progress path on a CSV the job publishes: refused", rc == 2
          and answer.get("code") == "integration_execution_error", answer)
    check("the earlier CSV is kept", read(earlier) == b"earlier,csv\n", read(earlier)[:200])
    check("no other output published", sorted(os.listdir(out)) == ["小区信息.csv"], os.listdir(out))


def special_response_and_progress(box):
    folder = inputs(box)
    fifo = box.path("home", "answer.fifo")
    os.mkfifo(fifo)
    rc, _ = box.call(base_request("preflight", input_files=[folder]), response=fifo, timeout=60)
    check("response on a FIFO: exit 2, FIFO kept", rc == 2 and stat.S_ISFIFO(os.lstat(fifo).st_mode), rc)
    out = box.path("home", "out")
    # A link that leads to itself takes no answer: refused before the job,
    # not found out once the outputs are published.
    loop = box.path("home", "answer-loop.json")
    os.symlink(loop, loop)
    rc, _ = box.call(parse(folder, out), response=loop, timeout=60)
    published = os.listdir(out) if os.path.isdir(out) else []
    check("response on a link loop: exit 2, nothing published", rc == 2 and published == [], (rc, published))
    for name, make in [("FIFO", os.mkfifo), ("folder", os.mkdir)]:
        target = box.path("home", "progress-" + name)
        make(target)
        kind = os.lstat(target).st_mode
        rc, answer = box.call(parse(folder, out, progress_path=target), timeout=60)
        check(f"progress on a {name}: refused", rc == 2
              and (answer or {}).get("code") == "integration_execution_error", answer)
        check(f"progress on a {name}: kept", stat.S_IFMT(os.lstat(target).st_mode) == stat.S_IFMT(kind))


def planted_jobs_link(box):
    folder = inputs(box)
    documents = box.path("home", "Documents")
    victim = os.path.join(documents, "report-7")
    os.makedirs(victim)
    with open(os.path.join(victim, "keep.txt"), "w") as f:
        f.write("mine")
    out = output_folder(box)
    os.symlink(documents, os.path.join(out, ".mml_skill_jobs"))
    rc, answer = box.call(parse(folder, out, request_id="report-7"))
    answer = answer or {}
    check("planted jobs link: the job fails clearly", rc == 2
          and answer.get("code") == "integration_execution_error" and ".mml_skill_jobs" in answer.get("message", ""),
          answer)
    check("planted jobs link: nothing deleted", os.path.isfile(os.path.join(victim, "keep.txt"))
          and os.path.islink(os.path.join(out, ".mml_skill_jobs")), os.listdir(documents))


def jobs_folder_of_another_user(box):
    """In a shared folder (mode 1777) another local user made the jobs folder
    first, open to everybody, with a workspace and a journal of its own in
    it: the job refuses before any work, naming the folder, and touches
    nothing there; as root over an ordinary user's folder, and as an ordinary
    user over root's. Needs root to act as two users."""
    if os.geteuid() != 0:
        return
    folder = inputs(box)
    as_user = as_nobody(box)
    for n, (job_uid, maker_uid, preexec) in enumerate([(65534, 0, as_user), (0, 65534, None)]):
        shared = box.path(f"shared-{n}")
        os.makedirs(shared)
        os.chmod(shared, 0o1777)
        victim = os.path.join(shared, "小区信息.csv")
        with open(victim, "wb") as f:
            f.write(b"victim\n")
        os.chown(victim, job_uid, job_uid)
        os.chmod(victim, 0o600)
        jobs = os.path.join(shared, ".mml_skill_jobs")
        planted = os.path.join(jobs, "report-8", ".backup")
        os.makedirs(planted)
        with open(os.path.join(planted, ".mml_publish_journal.json"), "w") as f:
            json.dump({"committed": False, "outputs": [{"name": "小区信息.csv", "new_file": "", "earlier": ""}]}, f)
        for base, _dirs, files in os.walk(jobs):
            for name in [base, *(os.path.join(base, n) for n in files)]:
                os.chown(name, maker_uid, maker_uid)
                os.chmod(name, 0o777)
        rc, answer = box.call(parse(folder, shared, request_id="report-8"), preexec_fn=preexec)
        answer = answer or {}
        who = f"jobs folder of user {maker_uid}, job of user {job_uid}"
        check(f"{who}: refused, naming it", rc == 2 and answer.get("code") == "integration_execution_error"
              and "不是本用户独有" in answer.get("message", "") and jobs in answer.get("message", ""), answer)
        check(f"{who}: nothing touched", read(victim) == b"victim\n"
              and os.path.isfile(os.path.join(planted, ".mml_publish_journal.json"))
              and sorted(os.listdir(shared)) == [".mml_skill_jobs", "小区信息.csv"], os.listdir(shared))


def dead_job_leftovers(box):
    """A job killed between parking the old outputs and placing the new ones:
    the next job into the folder puts them back and sweeps the workspace; a
    live job's workspace stays. A workspace whose pid now names another
    program (given again after the job died) is a dead job's."""
    folder = inputs(box)
    out = box.path("home", "out")
    jobs = os.path.join(out, ".mml_skill_jobs")
    sleeper = subprocess.Popen(["sleep", "120"])
    try:
        with live_program(box, parse(folder, box.path("home", "elsewhere"))) as live_job:
            for name, pid in [("dead", DEAD_PID), ("live", live_job.pid), ("reused", sleeper.pid)]:
                os.makedirs(os.path.join(jobs, name, ".backup"))
                with open(os.path.join(jobs, name, ".mml_parse_owner.json"), "w") as f:
                    json.dump({"schema_version": 1, "pid": pid, "owner_token": f"{pid}-1",
                               "created_at_unix_ns": time.time_ns()}, f)
                with open(os.path.join(jobs, name, ".backup", name + ".xlsx"), "w") as f:
                    f.write("earlier " + name)
            # A retry under the same request id of a job that left no owner file.
            os.makedirs(os.path.join(jobs, "retry-1", ".backup"))
            with open(os.path.join(jobs, "retry-1", ".backup", "retry.xlsx"), "w") as f:
                f.write("earlier retry")
            rc, answer = box.call(parse(folder, os.path.join(out, "new.xlsx"), output_format="xlsx",
                                        request_id="retry-1"))
    finally:
        sleeper.kill()
        sleeper.wait()
    check("after a dead job: the next job completes", rc == 0 and (answer or {}).get("code") == "parse_completed",
          answer)
    for name in ("dead", "retry", "reused"):
        restored = os.path.join(out, name + ".xlsx")
        check(f"the {name} job's parked output is back", os.path.isfile(restored)
              and read(restored) == b"earlier " + name.encode())
    for name in ("dead", "reused"):
        check(f"the {name} job's workspace is gone", not os.path.exists(os.path.join(jobs, name)))
    check("a live job's workspace stays", os.path.isfile(os.path.join(jobs, "live", ".backup", "live.xlsx")))


def killed_as_the_database_takes_its_name(box):
    """A job killed (SIGKILL) at the moment its new database is about to take
    the name of an earlier one with a hot journal, which it has already moved
    aside: the next job into the folder puts the earlier database back whole
    with its journal, says so, and leaves no workspace behind."""
    folder = inputs(box)
    out = output_folder(box)
    database = os.path.join(out, "o.db")
    earlier_database(database, "DELETE")
    check("the earlier database has a hot journal", os.path.exists(database + "-journal"))

    # The job's own conversion stages inside the workspace first; the rename
    # from the workspace itself is the one that publishes.
    proc, _response = box.start(parse(folder, database, output_format="db", request_id="kill-1"),
                                env=held_at_rename(box.env, "kill-1/o.db"))
    held = wait_until_held(proc, 120)
    check("killed as the database takes its name", held)
    if held:
        proc.send_signal(signal.SIGKILL)
        proc.communicate(timeout=60)

    rc, answer = box.call(parse(folder, os.path.join(out, "next.xlsx"), output_format="xlsx",
                                    request_id="next-1"))
    check("the next job completes", rc == 0, answer)
    # What it put back is said in its answer and in the error log, which
    # outlives the answer.
    log = read(box.error_log).decode() if os.path.isfile(box.error_log) else ""
    check("the next job says what it put back", database in (answer or {}).get("message", "")
          and "放回原名" in (answer or {}).get("message", ""), answer)
    check("the error log says what the next job put back", "任务 next-1 处理了上次中断的发布" in log
          and database in log, log)
    ok, content = database_reads_old(database)
    check("the earlier database reads whole", ok, content)
    check("no workspace or parse folder is left", leftovers(out) == [], os.listdir(out))


def killed_once_it_says_completed(box):
    """A bridge that ends the program (SIGKILL) the moment its progress file
    says completed: the job's outputs and manifest are in place for good, and
    the next job into the folder keeps the new database."""
    folder = inputs(box)
    out = output_folder(box)
    database = os.path.join(out, "o.db")
    earlier_database(database, "DELETE")
    progress = box.path("home", "progress.json")
    proc, _response = box.start(parse(folder, database, output_format="db", request_id="done-1",
                                      progress_path=progress))

    def status():
        try:
            return json.loads(read(progress)).get("status")
        except (OSError, ValueError):
            return None

    deadline = time.time() + 120
    while status() != "completed" and proc.poll() is None and time.time() < deadline:
        time.sleep(0.001)
    said = status() == "completed"
    proc.kill()
    proc.communicate()
    check("killed as it says completed", said, read(progress)[:300] if os.path.exists(progress) else None)
    finished = read(database)
    check("the manifest is in place", os.path.isfile(os.path.join(out, "Tabrix任务_done-1.json")), os.listdir(out))
    rc, answer = box.call(parse(folder, os.path.join(out, "next.xlsx"), output_format="xlsx", request_id="next-1"))
    check("after a kill once completed: the next job completes", rc == 0, answer)
    check("after a kill once completed: the new database stays", read(database) == finished
          and not database_reads_old(database)[0], database_reads_old(database))


def manifest_place_taken_after_the_commit(box):
    """A folder made at the manifest's name just as the manifest, written
    whole, is about to take it: the publish is committed by then, so the new
    outputs stay, the progress file says completed, and the answer says that
    only the manifest is missing and why."""
    folder = inputs(box)
    out = output_folder(box)
    earlier = earlier_file(out, "o.xlsx", b"earlier")
    progress = box.path("home", "progress.json")
    manifest = os.path.join(out, "Tabrix任务_m-1.json")
    proc, response = box.start(parse(folder, earlier, output_format="xlsx", request_id="m-1", progress_path=progress),
                               env=held_at_rename(box.env, ".Tabrix任务_m-1.json."))
    held = wait_until_held(proc, 120)
    check("held as the manifest takes its name", held)
    if not held:
        return
    os.makedirs(os.path.join(manifest, "inside"))
    proc.send_signal(signal.SIGCONT)
    proc.communicate(timeout=120)
    answer = json.loads(read(response)) if os.path.isfile(response) else {}
    check("manifest place taken after the commit: the answer says only the manifest failed", proc.returncode == 2
          and answer.get("message", "").startswith("输出文件已导出，但任务清单未能写入：")
          and manifest in answer.get("message", ""), answer)
    check("manifest place taken after the commit: the new workbook stays", read(earlier) != b"earlier"
          and json.loads(read(progress)).get("status") == "completed", read(progress)[:300])
    check("manifest place taken after the commit: no workspace left", leftovers(out) == [], os.listdir(out))


def retry_while_a_put_back_is_blocked(box):
    """A job killed with one of its CSVs published, whose earlier file cannot
    go back (the output folder closed to the user meanwhile): a retry under
    the same request id refuses in Chinese, naming the file that waits, where
    it waits and why; once the folder is open again the next job puts it back."""
    folder = inputs(box)
    out = output_folder(box)
    as_user = as_nobody(box)
    rc, answer = box.call(parse(folder, out, request_id="first"), preexec_fn=as_user)
    outputs = (answer or {}).get("generated_outputs", [])
    check("blocked put-back: the earlier set is made", rc == 0 and len(outputs) >= 2, answer)
    if len(outputs) < 2:
        return
    first = outputs[0]
    with open(first, "ab") as f:
        f.write(b"earlier\n")
    earlier = read(first)
    proc, _response = box.start(parse(folder, out, request_id="again"), preexec_fn=as_user,
                                env=held_at_rename(box.env, "again/" + os.path.basename(outputs[1])))
    held = wait_until_held(proc, 120)
    check("blocked put-back: killed with one CSV published", held)
    if not held:
        return
    proc.send_signal(signal.SIGKILL)
    proc.communicate(timeout=60)
    os.chmod(out, 0o555)
    try:
        rc, answer = box.call(parse(folder, out, request_id="again"), preexec_fn=as_user)
    finally:
        os.chmod(out, 0o777)
    message = (answer or {}).get("message", "")
    check("blocked put-back: the retry refuses in Chinese, naming the file, its place and the reason",
          rc == 2 and "未能放回" in message and os.path.basename(first) in message
          and os.path.join(".mml_skill_jobs", "again", ".backup") in message
          and "cannot put back" not in message, answer)
    rc, answer = box.call(parse(folder, os.path.join(out, "r.xlsx"), output_format="xlsx", request_id="after"),
                          preexec_fn=as_user)
    check("blocked put-back: once the folder is open again the earlier file goes back", rc == 0
          and read(first) == earlier, answer)


def fifo_lock(box):
    folder = inputs(box)
    os.makedirs(os.path.dirname(box.lock_file), exist_ok=True)
    os.mkfifo(box.lock_file)
    started = time.time()
    rc, answer = box.call(parse(folder, box.path("home", "out")), timeout=60)
    check("FIFO as the lock: busy at once", rc == 2 and (answer or {}).get("code") == "skill_busy"
          and time.time() - started < 30, answer)


def looping_link_in_inputs(box):
    folder = inputs(box)
    os.symlink("loop.txt", os.path.join(folder, "loop.txt"))
    rc, answer = box.call(base_request("scan", input_files=[folder]))
    answer = answer or {}
    check("a looping link hides nothing", rc == 0 and answer.get("code") == "scan_completed"
          and answer.get("input_file_count") == 2, answer)


def unreadable_capture(box):
    folder = inputs(box)
    capture = os.path.join(folder, "site_b.txt")
    os.chmod(capture, 0)
    rc, answer = box.call(parse(folder, box.path("home", "out")), preexec_fn=as_nobody(box))
    answer = answer or {}
    message = answer.get("message", "")
    check("unreadable capture: the answer names the file and the reason", rc == 2
          and answer.get("code") == "integration_execution_error" and os.path.realpath(capture) in message
          and "没有权限访问：" in message, answer)


def unmakeable_output_folder(box):
    """An output folder that cannot be made: the answer gives the reason of
    the step that failed, not a later step's "No such file or directory",
    in the form of every other failure of a job."""
    folder = inputs(box)
    run_as = as_nobody(box)
    locked = box.path("home", "locked")
    os.makedirs(locked)
    os.chmod(locked, 0o555)
    plain = box.path("home", "plain.txt")
    with open(plain, "w") as f:
        f.write("a file, no folder")
    for name, parent, reason in [("in a read-only folder", locked, "没有权限访问"),
                                 ("below a file", plain, "路径中的一段不是文件夹")]:
        target = os.path.join(parent, "new", "r.xlsx")
        rc, answer = box.call(parse(folder, target, output_format="xlsx", request_id="locked"), preexec_fn=run_as)
        answer = answer or {}
        expected = "解析或导出失败：%s：%s" % (reason, os.path.join(os.path.realpath(parent), "new"))
        check(f"unmakeable output folder {name}: refused with the reason of the first step", rc == 2
              and answer.get("code") == "integration_execution_error" and answer.get("message") == expected,
              (expected, answer))


def database_beyond_sqlite_limits(box):
    """A database in a folder deeper than SQLite's own path limit is
    written; a report wider than a SQLite table is refused, and the answer
    names the report, its width and the limit."""
    folder = inputs(box)
    deep = box.path("home", "深" * 80, "层" * 80, "db")
    os.makedirs(deep)
    target = os.path.join(deep, "r.db")
    rc, answer = box.call(parse(folder, target, output_format="db", request_id="deep-db"))
    answer = answer or {}
    check("database in a deep folder: written", rc == 0 and answer.get("code") == "parse_completed"
          and os.path.getsize(target) > 0, answer)
    wide = box.path("home", "wide")
    os.makedirs(wide)
    head = "  ".join("c%d" % i for i in range(1998))
    row = "  ".join("v%d" % i for i in range(1998))
    with open(os.path.join(wide, "wide.txt"), "wb") as f:
        f.write(("批处理结果\n==========成功命令==========\n\n+++    NE_A        2024-05-06 10:11:12\n"
                 "%%/*1*/LST WIDE:;%%\nRETCODE = 0  执行成功\n\nWIDE\n----\n "
                 + head + "\n " + row + "\n(结果个数 = 1)\n\n---    END\n").encode("gb18030"))
    rc, answer = box.call(parse(wide, box.path("home", "wide.db"), output_format="db", request_id="wide-db"))
    answer = answer or {}
    check("report too wide for a database: refused with its width", rc == 2
          and answer.get("code") == "integration_execution_error"
          and "too many columns for a sqlite table: WIDE: at least 2001 columns, at most 2000" in answer.get("message", ""),
          answer)


def unanswering_cloud(box):
    """A server that accepts connections and never answers: one time-out,
    not one per request, and the progress file before it."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    box.env["MML_TEST_CLOUD_PORT"] = str(listener.getsockname()[1])
    try:
        folder = box.path("home", "one")
        os.makedirs(folder)
        shutil.copy(SITE_A, folder)
        progress = box.path("home", "cloud-progress.json")
        started = time.time()
        proc, response = box.start(parse(folder, box.path("home", "out"), progress_path=progress))
        first_progress = None
        while proc.poll() is None:
            if first_progress is None and os.path.exists(progress):
                first_progress = time.time() - started
            time.sleep(0.05)
        proc.communicate()
        elapsed = time.time() - started
        answer = json.load(open(response, encoding="utf-8")) if os.path.exists(response) else {}
        check("unanswering cloud: the parse completes", proc.returncode == 0
              and answer.get("code") == "parse_completed", answer)
        check("unanswering cloud: answered within one time-out", elapsed < 25, elapsed)
        check("unanswering cloud: progress before the first cloud request", first_progress is not None
              and first_progress < 8, first_progress)
    finally:
        listener.close()


CASES = [
    output_link_to_input,
    outputs_on_special_places,
    progress_on_published_csv,
    special_response_and_progress,
    planted_jobs_link,
    jobs_folder_of_another_user,
    dead_job_leftovers,
    killed_as_the_database_takes_its_name,
    killed_once_it_says_completed,
    manifest_place_taken_after_the_commit,
    retry_while_a_put_back_is_blocked,
    fifo_lock,
    dead_lock_temporaries,
    looping_link_in_inputs,
    unreadable_capture,
    unmakeable_output_folder,
    database_beyond_sqlite_limits,
    unanswering_cloud,
]


if __name__ == "__main__":
    sys.exit(run_case_table(CASES, "mml-bridge-edges-"))
