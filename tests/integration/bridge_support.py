"""Shared by the integration channel's black-box checks: a sandbox with its
own HOME, TMPDIR and application-data folders, and runs of the program the
way a bridge starts it (a request file, a response file, the exit code)."""
import contextlib
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.environ.get("MML_SOURCE_DIR", ""), "tests", "cloud"))
from cloud_tool_support import BIN, PKI, check, finish, logged_requests, start_server  # noqa: E402,F401

TABRIX = os.path.join(BIN, "tabrix")
TABRIX_TEST = os.path.join(BIN, "tabrix-testcloud")
MMLTOOL = os.path.join(BIN, "mmltool")
MMLTOOL_TEST = os.path.join(BIN, "mmltool-testcloud")
SOURCE = os.environ.get("MML_SOURCE_DIR", "")
EXAMPLES = os.path.join(SOURCE, "examples")
VERSION = "2.1.10"


def require_binaries():
    for path in (TABRIX, TABRIX_TEST, MMLTOOL):
        if not os.path.exists(path):
            print(f"{path} not built")
            sys.exit(77)


class Sandbox:
    """A private world for the program: every folder it may write to."""

    def __init__(self, port=None, prefix="mml-bridge-"):
        self.root = tempfile.mkdtemp(prefix=prefix)
        self.env = dict(os.environ)
        for name in ("USERPROFILE", "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
            self.env.pop(name, None)
        for name, sub in [("HOME", "home"), ("TMPDIR", "tmp"), ("LOCALAPPDATA", "local"), ("APPDATA", "roaming"),
                          ("ProgramData", "programdata"), ("XDG_CONFIG_HOME", "config"),
                          ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "run")]:
            path = os.path.join(self.root, sub)
            os.makedirs(path, exist_ok=True)
            self.env[name] = path
        if port is not None:
            self.env["MML_TEST_CLOUD_PORT"] = str(port)
        self.count = 0

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    @property
    def lock_file(self):
        return self.path("local", "Tabrix", "ai_skill_execution.lock")

    @property
    def error_log(self):
        return self.path("local", "Tabrix", "logs", "skill_errors.log")

    def request_file(self, request):
        """Writes a request (a dict, or raw bytes) and returns its path."""
        self.count += 1
        path = self.path(f"request-{self.count}.json")
        with open(path, "wb") as f:
            f.write(request if isinstance(request, bytes) else json.dumps(request, ensure_ascii=False).encode())
        return path

    def start(self, request, binary=TABRIX_TEST, response=None, preexec_fn=None, env=None, launcher=()):
        """Starts one bridge call (in env, the sandbox's by default; through
        launcher, a command that runs the rest, when given);
        (process, response path)."""
        request_path = request if isinstance(request, str) else self.request_file(request)
        response = response or self.path(f"response-{self.count}-{os.urandom(3).hex()}.json")
        proc = subprocess.Popen([*launcher, binary, "--integration-request", request_path,
                                 "--integration-response", response],
                                env=env or self.env, cwd=self.path("home"), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, preexec_fn=preexec_fn)
        return proc, response

    def call(self, request, binary=TABRIX_TEST, response=None, preexec_fn=None, timeout=300, launcher=()):
        """One bridge call to its end; (exit code, response document or None)."""
        proc, response = self.start(request, binary, response, preexec_fn, launcher=launcher)
        try:
            proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()  # a hung program must not outlive the check
            proc.communicate()
            raise
        answer = None
        if os.path.isfile(response):
            with open(response, encoding="utf-8") as f:
                answer = json.load(f)
        return proc.returncode, answer

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


def base_request(action, **members):
    request = {"action": action, "skill_version": VERSION, "ai_model_name": "test-model"}
    request.update(members)
    return request


DEAD_PID = 4194304  # the largest process id Linux can give: no process has it here


def input_folder(box):
    """<home>/in with the two example captures."""
    folder = box.path("home", "in")
    os.makedirs(folder, exist_ok=True)
    for name in ("site_a.txt", "site_b.txt"):
        shutil.copy(os.path.join(EXAMPLES, name), os.path.join(folder, name))
    return folder


def parse_all(folder, output_path, **members):
    """A parse of every report in folder."""
    return base_request("parse", input_files=[folder], select_all_reports=True, output_path=output_path, **members)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def leftovers(folder):
    """Workspaces and parse folders a job left in folder."""
    if not os.path.isdir(folder):
        return []
    return [n for n in os.listdir(folder) if n == ".mml_skill_jobs" or n.startswith("mml_parse_")]


def gen_captures(folder, files, total_bytes, seed=1):
    subprocess.run([MMLTOOL, "gen-captures", "--out", folder, "--files", str(files), "--total-bytes",
                    str(total_bytes), "--seed", str(seed)], check=True, capture_output=True)
    return sorted(os.path.join(folder, n) for n in os.listdir(folder))


