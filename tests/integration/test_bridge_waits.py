"""Every wait of a bridge call ends, every answer and progress document is
written as valid JSON, and the execution lock's stale rule: a cloud that
drips its reply, stop signals mid-request, mid-listing, inside one
capture and after the answer, a held lock folder, odd entries at the lock path, lock holders
that name no process, another program or a later run, a file-size limit,
names near the file-name limit, bytes that are no UTF-8, absurd time
statistics, a wait for another publish or a stop kept out of the history,
unreadable captures and folders, and "~" without a home. Each
case runs the real program in a sandbox of its own."""
import json
import math
import os
import resource
import shutil
import signal
import stat
import subprocess
import sys
import time

from bridge_support import (EXAMPLES, MMLTOOL, MMLTOOL_TEST, TABRIX_TEST, DripServer, as_nobody, base_request,
                            check, gen_captures, holds_open, leftovers, live_program, read_answer, run_case_table,
                            wait_for_exit, wait_until)
from bridge_support import input_folder as inputs
from bridge_support import parse_all as parse
from bridge_support import read_bytes

sys.path.insert(0, os.path.join(os.environ.get("MML_SOURCE_DIR", ""), "tests", "support"))
from exit_hold import held_at_exit, held_at_rename, signal_at_exit, wait_until_held  # noqa: E402

SEVEN_HOURS = 7 * 3600


def with_drip(box, interval):
    server = DripServer(interval)
    box.env["MML_TEST_CLOUD_PORT"] = str(server.port)
    return server


def dripping_cloud_scan(box):
    """Headers, then a byte every 2 s: the request ends at its time-out."""
    server = with_drip(box, 2)
    try:
        started = time.time()
        rc, answer = box.call(base_request("scan", input_files=[inputs(box)]), timeout=60)
        elapsed = time.time() - started
        check("dripping cloud: the scan answers within 40 s", rc == 0 and answer.get("code") == "scan_completed"
              and elapsed < 40, (elapsed, answer))
        check("dripping cloud: the event stays queued", (answer.get("usage_upload") or {}).get("uploaded") == 0,
              answer.get("usage_upload"))
    finally:
        server.close()


def dripping_http_get(box):
    server = DripServer(1)
    try:
        started = time.time()
        proc = subprocess.run([MMLTOOL_TEST, "http-get", f"https://127.0.0.1:{server.port}/x", "3"], env=box.env,
                              capture_output=True, timeout=60)
        elapsed = time.time() - started
        check("http-get with 3 s against a byte a second: fails after about 3 s", proc.returncode != 0
              and elapsed < 8, (elapsed, proc.returncode, proc.stderr[-300:]))
    finally:
        server.close()


def stop_during_cloud_request(box):
    """A stop ends the job within 3 s while a cloud request waits; the
    handlers are in place before any check, so a scan answers too."""
    server = with_drip(box, 2)
    try:
        folder = inputs(box)
        out = box.path("home", "out")
        progress = box.path("home", "progress.json")
        for action, signum in [("parse", signal.SIGTERM), ("scan", signal.SIGINT)]:
            server.requests = 0
            request = parse(folder, out, progress_path=progress) if action == "parse" \
                else base_request("scan", input_files=[folder])
            proc, response = box.start(request)
            wait_until(lambda: server.requests > 0)
            time.sleep(0.5)
            proc.send_signal(signum)
            stopped = time.time()
            rc = wait_for_exit(proc, 10)
            elapsed = time.time() - stopped
            answer = read_answer(response)
            check(f"{action} stopped mid-request: answered within 3 s", rc == 2 and elapsed < 3
                  and signal.Signals(signum).name in answer.get("message", ""), (rc, elapsed, answer))
        check("stopped parse: lock released, no workspace", not os.path.lexists(box.lock_file)
              and leftovers(out) == [], leftovers(out))
    finally:
        server.close()


def stop_handlers_installed(proc):
    """Whether proc catches SIGTERM by now, read from /proc: its stop
    handlers are in place, so a signal asks it to stop instead of killing
    it."""
    try:
        with open(f"/proc/{proc.pid}/status") as f:
            for line in f:
                if line.startswith("SigCgt:"):
                    return bool(int(line.split()[1], 16) & (1 << (signal.SIGTERM - 1)))
    except OSError:
        pass
    return False


