"""The developer tool's commands that stage files under a file-size limit and
under a stop signal: each ends with an error, exit code 1 and no temporary
folder left, instead of dying by SIGXFSZ or SIGTERM mid-write; a signal
that comes once a command's output is written leaves its exit code. Killed
(SIGKILL) at the moment a new database is about to take the name of an
earlier one whose journal or log it has already moved aside: the next run,
on the other command, puts the earlier database back whole with its
companions, says so in its output, and leaves no staging folder holding
anything of the user's; an earlier CSV set whose publish was whole stays
new. Two runs into one folder publish one at a time, and a roll back never
takes back a later run's output or a user's edit."""
import json
import os
import pwd
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.environ.get("MML_SOURCE_DIR", ""), "tests", "support"))
from earlier_databases import database_reads_old, earlier_database  # noqa: E402
from exit_hold import held_at_exit, held_at_rename, signal_at_exit, wait_until_held  # noqa: E402

TOOL = os.path.join(os.environ["MML_BIN_DIR"], "mmltool")
CAPTURE = os.path.join(os.environ.get("MML_SOURCE_DIR", ""), "examples", "site_a.txt")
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


def staging_leftovers(folder):
    """Anything of a user's, or a journal, left in a parse folder."""
    left = []
    for name in os.listdir(folder):
        if name.startswith("mml_parse_"):
            left += [f"{name}/{entry}" for entry in os.listdir(os.path.join(folder, name))
                     if entry.startswith("replaced_") or entry == ".mml_publish_journal.json"]
    return left


def killed_at_rename(args, text):
    """Runs the tool held at the first rename from a path holding text and
    kills it there; whether it was held."""
    proc = subprocess.Popen([TOOL] + args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            env=held_at_rename(os.environ, text))
    held = wait_until_held(proc, 120)
    if held:
        proc.send_signal(signal.SIGKILL)
        proc.wait(timeout=60)
    return held


def convert_killed_then_write(root):
    """convert --out-csv --out-db killed as the database takes its name: the
    CSV set, whole, stays new; the database with its hot journal comes back
    with the next `write`."""
    out = os.path.join(root, "convert")
    os.makedirs(out)
    subprocess.run([TOOL, "convert", "--out-csv", f"{out}/o.csv", CAPTURE], check=True, capture_output=True)
    csvs = sorted(n for n in os.listdir(out) if n.endswith(".csv"))
    for name in csvs:
        with open(os.path.join(out, name), "wb") as f:
            f.write(b"old " + name.encode())
    earlier_database(os.path.join(out, "o.db"), "DELETE")
    check("convert: the earlier database has a hot journal", os.path.exists(f"{out}/o.db-journal"))

    held = killed_at_rename(["convert", "--out-csv", f"{out}/o.csv", "--out-db", f"{out}/o.db", CAPTURE],
                            "/outputs/o.db")
    check("convert: killed as the database takes its name", held)
    tsv = os.path.join(root, "t.tsv")
    with open(tsv, "w") as f:
        f.write("a\tb\n1\t2\n")
    run = subprocess.run([TOOL, "write", "--format", "xlsx", "--out", f"{out}/next.xlsx", tsv], capture_output=True)
    log = " ".join(json.loads(run.stdout).get("log", [])) if run.returncode == 0 else run.stderr.decode()
    check("convert: the next write names the database it put back", f"{out}/o.db" in log and "放回原名" in log, log)
    ok, answer = database_reads_old(f"{out}/o.db")
    check("convert: the earlier database reads whole", ok, answer)
    check("convert: its journal is played back, not left", not os.path.exists(f"{out}/o.db-journal"))
    new_csvs = [n for n in csvs if open(os.path.join(out, n), "rb").read() != b"old " + n.encode()]
    check("convert: the CSV set, published whole, is new", new_csvs == csvs, new_csvs)
    check("convert: nothing left in a staging folder", staging_leftovers(out) == [], staging_leftovers(out))