def server_events(log):
    """Every usage event the test server opened, in arrival order."""
    events = []
    for request in logged_requests(log):
        if request.get("path") == "/api/usage/report":
            events += [opened.get("event", {}) for opened in request.get("opened", [])]
    return events


def run_with_server(prefix, body):
    """Runs body(box, request log) in a fresh sandbox whose program talks to
    a fresh test server; the exit code of the checks."""
    require_binaries()
    box = Sandbox(prefix=prefix)
    server, port, log = start_server(box.root)
    box.env["MML_TEST_CLOUD_PORT"] = str(port)
    try:
        body(box, log)
    finally:
        server.send_signal(signal.SIGTERM)
        server.wait(timeout=10)
        box.cleanup()
    return finish()


def run_case_table(cases, prefix):
    """Runs each case(box) in a sandbox of its own, all against one test
    server; the exit code of the checks."""
    require_binaries()
    scratch = Sandbox(prefix=f"{prefix}server-")
    server, port, _log = start_server(scratch.root)
    try:
        for case in cases:
            box = Sandbox(port=port, prefix=f"{prefix}{case.__name__}-")
            try:
                case(box)
            except Exception as e:  # a hang or a missing answer fails the case, not the table
                check(case.__name__, False, repr(e))
            finally:
                box.cleanup()
    finally:
        server.terminate()
        server.wait(timeout=10)
        scratch.cleanup()
    return finish()


def as_nobody(box):
    """A preexec_fn that runs the program as nobody when the checks run as
    root, who reads anything; the sandbox is opened to nobody first. None
    when no switch is needed."""
    if os.geteuid() != 0:
        return None
    for base, dirs, _files in os.walk(box.root):
        for d in dirs:
            os.chmod(os.path.join(base, d), 0o777)
    os.chmod(box.root, 0o777)
    return lambda: os.setuid(65534)


class DripServer:
    """An HTTPS server on 127.0.0.1 (the test certificates) that answers
    every request with its headers at once and then one body byte every
    `interval` seconds, never finishing the announced body."""

    def __init__(self, interval):
        self.interval = interval
        self.requests = 0  # requests whose headers arrived
        self.stopped = threading.Event()
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(os.path.join(PKI, "tls.pem"), os.path.join(PKI, "tls_key.pem"))
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.listener.settimeout(0.2)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while not self.stopped.is_set():
            try:
                conn, _ = self.listener.accept()
            except OSError:
                continue
            threading.Thread(target=self._drip, args=(conn,), daemon=True).start()

    def _drip(self, conn):
        try:
            conn.settimeout(10)
            tls = self.context.wrap_socket(conn, server_side=True)
            head = b""
            while b"\r\n\r\n" not in head:
                piece = tls.recv(65536)
                if not piece:
                    return
                head += piece
            self.requests += 1
            tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n")
            while not self.stopped.wait(self.interval):
                tls.sendall(b" ")
        except OSError:
            pass  # the client gave up: that is the point
        finally:
            conn.close()

    def close(self):
        self.stopped.set()
        self.listener.close()


def wait_until(predicate, seconds=60):
    """Polls predicate until it holds or seconds pass; its last value."""
    deadline = time.time() + seconds
    while not predicate() and time.time() < deadline:
        time.sleep(0.05)
    return predicate()


def holds_open(proc, path):
    """Whether the running proc has path open (true once it has ended)."""
    try:
        fds = f"/proc/{proc.pid}/fd"
        return any(os.path.realpath(os.path.join(fds, fd)) == os.path.realpath(path) for fd in os.listdir(fds))
    except OSError:
        return proc.poll() is not None


@contextlib.contextmanager
def live_program(box, request, binary=TABRIX_TEST):
    """A live process of the program (binary) that holds nothing: a call of
    request held up waiting for the lock folder, then stopped there; killed
    on leaving."""
    import fcntl
    app = os.path.dirname(box.lock_file)
    os.makedirs(app, exist_ok=True)
    fd = os.open(app, os.O_RDONLY)
    fcntl.flock(fd, fcntl.LOCK_EX)
    proc, _ = box.start(request, binary=binary)
    try:
        wait_until(lambda: holds_open(proc, app))
        proc.send_signal(signal.SIGSTOP)
        fcntl.flock(fd, fcntl.LOCK_UN)
        yield proc
    finally:
        os.close(fd)
        proc.kill()
        proc.communicate()


def wait_for_exit(proc, seconds):
    """proc's exit code when it ends within seconds, else None (it is then
    killed, so no hung program outlives the check)."""
    try:
        proc.communicate(timeout=seconds)
        return proc.returncode
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        return None


def read_answer(response):
    if not os.path.isfile(response):
        return {}
    with open(response, encoding="utf-8") as f:
        return json.load(f)