def bytes_read(proc):
    """What proc has read so far (rchar of /proc/<pid>/io); 0 when unknown."""
    try:
        with open(f"/proc/{proc.pid}/io") as f:
            for line in f:
                if line.startswith("rchar:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def stop_when(proc, signum, ready):
    """Sends signum once ready(proc) holds, polling every 2 ms; whether proc
    was still running then."""
    deadline = time.time() + 60
    while proc.poll() is None and not ready(proc) and time.time() < deadline:
        time.sleep(0.002)
    running = proc.poll() is None
    proc.send_signal(signum)
    return running


def stopped_answer(name, proc, response, signum):
    """The stop answer, and its exit code although another signal comes
    once it is written (proc started held_at_exit)."""
    rc = signal_at_exit(proc, signal.SIGINT if signum == signal.SIGTERM else signal.SIGTERM, 20)
    answer = read_answer(response)
    check(f"{name}: the stop answer", rc == 2 and answer.get("code") == "integration_execution_error"
          and signal.Signals(signum).name in answer.get("message", ""), (rc, answer))


def stop_mid_input_listing(box):
    """A request naming 100,000 paths (one capture, the rest missing), so
    that listing them takes a while: a stop meanwhile ends the call with the
    stop answer, never with a preflight that passed, and a parse leaves no
    lock and no output folder."""
    inputs(box)
    entries = ["in/site_a.txt"] + [f"in/m{i}.txt" for i in range(100000)]
    out = box.path("home", "out")
    for action, signum in [("preflight", signal.SIGTERM), ("parse", signal.SIGHUP)]:
        request = base_request(action, input_files=entries)
        if action == "parse":
            request.update(select_all_reports=True, output_path=out)
        request_path = box.request_file(request)
        size = os.path.getsize(request_path)
        proc, response = box.start(request_path, env=held_at_exit(box.env))

        # Once the request is read, past the stop handlers: the listing
        # follows its parse at once.
        def request_read(p):
            return stop_handlers_installed(p) and bytes_read(p) >= size

        check(f"{action}: running when stopped", stop_when(proc, signum, request_read))
        stopped_answer(f"{action} stopped while listing its inputs", proc, response, signum)
    check("parse stopped while listing: no lock, no output folder", not os.path.lexists(box.lock_file)
          and not os.path.exists(out))


def stop_inside_one_capture(box):
    """A stop while one large capture is read (by a scan, by a parse's report
    check, by the parse itself) ends the call with the stop answer at once,
    not after the capture; the parse releases its lock, leaves no workspace
    and ends its progress file saying it was stopped."""
    folder = box.path("home", "big")
    os.makedirs(folder)
    capture = os.path.realpath(gen_captures(folder, 1, 60 * 1000 * 1000, seed=9)[0])
    out = box.path("home", "out")
    progress = box.path("home", "progress.json")

    def reading(proc):
        return holds_open(proc, capture)

    def parsing(_proc):
        return os.path.exists(progress) and '"parsing"' in open(progress, encoding="utf-8").read()

    for name, action, signum, moment in [("scan stopped while reading the capture", "scan", signal.SIGINT, reading),
                                         ("parse stopped while checking its reports", "parse", signal.SIGTERM,
                                          reading),
                                         ("parse stopped while parsing", "parse", signal.SIGHUP, parsing)]:
        if os.path.exists(progress):
            os.remove(progress)
        request = base_request("scan", input_files=[folder]) if action == "scan" \
            else parse(folder, out, progress_path=progress)
        proc, response = box.start(request, env=held_at_exit(box.env))
        check(f"{name}: running when stopped", stop_when(proc, signum, moment))
        stopped_answer(name, proc, response, signum)
        if action == "parse":
            check(f"{name}: lock released, no workspace", not os.path.lexists(box.lock_file)
                  and leftovers(out) == [], leftovers(out))
            last = read_answer(progress)
            check(f"{name}: no progress completed", last.get("status") != "completed", last)
    last = read_answer(progress)
    check("stopped while parsing: progress ends failed, saying stopped", last.get("status") == "failed"
          and "停止" in last.get("status_text", ""), last)


def signal_after_the_answer(box):
    """A call whose answer is written keeps that answer's exit code when a
    stop signal comes as the process ends."""
    folder = inputs(box)
    for action, signum, code in [("preflight", signal.SIGTERM, "preflight_completed"),
                                 ("scan", signal.SIGINT, "scan_completed"),
                                 ("parse", signal.SIGHUP, "parse_completed")]:
        request = parse(folder, box.path("home", "out")) if action == "parse" \
            else base_request(action, input_files=[folder])
        proc, response = box.start(request, env=held_at_exit(box.env))
        rc = signal_at_exit(proc, signum, 120)
        answer = read_answer(response)
        check(f"{action} signalled after its answer: the answer's exit code", rc == 0
              and answer.get("code") == code, (rc, answer.get("code"), answer.get("message")))


def held_lock_folder(box):
    """Another process holds the lock folder's flock for good: busy after
    a while, and a stop ends the wait at once."""
    import fcntl
    folder = inputs(box)
    app = os.path.dirname(box.lock_file)
    os.makedirs(app)
    fd = os.open(app, os.O_RDONLY)
    fcntl.flock(fd, fcntl.LOCK_EX)
    try:
        rc, answer = box.call(parse(folder, box.path("home", "out")), timeout=30)
        check("held lock folder: busy", rc == 2 and answer.get("code") == "skill_busy", answer)
        proc, response = box.start(parse(folder, box.path("home", "out")))
        wait_until(lambda: holds_open(proc, app))  # waiting for the lock by now
        time.sleep(0.5)
        proc.send_signal(signal.SIGTERM)
        stopped = time.time()
        rc = wait_for_exit(proc, 10)
        check("held lock folder: a stop ends the wait", rc == 2 and time.time() - stopped < 3
              and "SIGTERM" in read_answer(response).get("message", ""), read_answer(response))
    finally:
        os.close(fd)


def stale_lock_holders(box):
    """A lock whose pid names no process is removed at once; true too,
    which would otherwise name init."""
    folder = inputs(box)
    out = box.path("home", "out")
    rc, answer = box.call(parse(folder, out))
    mode = stat.S_IMODE(os.stat(os.path.dirname(box.lock_file)).st_mode)
    check("the application folder is private", rc == 0 and mode == 0o700, (oct(mode), answer))
    for pid in [0, -5, "42", False, None, True, "missing", 1.5e9]:
        document = {"action": "parse", "request_id": "old", "started_at_utc": "2026-01-01T00:00:00+00:00"}
        if pid != "missing":
            document["pid"] = pid
        with open(box.lock_file, "w") as f:
            json.dump(document, f)
        rc, answer = box.call(parse(folder, out))
        check(f"lock with pid {pid!r}: stale, the parse completes", rc == 0
              and answer.get("code") == "parse_completed", answer)
    live_holders(box, folder, out)


def utc_text(seconds):
    return time.strftime("%Y-%m-%dT%H:%M:%S+00:00", time.gmtime(seconds))


def live_holders(box, folder, out):
    """A live process holds the lock only while it is a job of this program,
    under whatever file name the program runs (a copy, a second install),
    and started no later than the lock: after a crash its pid may have been
    given to another program (this check's interpreter, a sleep) or to a
    later run of this program. A lock that an earlier version wrote under
    umask 0277 (read-only) is judged by its pid all the same."""
    def lock_of(pid, started_at, mode):
        with open(box.lock_file, "w") as f:
            json.dump({"action": "parse", "pid": pid, "request_id": "old", "started_at_utc": started_at}, f)
        os.chmod(box.lock_file, mode)
        return box.call(parse(folder, out))

    copy = box.path("tabrix-2.1.10-copy")
    shutil.copy2(TABRIX_TEST, copy)
    sleeper = subprocess.Popen(["sleep", "120"])
    try:
        with live_program(box, parse(folder, out)) as holder, \
                live_program(box, parse(folder, out), binary=copy) as copy_holder:
            now = utc_text(time.time() + 1)
            for name, pid, started_at, mode, busy in [
                    ("a job of this program", holder.pid, now, 0o600, True),
                    ("a job of this program, read-only", holder.pid, now, 0o400, True),
                    ("a job of a copy of this program under another file name", copy_holder.pid, now, 0o600, True),
                    ("a later run of this program", holder.pid, utc_text(time.time() - 3600), 0o600, False),
                    ("this check's interpreter", os.getpid(), now, 0o600, False),
                    ("a sleep started before the lock", sleeper.pid, now, 0o600, False)]:
                rc, answer = lock_of(pid, started_at, mode)
                if busy:
                    check(f"lock of {name}: busy", rc == 2 and answer.get("code") == "skill_busy", answer)
                else:
                    check(f"lock of {name}: stale, the parse completes", rc == 0
                          and answer.get("code") == "parse_completed", answer)
    finally:
        sleeper.kill()
        sleeper.wait()


# A pid namespace of its own, as container and sandbox launchers give a job;
# the launcher ends its job with SIGKILL when it is ended itself.
OWN_PID_NAMESPACE = ["unshare", "--pid", "--fork", "--mount-proc", "--kill-child"]


def lock_held(path):
    import fcntl
    fd = os.open(path, os.O_RDONLY)
    try:
        fcntl.flock(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)
        return False
    except BlockingIOError:
        return True
    finally:
        os.close(fd)


def namespaced_holder(box):
    """A job in a pid namespace of its own records pid 1, which names init
    on the host: it holds the lock all the same, a job on the host holds it
    against one in a namespace, and a job of another user's lock in the same
    output folder leaves the running job's workspace. Once the holder is
    killed the next job takes the lock at once. Only where namespaces may be
    made (as root)."""
    if subprocess.run(OWN_PID_NAMESPACE + ["true"], capture_output=True).returncode != 0:
        return
    folder = inputs(box)
    out = box.path("home", "out")
    # Only the holder waits on a dripping cloud; every other job has the
    # test server.
    quick = dict(box.env)
    server = with_drip(box, 2)
    other_user = dict(quick, LOCALAPPDATA=box.path("local-other"))

    def run(request_id, launcher, env):
        proc, response = box.start(parse(folder, out, request_id=request_id), launcher=launcher, env=env)
        return wait_for_exit(proc, 120), read_answer(response)
    try:
        for name, first, second in [("in a namespace, then on the host", OWN_PID_NAMESPACE, ()),
                                    ("on the host, then in a namespace", (), OWN_PID_NAMESPACE)]:
            server.requests = 0
            holder, _ = box.start(parse(folder, out, request_id="holder"), launcher=first)
            wait_until(lambda: server.requests > 0)  # the job holds the lock and its workspace by now
            pid = json.loads(read_bytes(box.lock_file)).get("pid")
            check(f"{name}: the holder's recorded pid", pid == 1 if first else pid == holder.pid, pid)
            rc, answer = run("second", second, quick)
            check(f"{name}: the second job is busy", rc == 2 and answer.get("code") == "skill_busy", answer)
            rc, answer = run("beside", second, other_user)
            check(f"{name}: a job beside it completes and leaves its workspace", rc == 0
                  and os.path.isdir(os.path.join(out, ".mml_skill_jobs", "holder")), answer)
            holder.kill()  # the launcher's job is killed with it, a moment later
            wait_for_exit(holder, 10)
            wait_until(lambda: not lock_held(box.lock_file))
            rc, answer = run("next", (), quick)
            check(f"{name}: the holder killed, the next job takes the lock and sweeps its workspace", rc == 0
                  and answer.get("code") == "parse_completed" and leftovers(out) == [], (answer, leftovers(out)))
    finally:
        server.close()


def replaced_lock_stays(box):
    """Another request took the lock of a running job (judging it stale) and
    put its own in its place: the job's end, here by a stop, leaves that
    lock as it is, or a third job could start beside the second."""
    server = with_drip(box, 2)
    try:
        proc, response = box.start(parse(inputs(box), box.path("home", "out")))
        wait_until(lambda: server.requests > 0)  # the job holds the lock by now
        check("replaced lock: the job held it", os.path.isfile(box.lock_file)
              and json.loads(read_bytes(box.lock_file)).get("pid") == proc.pid)
        other = json.dumps({"action": "parse", "pid": os.getpid(), "request_id": "other",
                            "started_at_utc": utc_text(time.time())}).encode()
        aside = box.lock_file + ".other"
        with open(aside, "wb") as f:
            f.write(other)
        os.replace(aside, box.lock_file)
        proc.send_signal(signal.SIGTERM)
        rc = wait_for_exit(proc, 10)
        check("replaced lock: the job's end leaves the other's lock", rc == 2
              and read_bytes(box.lock_file) == other, (rc, read_answer(response)))
    finally:
        server.close()


def hidden_holder(box):
    """A live job of another user that /proc hides from the caller (mounted
    with hidepid): neither its program nor its start can be read, and it
    still holds the lock. Only where the checks may give the program a
    mount namespace of its own (as root)."""
    if os.geteuid() != 0:
        return
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)

    def as_nobody_hidden():
        if (libc.unshare(0x00020000) != 0  # CLONE_NEWNS
                or libc.mount(b"none", b"/", None, 0x4000 | 0x40000, None) != 0  # MS_REC | MS_PRIVATE
                or libc.mount(b"proc", b"/proc", b"proc", 0, b"hidepid=2") != 0):
            os._exit(77)
        os.setgid(65534)
        os.setuid(65534)

    folder = inputs(box)
    out = box.path("home", "out")
    rc, answer = box.call(parse(folder, out), preexec_fn=as_nobody(box))  # the program's files are nobody's
    check("hidden holder: a first parse as nobody", rc == 0, answer)
    with live_program(box, parse(folder, box.path("home", "elsewhere"))) as holder:
        with open(box.lock_file, "w") as f:
            json.dump({"action": "parse", "pid": holder.pid, "request_id": "old",
                       "started_at_utc": utc_text(time.time() + 1)}, f)
        rc, answer = box.call(parse(folder, out), preexec_fn=as_nobody_hidden)
    if rc != 77:
        check("lock of a job that /proc hides: busy", rc == 2 and (answer or {}).get("code") == "skill_busy", answer)