def write_killed_then_convert(root):
    """write --format db killed as the database takes its name from one whose
    rows are in its write-ahead log: the next convert puts both back."""
    out = os.path.join(root, "write")
    os.makedirs(out)
    earlier_database(os.path.join(out, "o.db"), "WAL")
    check("write: the earlier database keeps its rows in its log", os.path.exists(f"{out}/o.db-wal"))
    tsv = os.path.join(root, "w.tsv")
    with open(tsv, "w") as f:
        f.write("a\tb\n1\t2\n")
    held = killed_at_rename(["write", "--format", "db", "--out", f"{out}/o.db", tsv], "/outputs/o.db")
    check("write: killed as the database takes its name", held)
    run = subprocess.run([TOOL, "convert", "--out-xlsx", f"{out}/next.xlsx", CAPTURE], capture_output=True)
    err = run.stderr.decode(errors="replace")
    check("convert after write: its log names the database put back",
          run.returncode == 0 and f"LOG 上次运行在发布输出时中断，已将原有文件放回原名：{out}/o.db" in err, err[-500:])
    ok, answer = database_reads_old(f"{out}/o.db")
    check("write: the earlier database reads whole", ok, answer)
    check("write: nothing left in a staging folder", staging_leftovers(out) == [], staging_leftovers(out))


def write_stopped_as_the_database_takes_its_name(root):
    """write --format db sent SIGTERM while held at the rename that puts the
    new database over an earlier one with its write-ahead log: the stop is
    asked once the database is in place, as convert asks it, so the run ends
    stopped with the earlier database back whole under its name."""
    out = os.path.join(root, "write-stopped")
    os.makedirs(out)
    earlier_database(os.path.join(out, "o.db"), "WAL")
    tsv = os.path.join(root, "s.tsv")
    with open(tsv, "w") as f:
        f.write("a\tb\n1\t2\n")
    proc = subprocess.Popen([TOOL, "write", "--format", "db", "--out", f"{out}/o.db", tsv], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=held_at_rename(os.environ, "/outputs/o.db"))
    held = wait_until_held(proc, 120)
    check("write stopped at publishing: held at the rename", held)
    if not held:
        return
    proc.send_signal(signal.SIGTERM)
    proc.send_signal(signal.SIGCONT)
    _out, err = proc.communicate(timeout=60)
    check("write stopped at publishing: exit 1 naming the stop", proc.returncode == 1 and b"SIGTERM" in err,
          (proc.returncode, err[-300:].decode(errors="replace")))
    ok, answer = database_reads_old(f"{out}/o.db")
    check("write stopped at publishing: the earlier database reads whole", ok, answer)
    check("write stopped at publishing: nothing left", parse_folders(out) == [], os.listdir(out))


CSV_NAMES = ["小区信息.csv", "基站功能.csv", "单板状态.csv"]
def waiting_text(pid):
    """What a run waiting for run pid's publish says."""
    return f"正在等待同一输出文件夹中的另一个导出完成（进程 {pid}，用户 {pwd.getpwuid(os.geteuid()).pw_name}）..."


def csv_set_of(out):
    """Whose CSV each name holds: the input file it names, else its text."""
    found = []
    for name in CSV_NAMES:
        text = open(os.path.join(out, name), encoding="utf-8-sig").read()
        run = [tag for tag in ("earlier", "run-a", "run-b", "run-c") if f"\n{tag}.txt," in text]
        found.append("user" if "USER-EDIT" in text else (run[0] if run else text[:30]))
    return found


def capture_named(root, tag):
    path = os.path.join(root, f"{tag}.txt")
    if not os.path.exists(path):
        shutil.copy(CAPTURE, path)
    return path


