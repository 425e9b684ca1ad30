"""The crash log as a dying process leaves it: crash-victim installs the
handlers as the product's main does and then dies the way it is told."""
import os
import re
import signal
import subprocess
import sys
import tempfile

BIN = os.environ.get("MML_BIN_DIR", "")
VICTIM = os.path.join(BIN, "crash-victim")
FAILED = []


def check(name, condition, detail=""):
    if not condition:
        FAILED.append(name)
        print(f"FAIL {name} {detail}")


FAULT_HEAD = r"=== SEH crash: code=0x{code} addr=[0-9A-F]{{16}} module=[^\r\n]+\r\n"
TERMINATE_HEAD = r"=== C\+\+ terminate: unhandled exception ===\r\n"
FRAME = r"  frame\[(\d+)\] [0-9A-F]{16} [^\r\n]+\r\n"

CASES = [
    ("null-in-worker", FAULT_HEAD.format(code="C0000005"), signal.SIGSEGV),
    ("trap", FAULT_HEAD.format(code="C000001D"), signal.SIGILL),
    ("divide", FAULT_HEAD.format(code="C0000094"), signal.SIGFPE),
    ("overflow", FAULT_HEAD.format(code="C0000005"), signal.SIGSEGV),
    ("throw-in-thread", TERMINATE_HEAD, signal.SIGABRT),
]


def records(text, head):
    """Splits the log into (head, frame count) records; None when malformed."""
    found = []
    pos = 0
    head_re = re.compile(head)
    frame_re = re.compile(FRAME)
    while pos < len(text):
        m = head_re.match(text, pos)
        if not m:
            return None
        pos = m.end()
        frames = []
        while True:
            f = frame_re.match(text, pos)
            if not f:
                break
            frames.append(int(f.group(1)))
            pos = f.end()
        if frames != list(range(len(frames))):
            return None
        found.append(len(frames))
    return found


def main():
    if not os.path.exists(VICTIM):
        print("crash-victim not built")
        sys.exit(77)
    for how, head, sig in CASES:
        with tempfile.TemporaryDirectory(prefix="mml-crash-") as work:
            # A fresh application-data folder: nothing below it exists yet.
            local = os.path.join(work, "fresh", "local")
            env = dict(os.environ, LOCALAPPDATA=local, HOME=work, TMPDIR=work)
            log = os.path.join(local, "Tabrix", "logs", "crash_log.txt")
            for run in (1, 2):
                r = subprocess.run([VICTIM, how], env=env, cwd=work, capture_output=True)
                check(f"{how} run {run} dies by its signal", r.returncode == -sig, r.returncode)
            if not os.path.exists(log):
                check(f"{how} log exists", False, log)
                continue
            raw = open(log, "rb").read()
            check(f"{how} no byte-order mark", not raw.startswith(b"\xff\xfe"))
            check(f"{how} whole UTF-16 units", len(raw) % 2 == 0)
            got = records(raw.decode("utf-16-le"), head)
            check(f"{how} two records of 1 to 14 frames", got is not None and len(got) == 2
                  and all(1 <= n <= 14 for n in got), got)
            check(f"{how} nothing in the current folder", not os.path.exists(os.path.join(work, "Tabrix")))
    print(f"{len(CASES)} cases, {len(FAILED)} failed")
    return 1 if FAILED else 0


if __name__ == "__main__":
    sys.exit(main())