def earlier_run_with_the_same_id(box):
    """Where process ids are handed out alike on every start (a container;
    here a process-id namespace of its own, where the program is process 1),
    a lock left by an earlier run names this very run, which started after
    it: stale. Only where the checks may make such a namespace (as root)."""
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        return
    folder = inputs(box)
    out = box.path("home", "out")
    os.makedirs(os.path.dirname(box.lock_file))
    with open(box.lock_file, "w") as f:
        json.dump({"action": "parse", "pid": 1, "request_id": "old", "started_at_utc": utc_text(time.time() - 3600)}, f)
    response = box.path("response-namespace.json")
    proc = subprocess.run(["unshare", "--pid", "--fork", "--mount-proc", TABRIX_TEST, "--integration-request",
                           box.request_file(parse(folder, out)), "--integration-response", response],
                          env=box.env, cwd=box.path("home"), capture_output=True, timeout=300)
    if proc.returncode in (0, 2):
        check("lock of an earlier run under this run's id: stale, the parse completes", proc.returncode == 0
              and read_answer(response).get("code") == "parse_completed", read_answer(response))


def odd_lock_entries(box):
    folder = inputs(box)
    out = box.path("home", "out")
    app = os.path.dirname(box.lock_file)
    os.makedirs(app)
    fresh = box.path("home", "fresh-notes")
    with open(fresh, "w") as f:
        f.write("not a lock")
    for name, target in [("dangling link", "nowhere"), ("looping link", "ai_skill_execution.lock"),
                         ("link to a fresh file", fresh)]:
        os.symlink(target, box.lock_file)
        old = time.time() - SEVEN_HOURS
        os.utime(box.lock_file, (old, old), follow_symlinks=False)
        rc, answer = box.call(parse(folder, out))
        check(f"{name} seven hours old: removed, the parse completes", rc == 0
              and answer.get("code") == "parse_completed" and not os.path.lexists(box.lock_file), answer)
    check("the link's target is kept", open(fresh).read() == "not a lock")
    os.makedirs(os.path.join(box.lock_file, "inner"))
    rc, answer = box.call(parse(folder, out))
    check("a folder with content at the lock path: a clear error naming it", rc == 2
          and answer.get("code") == "integration_execution_error" and box.lock_file in answer.get("message", ""),
          answer)
    # No task runs where no lock folder can be made: an error with its
    # reason, not busy, for which a bridge would wait for ever.
    local = box.env["LOCALAPPDATA"]
    box.env["LOCALAPPDATA"] = os.path.join(fresh, "local")
    rc, answer = box.call(parse(folder, out))
    check("application folder below a file: an error naming the reason, not busy", rc == 2
          and answer.get("code") == "integration_execution_error"
          and "路径中的一段不是文件夹：" in answer.get("message", ""), answer)
    # A lock folder that cannot be opened to lock: its reason, not busy.
    box.env["LOCALAPPDATA"] = local
    run_as = as_nobody(box)
    os.chmod(app, 0o333)
    try:
        rc, answer = box.call(parse(folder, out), preexec_fn=run_as)
    finally:
        os.chmod(app, 0o777)
    expected = "没有权限访问：%s" % os.path.realpath(app)
    check("lock folder that takes no lock: an error naming the reason, not busy", rc == 2
          and answer.get("code") == "integration_execution_error" and answer.get("message", "") == expected, answer)


