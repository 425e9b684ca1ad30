"""Shared by the black-box checks of the cloud tools: where the binaries are,
a tally of passed and failed checks, and the standalone HTTPS test server."""
import json
import os
import subprocess
import time

BIN = os.environ.get("MML_BIN_DIR", "")
PKI = os.path.join(os.path.dirname(BIN), "cloud-test-pki")
TOOL = os.path.join(BIN, "mmltool")
TEST_TOOL = os.path.join(BIN, "mmltool-testcloud")
SERVER = os.path.join(BIN, "fake-cloud-server")

_tally = {"passed": 0, "failed": 0}


def check(name, condition, detail=""):
    if condition:
        _tally["passed"] += 1
    else:
        _tally["failed"] += 1
        print(f"FAIL {name} {detail}")


def finish():
    """Prints the closing line ctest's log readers look for; the exit code."""
    print(f"{_tally['passed']} passed, {_tally['failed']} failed")
    return 1 if _tally["failed"] else 0


def start_server(workdir, *options):
    """Starts fake-cloud-server on a free port; (process, port, request log)."""
    port_file = os.path.join(workdir, "port")
    log = os.path.join(workdir, "requests.jsonl")
    proc = subprocess.Popen([SERVER, "--port-file", port_file, "--log", log, *options])
    deadline = time.time() + 30
    while time.time() < deadline:
        if os.path.exists(port_file):
            with open(port_file) as f:
                text = f.read().strip()
            if text:
                return proc, int(text), log
        time.sleep(0.05)
    proc.kill()
    raise RuntimeError("test server did not start")


def logged_requests(log):
    """The requests the server decoded, in arrival order."""
    if not os.path.exists(log):
        return []
    with open(log, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]
