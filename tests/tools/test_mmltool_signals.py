"""The developer tool's commands that stage files under a file-size limit and
under a stop signal: each ends with an error, exit code 1 and no temporary
folder left, instead of dying by SIGXFSZ or SIGTERM mid-write; and a signal
that comes once a command's output is written leaves its exit code."""
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.environ.get("MML_SOURCE_DIR", ""), "tests", "support"))
from exit_hold import held_at_exit, signal_at_exit  # noqa: E402

TOOL = os.path.join(os.environ["MML_BIN_DIR"], "mmltool")
results = {"passed": 0, "failed": 0}


def check(name, ok, detail=""):
    results["passed" if ok else "failed"] += 1
    if not ok:
        print(f"FAIL {name}: {detail}")


def parse_folders(folder):
    return [n for n in os.listdir(folder) if n.startswith("mml_parse_")]


def capture_of(root, size, seed):
    folder = os.path.join(root, f"in-{seed}")
    subprocess.run([TOOL, "gen-captures", "--out", folder, "--files", "1", "--total-bytes", str(size), "--seed",
                    str(seed)], check=True, capture_output=True)
    return os.path.join(folder, os.listdir(folder)[0])


def file_size_limit(root):
    """SIGXFSZ keeps its default action here (subprocess restores it), as in
    a shell under `ulimit -f`: the tool must set up its own."""
    capture = capture_of(root, 3000000, 4)

    def limited():
        resource.setrlimit(resource.RLIMIT_FSIZE, (256 * 1024, resource.RLIM_INFINITY))

    for what, args in [("convert to csv", ["convert", "--out-csv", "{out}/r.csv", capture]),
                       ("convert to xlsx", ["convert", "--out-xlsx", "{out}/r.xlsx", capture]),
                       ("convert to db", ["convert", "--out-db", "{out}/r.db", capture])]:
        out = os.path.join(root, what.replace(" ", "-"))
        os.makedirs(out)
        run = subprocess.run([TOOL] + [a.replace("{out}", out) for a in args], capture_output=True,
                             preexec_fn=limited, timeout=120)
        check(f"{what} under a file-size limit: an error, exit 1", run.returncode == 1
              and b"File too large" in run.stderr, (run.returncode, run.stderr[-300:].decode(errors="replace")))
        check(f"{what} under a file-size limit: no temporary folder left", parse_folders(out) == [],
              os.listdir(out))


def stop_signal(root):
    """A SIGTERM mid-conversion ends it with an error; the workbook it was
    replacing stays as it was."""
    capture = capture_of(root, 20 * 1000 * 1000, 5)
    out = os.path.join(root, "stopped")
    os.makedirs(out)
    book = os.path.join(out, "r.xlsx")
    with open(book, "wb") as f:
        f.write(b"earlier workbook")
    proc = subprocess.Popen([TOOL, "convert", "--out-xlsx", book, capture], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    # The first progress line comes once the conversion is under way.
    for line in proc.stderr:
        if line.startswith(b"PROGRESS"):
            proc.send_signal(signal.SIGTERM)
            break
    _out, err = proc.communicate(timeout=60)
    check("SIGTERM mid-conversion: an error, exit 1", proc.returncode == 1 and b"stopped" in err,
          (proc.returncode, err[-300:].decode(errors="replace")))
    check("SIGTERM mid-conversion: no temporary folder left", parse_folders(out) == [], os.listdir(out))
    with open(book, "rb") as f:
        check("SIGTERM mid-conversion: the earlier workbook kept", f.read() == b"earlier workbook")


def signal_after_the_output(root):
    """Each staging command, held as it exits with its result printed, then
    sent a stop signal: it still ends with exit code 0."""
    capture = capture_of(root, 20000, 6)
    out = os.path.join(root, "after")
    os.makedirs(out)
    tsv = os.path.join(out, "t.tsv")
    with open(tsv, "w") as f:
        f.write("a\tb\n1\t2\n")
    for what, args, signum in [("convert", ["convert", "--out-xlsx", f"{out}/r.xlsx", capture], signal.SIGTERM),
                               ("write", ["write", "--format", "db", "--out", f"{out}/w.db", tsv], signal.SIGINT),
                               ("parse", ["parse", "--dir", f"{out}/staged", capture], signal.SIGHUP)]:
        proc = subprocess.Popen([TOOL] + args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                env=held_at_exit(os.environ))
        rc = signal_at_exit(proc, signum, 60)
        check(f"{what} signalled after its output: exit 0", rc == 0, rc)


def main():
    root = tempfile.mkdtemp(prefix="mml-tool-signals-")
    try:
        for case in (file_size_limit, stop_signal, signal_after_the_output):
            try:
                case(root)
            except Exception as e:  # a hang or a crash fails the case, not the file
                check(case.__name__, False, repr(e))
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print(f"{results['passed']} passed, {results['failed']} failed")
    return 1 if results["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