def file_size_limit(box):
    """EFBIG fails the write; the job answers and leaves nothing behind."""
    folder = box.path("home", "big")
    os.makedirs(folder)
    gen_captures(folder, 1, 3000000, seed=3)
    out = box.path("home", "out")

    def limit():
        resource.setrlimit(resource.RLIMIT_FSIZE, (64 * 1024, resource.RLIM_INFINITY))

    rc, answer = box.call(parse(folder, out), preexec_fn=limit, timeout=120)
    check("file-size limit: answered as an error", rc == 2 and answer.get("code") == "integration_execution_error",
          (rc, answer))
    check("file-size limit: lock released, no workspace", not os.path.lexists(box.lock_file)
          and leftovers(out) == [], leftovers(out))


def long_names(box):
    """Names of up to 255 bytes are legal: the answer and the progress
    document are written under them."""
    folder = inputs(box)
    response = box.path("home", "r" * 250 + ".json")
    progress = box.path("home", "p" * 250 + ".json")
    rc, answer = box.call(parse(folder, box.path("home", "out"), progress_path=progress), response=response)
    check("255-byte response name: answered", rc == 0 and answer.get("code") == "parse_completed", (rc, answer))
    check("255-byte progress name: written", os.path.isfile(progress)
          and read_answer(progress).get("status") == "completed")
    check("no temporary left", [n for n in os.listdir(box.path("home")) if n.endswith(".tmp")] == [])