def a_second_run_waits_and_a_later_write_stands(root):
    """convert A held halfway through its CSV set: convert B into the same
    folder waits, says so, and once A is killed puts A's publish back and
    publishes its own set whole. convert C killed halfway, then a user's edit
    of C's new file: the next write puts C's earlier files (B's) back but
    keeps the edit, and names it."""
    out = os.path.join(root, "two-runs")
    subprocess.run([TOOL, "convert", "--out-csv", f"{out}/o.csv", capture_named(root, "earlier")], check=True,
                   capture_output=True)
    a = subprocess.Popen([TOOL, "convert", "--out-csv", f"{out}/o.csv", capture_named(root, "run-a")],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                         env=held_at_rename(os.environ, "/outputs/" + CSV_NAMES[1]))
    check("two runs: A held halfway", wait_until_held(a, 120))
    b = subprocess.Popen([TOOL, "convert", "--out-csv", f"{out}/o.csv", capture_named(root, "run-b")],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    table = os.path.join(root, "two-runs-w.tsv")
    with open(table, "w") as f:
        f.write("a\tb\n1\t2\n")
    w = subprocess.Popen([TOOL, "write", "--format", "csv", "--out", f"{out}/w.csv", table],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    time.sleep(1.5)
    check("two runs: B waits while A publishes", b.poll() is None, b.returncode)
    check("two runs: a write waits while A publishes", w.poll() is None, w.returncode)
    a_pid = a.pid
    a.kill()
    a.wait(timeout=60)
    _out, err = b.communicate(timeout=120)
    err = err.decode(errors="replace")
    check("two runs: B says whose run it waits for, ends 0",
          b.returncode == 0 and f"PROGRESS 0.0000 {waiting_text(a_pid)}" in err, err[-500:])
    _out, w_err = w.communicate(timeout=120)
    w_err = w_err.decode(errors="replace")
    check("two runs: the write says it waits as convert says it, ends 0",
          w.returncode == 0 and "PROGRESS 0.0000 正在等待同一输出文件夹中的另一个导出完成（进程 " in w_err, w_err[-500:])
    check("two runs: the folder is B's set whole", csv_set_of(out) == ["run-b"] * 3, csv_set_of(out))

    check("two runs: C killed halfway", killed_at_rename(
        ["convert", "--out-csv", f"{out}/o.csv", capture_named(root, "run-c")], "/outputs/" + CSV_NAMES[2]))
    subprocess.run(["sed", "-i", "1a USER-EDIT", os.path.join(out, CSV_NAMES[0])], check=True)
    tsv = os.path.join(root, "two-runs.tsv")
    with open(tsv, "w") as f:
        f.write("a\tb\n1\t2\n")
    run = subprocess.run([TOOL, "write", "--format", "csv", "--out", f"{out}/other.csv", tsv], capture_output=True)
    log = " ".join(json.loads(run.stdout).get("log", [])) if run.returncode == 0 else run.stderr.decode()
    check("two runs: the user's edit stays, the rest is B's again", csv_set_of(out) == ["user", "run-b", "run-b"],
          csv_set_of(out))
    check("two runs: the write names the file that kept its newer content",
          f"较新的内容" in log and f"{out}/{CSV_NAMES[0]}" in log, log)
    check("two runs: nothing left in a staging folder", parse_folders(out) == [], os.listdir(out))


def a_stop_never_takes_back_a_later_run(root):
    """convert A (--out-csv --out-xlsx) held once its CSVs are committed;
    convert B (--out-csv) waits for it; A stopped (SIGTERM) takes its CSVs
    back, and only then B publishes: every output B reported is there."""
    out = os.path.join(root, "stop-then-b")
    subprocess.run([TOOL, "convert", "--out-csv", f"{out}/o.csv", capture_named(root, "earlier")], check=True,
                   capture_output=True)
    a = subprocess.Popen([TOOL, "convert", "--out-csv", f"{out}/o.csv", "--out-xlsx", f"{out}/o.xlsx",
                          capture_named(root, "run-a")], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                         env=held_at_rename(os.environ, "/outputs/o.xlsx"))
    check("stop then B: A held at its workbook", wait_until_held(a, 120))
    b = subprocess.Popen([TOOL, "convert", "--out-csv", f"{out}/o.csv", capture_named(root, "run-b")],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1.5)
    a.send_signal(signal.SIGTERM)
    a.send_signal(signal.SIGCONT)
    a.wait(timeout=120)
    b.wait(timeout=120)
    check("stop then B: A ends stopped, B ends 0", (a.returncode, b.returncode) == (1, 0), (a.returncode, b.returncode))
    check("stop then B: the folder is B's set", csv_set_of(out) == ["run-b"] * 3, csv_set_of(out))
    check("stop then B: A's workbook is not there", not os.path.exists(f"{out}/o.xlsx"))


def main():
    root = tempfile.mkdtemp(prefix="mml-tool-signals-")
    try:
        for case in (file_size_limit, stop_signal, signal_after_the_output, convert_killed_then_write,
                     write_killed_then_convert, write_stopped_as_the_database_takes_its_name,
                     a_second_run_waits_and_a_later_write_stands, a_stop_never_takes_back_a_later_run):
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