def places_that_take_no_document(box):
    """A response or progress path where no document can ever be written
    (a FIFO, a folder, a device, a folder that cannot be made): refused
    before the job publishes anything, not found out after."""
    folder = inputs(box)
    out = box.path("home", "out")
    plain = box.path("home", "plain.txt")
    with open(plain, "w") as f:
        f.write("a file, no folder")
    fifo = box.path("home", "answer.fifo")
    os.mkfifo(fifo)
    os.makedirs(box.path("home", "a-folder"))
    for name, response in [("a FIFO", fifo), ("a folder", box.path("home", "a-folder")), ("a device", "/dev/null"),
                           ("under a file", os.path.join(plain, "r.json"))]:
        proc, _ = box.start(parse(folder, out), response=response)
        rc = wait_for_exit(proc, 60)
        check(f"response on {name}: exit 2, nothing published", rc == 2 and not os.path.exists(out),
              (rc, os.listdir(out) if os.path.isdir(out) else None))
    rc, answer = box.call(parse(folder, out, progress_path=os.path.join(plain, "p.json")))
    check("progress under a file: refused naming it and the reason, nothing published", rc == 2
          and "路径中的一段不是文件夹：" in answer.get("message", "")
          and answer.get("message", "").endswith("plain.txt/p.json")
          and not os.path.exists(out), (answer, os.listdir(out) if os.path.isdir(out) else None))


def enormous_request_paths(box):
    """An output or progress path of 100,000 elements (a request well under
    its size limit) is refused with an answer, not checked for hours."""
    folder = inputs(box)
    deep = box.path("home", "a/" * 100000)
    for member in ("output_path", "progress_path"):
        request = parse(folder, box.path("home", "out"))
        request[member] = deep
        # A guard against hours, not a speed check: a path this long is
        # costly to take apart under a sanitizer on a loaded machine.
        rc, answer = box.call(request, timeout=240)
        check(f"{member} of 100,000 elements: answered", rc == 2
              and answer.get("code") == "integration_execution_error", answer)


def strict_json(path):
    """The document, refusing NaN and the infinities and any byte that is
    no UTF-8; None when it is not such JSON."""
    def refuse(_name):
        raise ValueError("non-finite number")
    with open(path, "rb") as f:
        data = f.read()
    try:
        return json.loads(data.decode("utf-8"), parse_constant=refuse)
    except ValueError:
        return None


def invalid_utf8_echo(box):
    folder = inputs(box)
    text = json.dumps(base_request("preflight", input_files=[folder], request_id="RID")).encode()
    for name, raw in [("request_id", text.replace(b"RID", b"id-\xff\xfe")),
                      ("action", text.replace(b'"preflight"', b'"preflight\xc3"')),
                      ("a chosen report", json.dumps(base_request("parse", input_files=[folder], reports=["RPT"],
                                                                  output_path=box.path("home", "out")))
                       .encode().replace(b"RPT", b"\xed\xa0\x80x"))]:
        proc, response = box.start(raw)
        wait_for_exit(proc, 60)
        document = strict_json(response) if os.path.exists(response) else None
        check(f"invalid UTF-8 in {name}: the answer is UTF-8 with U+FFFD", document is not None
              and "\ufffd" in json.dumps(document, ensure_ascii=False), open(response, "rb").read()[:300]
              if os.path.exists(response) else "no answer")


def non_finite_estimate(box):
    """Statistics so large that the estimate overflows: no estimate, and
    every progress document holds finite numbers."""
    folder = box.path("home", "gen")
    os.makedirs(folder)
    gen_captures(folder, 1, 4000000, seed=5)
    subprocess.run([MMLTOOL_TEST, "state-set",
                    'local_parse_perf={"bytes":1,"seconds_parse":1.7e308,"seconds_write":1.7e308}'],
                   env=box.env, check=True, capture_output=True)
    progress = box.path("home", "progress.json")
    proc, response = box.start(parse(folder, box.path("home", "out"), progress_path=progress))
    bad = []
    seen = 0
    while proc.poll() is None:
        if os.path.exists(progress):
            document = strict_json(progress)
            seen += 1
            if document is None or not isinstance(document.get("progress_percent"), (int, float)) \
                    or not math.isfinite(document["progress_percent"]):
                bad.append(document)
        time.sleep(0.01)
    proc.communicate()
    check("absurd statistics: the parse completes", read_answer(response).get("code") == "parse_completed",
          read_answer(response))
    check("absurd statistics: every progress document finite", seen > 0 and bad == [], bad[:3])


def overhead_per_run(box):
    """The history's runs that told their overhead, and its sum."""
    out = subprocess.run([MMLTOOL_TEST, "state-get", "local_parse_perf"], env=box.env, capture_output=True,
                         text=True, check=True)
    history = json.loads(out.stdout) or {}
    return history.get("fixed_samples", 0), history.get("fixed_seconds", 0.0)


def waits_are_not_recorded(box):
    """A job into a folder where a conversion is held just before its publish
    waits for it, and is itself stopped (SIGSTOP) for a while as it waits:
    neither the wait nor the stop goes into the history's overhead, which
    later jobs expect."""
    folder = inputs(box)
    out = box.path("home", "out")
    os.makedirs(out)
    rc, _ = box.call(parse(folder, os.path.join(out, "first.db"), output_format="db", request_id="first-1"))
    runs, seconds = overhead_per_run(box)
    check("a first job records its overhead", rc == 0 and runs == 1, (rc, runs))

    captures = [os.path.join(folder, name) for name in sorted(os.listdir(folder))]
    held = subprocess.Popen([MMLTOOL, "convert", "--out-db", os.path.join(out, "held.db"), *captures],
                            env=held_at_rename(box.env, "outputs/held.db"), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    check("a conversion is held at its publish", wait_until_held(held, 120))
    waiting, response = box.start(parse(folder, os.path.join(out, "next.db"), output_format="db",
                                        request_id="wait-1"))
    time.sleep(3)
    check("the job waits for the held conversion", waiting.poll() is None)
    waiting.send_signal(signal.SIGSTOP)
    time.sleep(2)
    waiting.send_signal(signal.SIGCONT)
    time.sleep(1)
    held.send_signal(signal.SIGCONT)
    held.communicate(timeout=120)
    waiting.communicate(timeout=120)
    check("both complete", held.returncode == 0 and read_answer(response).get("code") == "parse_completed",
          (held.returncode, read_answer(response)))
    later_runs, later_seconds = overhead_per_run(box)
    check("neither the wait nor the stop is recorded as overhead", later_runs == 2
          and later_seconds - seconds <= 1.5 * seconds + 2, (seconds, later_runs, later_seconds))


def unreadable_inputs(box):
    """A capture that cannot be read is named with its reason beside the
    reports of the others; a folder that cannot be listed too."""
    folder = inputs(box)
    capture = os.path.join(folder, "site_b.txt")
    os.chmod(capture, 0)
    locked = box.path("home", "locked")
    os.makedirs(locked)
    shutil.copy(os.path.join(EXAMPLES, "site_a.txt"), locked)
    os.chmod(locked, 0)
    nobody = as_nobody(box)
    os.chmod(locked, 0)  # as_nobody opened every folder
    rc, answer = box.call(base_request("scan", input_files=[folder]), preexec_fn=nobody)
    named = {item.get("path"): item.get("reason") for item in answer.get("unreadable_inputs", [])}
    check("unreadable capture: the scan offers the good reports", rc == 0 and answer.get("code") == "scan_completed"
          and answer.get("available_report_count", 0) > 0, answer)
    check("unreadable capture: named with its reason",
          named.get(os.path.realpath(capture)) == "没有权限访问", named)
    inside = os.path.join(locked, "site_a.txt")
    rc, answer = box.call(base_request("scan", input_files=[locked, inside]), preexec_fn=nobody)
    named = {item.get("path"): item.get("reason") for item in answer.get("unreadable_inputs", [])}
    check("unreadable folder: no_valid_txt naming it, and a file in it, with the reason", rc == 2
          and answer.get("code") == "no_valid_txt" and named.get(locked) == "没有权限访问"
          and named.get(inside) == "没有权限访问", answer)


def home_unset(box):
    del box.env["HOME"]
    inputs(box)
    rc, answer = box.call(base_request("scan", input_files=["~/in"]))
    check('"~" without a home: refused clearly', rc == 2 and "~" in answer.get("message", "")
          and "HOME" in answer.get("message", ""), answer)
    # Without any home (no account entry either) the crash log lies in the
    # current folder: the program's own still, and no answer replaces it.
    if os.geteuid() != 0:
        return
    import pwd
    account = next(uid for uid in range(54321, 60000) if uid not in {entry.pw_uid for entry in pwd.getpwall()})
    for name in ("LOCALAPPDATA", "XDG_DATA_HOME"):
        box.env.pop(name, None)
    crash = box.path("home", "Tabrix", "logs", "crash_log.txt")
    os.makedirs(os.path.dirname(crash))
    with open(crash, "w") as f:
        f.write("an earlier crash")
    as_nobody(box)  # opens the sandbox

    def as_account():
        os.setgid(account)
        os.setuid(account)
    proc, _ = box.start(base_request("preflight", input_files=["in"]), response=crash, preexec_fn=as_account)
    proc.communicate(timeout=60)
    check("without any home: an answer on the crash log exits 2, the log kept", proc.returncode == 2
          and read_bytes(crash) == b"an earlier crash", proc.returncode)


CASES = [
    dripping_cloud_scan,
    dripping_http_get,
    stop_during_cloud_request,
    stop_mid_input_listing,
    stop_inside_one_capture,
    signal_after_the_answer,
    held_lock_folder,
    stale_lock_holders,
    replaced_lock_stays,
    namespaced_holder,
    hidden_holder,
    earlier_run_with_the_same_id,
    odd_lock_entries,
    file_size_limit,
    long_names,
    places_that_take_no_document,
    enormous_request_paths,
    invalid_utf8_echo,
    non_finite_estimate,
    waits_are_not_recorded,
    unreadable_inputs,
    home_unset,
]


def main():
    return run_case_table(CASES, "mml-bridge-waits-")


if __name__ == "__main__":
    sys.exit(main())
