"""What a conversion leaves on disk when things go wrong: runs killed at
several moments, a full disk, an output that is one of the inputs, outputs on
a FIFO, a device or one another's file, a reader of the messages that goes
away, a folder
that cannot take a new entry, a report wider than SQLite allows, planted owner
files and secret files, errors that name the file, outputs in folders
deeper than SQLite's own path limit, and a database replacing one whose
journal was left beside it.

Each case is one row of the table below: what is done, the exit code, the
beginning of the message, and what must be on disk afterwards. The old outputs
must stay byte for byte as they were unless the run replaced them with whole
new ones, and nothing may stay beside them but parse folders that the next
run's stale-folder sweep removes. Every output written opens in Python's csv,
zipfile with openpyxl, and sqlite3 with an integrity check."""
import csv
import io
import json
import os
import re
import resource
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

try:
    import openpyxl
except ImportError:
    print("openpyxl missing")
    sys.exit(77)

TOOL = Path(os.environ.get("MML_BIN_DIR", "build/bin")).resolve() / "mmltool"

# The small capture of the whole-conversion tests: a table, a key-value list
# and a block, with a report named 小区.
sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, os.path.join(os.environ.get("MML_SOURCE_DIR", ""), "tests", "support"))
import test_convert as shared  # noqa: E402
from exit_hold import flush_fails_once  # noqa: E402
from test_convert import CAPTURE_A as CAPTURE, check  # noqa: E402  (check counts in shared)

HEAD = CAPTURE[:CAPTURE.index("%%")]
SQLITE_MAX_COLUMNS = 2000
XLSX_MAX_COLUMNS = 16384
WIDE_DATA_COLUMNS = 1998  # with the three leading columns, one beyond SQLite's limit


def wide_table_capture(data_columns=WIDE_DATA_COLUMNS, title="WIDE", first=0):
    head = "  ".join("c%d" % i for i in range(first, first + data_columns))
    row = "  ".join("v%d" % i for i in range(first, first + data_columns))
    return HEAD + "%%/*1*/LST WIDE:;%%\nRETCODE = 0  执行成功\n\n" + title + "\n----\n " + head + "\n " + row + \
        "\n(结果个数 = 1)\n\n---    END\n"


def wide_list_capture(keys=WIDE_DATA_COLUMNS, title="KVWIDE", last_pair=None):
    """A key-value list of `keys` keys; `last_pair` replaces the last one."""
    pairs = ["k%d = v%d" % (i, i) for i in range(keys)]
    if last_pair is not None:
        pairs[-1] = last_pair
    return HEAD + "%%/*1*/LST KV:;%%\nRETCODE = 0  执行成功\n\n" + title + "\n------\n" + \
        "".join(" %s\n" % pair for pair in pairs) + "(结果个数 = 1)\n\n---    END\n"


def quoted_table_capture():
    """A table whose every value holds a comma: its CSV file is a quarter
    larger than the staged rows it is written from."""
    head = "  ".join("c%d" % i for i in range(8))
    rows = "".join(" " + "  ".join("%d,%d" % (r, i) for i in range(8)) + "\n" for r in range(60))
    return HEAD + "%%/*1*/LST QUOTED:;%%\nRETCODE = 0  执行成功\n\nQUOTED\n------\n " + head + "\n" + rows + \
        "(结果个数 = 60)\n\n---    END\n"


def write_capture(path, text=CAPTURE):
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(text.encode("gb18030"))
    return path


_big_capture = None


def big_capture(work_root):
    """A capture that takes a noticeable time to convert, made once."""
    global _big_capture
    if _big_capture is None:
        folder = Path(work_root) / "big"
        result = subprocess.run([str(TOOL), "gen-captures", "--out", str(folder), "--files", "1",
                                 "--total-bytes", "16000000"], capture_output=True, check=True)
        _big_capture = Path(json.loads(result.stdout)["files"][0]["path"])
    return _big_capture


FINISHED_LEAD = "失败前已写入的输出（其中与旧文件同名的已替换旧文件）："


def finished_csv_text(folder):
    """What the error of a run that failed after writing the CSV files of the
    small capture says of them."""
    return FINISHED_LEAD + "CSV 3 个数据文件（小区.csv、功能.csv、单板.csv）位于 %s" % folder


def message_of(stderr):
    """The error's line, and the line naming the outputs finished before the
    failure when there is one."""
    lines = [l for l in stderr.splitlines() if not l.startswith(("LOG ", "PROGRESS ", "PHASE "))]
    if len(lines) >= 2 and lines[-1].startswith(FINISHED_LEAD):
        return lines[-2] + "\n" + lines[-1]
    return lines[-1] if lines else ""


def run_tool(args, kill_on=None, file_size_limit=None, user=None, env=None, stdin=b"", timeout=300):
    """Runs mmltool; returns (exit code, message, pid). kill_on: SIGKILL the
    run as soon as a stderr line holds this text. file_size_limit: the run
    gets RLIMIT_FSIZE with SIGXFSZ ignored, so writes past it fail like writes
    to a full disk."""
    def limits():
        if file_size_limit is not None:
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, file_size_limit))
    proc = subprocess.Popen([str(TOOL)] + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, preexec_fn=limits, user=user, env=env)
    if kill_on is None:
        out, err = proc.communicate(stdin, timeout=timeout)
        return proc.returncode, message_of(err.decode("utf-8", "replace")), proc.pid
    proc.stdin.close()
    seen = []
    for raw in proc.stderr:
        line = raw.decode("utf-8", "replace")
        seen.append(line)
        if kill_on in line:
            proc.kill()
            break
    proc.stdout.read()
    proc.stderr.read()
    proc.wait(timeout=timeout)
    return proc.returncode, message_of("".join(seen)), proc.pid


def convert(inputs, outputs, **kw):
    args = ["convert"]
    for fmt, path in outputs:
        args += ["--out-" + fmt, str(path)]
    return run_tool(args + [str(p) for p in inputs], **kw)


def files_under(folder):
    """Relative path -> bytes of every file, parse folders left out."""
    found = {}
    for root, dirs, names in os.walk(folder):
        dirs[:] = [d for d in dirs if not d.startswith(("mml_parse_", "mml_removing_"))]
        for name in names:
            path = Path(root) / name
            if not path.is_fifo():
                found[str(path.relative_to(folder))] = path.read_bytes()
    return found


def parse_folders(folder):
    return sorted(p for p in Path(folder).iterdir() if p.name.startswith("mml_parse_"))


def output_opens(path):
    """Whether a finished output opens in its reader."""
    path = Path(path)
    try:
        if path.suffix == ".xlsx":
            with zipfile.ZipFile(path) as z:
                if z.testzip() is not None:
                    return False
            openpyxl.load_workbook(path, read_only=True).close()
        elif path.suffix == ".db":
            con = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
            ok = con.execute("PRAGMA integrity_check").fetchone()[0] == "ok"
            ok = ok and con.execute("SELECT count(*) FROM sqlite_master").fetchone()[0] > 0
            con.close()
            return ok
        elif path.suffix == ".csv":
            data = path.read_bytes()
            if not data.startswith(b"\xef\xbb\xbf") or not data.endswith(b"\r\n"):
                return False
            rows = list(csv.reader(io.StringIO(data[3:].decode("utf-8"), newline="")))
            return len(rows) >= 2
        return True
    except Exception as e:  # any reader error means the file is not whole
        print("  cannot open", path, e)
        return False


# ---------------------------------------------------------------------------
# Set-ups. Each makes a case folder with old outputs and returns what the row
# needs: the command, the run options, and the old files to compare against.

class Case:
    def __init__(self, folder):
        self.dir = Path(folder)
        self.out = self.dir / "out"
        self.out.mkdir(parents=True)
        self.old = {}

    def outputs3(self):
        return [("csv", self.out / "__csv_auto__.csv"), ("xlsx", self.out / "r.xlsx"), ("db", self.out / "r.db")]

    def plant_old_outputs(self, inputs):
        """A first conversion names the outputs; their bytes are then replaced
        by markers, so an untouched old output is told from a rewritten one."""
        rc, msg, _ = convert(inputs, self.outputs3())
        check(rc == 0, "%s: the first conversion runs: %s" % (self.dir.name, msg))
        for rel in files_under(self.out):
            (self.out / rel).write_bytes(b"old output " + rel.encode())
        self.old = files_under(self.out)


def outputs_old_or_whole(case, label):
    """Every old output is byte-identical or replaced by a whole new one; no
    output is cut short, and no new file appears beside them but the folder's
    publish lock file, which a killed holder leaves for the next run."""
    now = files_under(case.out)
    now.pop(".mml_publish.lock", None)
    check(set(now) == set(case.old), "%s: the same files as before: %s" % (label, sorted(set(now) ^ set(case.old))))
    for rel, data in now.items():
        if data != case.old.get(rel):
            check(output_opens(case.out / rel), "%s: %s is either old or whole" % (label, rel))


def moved_aside(folder):
    return [p for p in folder.iterdir() if p.name.startswith("replaced_")]


def completed_by_the_next_run(case, pid, label):
    """What stays beside the outputs is parse folders of the dead run, those
    holding the earlier outputs the run had moved aside among them: each
    earlier output is still in its place or there. The next run completes the
    killed run's publishing and its sweep removes the rest once old enough:
    no folder is left, and each earlier output is back in its place or
    replaced by a whole new one, a CSV set all old or all new."""
    folders = parse_folders(case.out)
    now = files_under(case.out)
    aside = {path.read_bytes() for folder in folders for path in moved_aside(folder)}
    for rel, data in case.old.items():
        check(now.get(rel) == data or data in aside, "%s: the earlier %s is kept" % (label, rel))
    for folder in folders:
        owner = folder / ".mml_parse_owner.json"
        check(folder.is_dir() and not folder.is_symlink() and
              re.fullmatch(r"mml_parse_\d+_%d_\d+" % pid, folder.name) is not None,
              "%s: %s is a parse folder of the killed run" % (label, folder.name))
        # A kill between making a folder and writing its owner file leaves it
        # without one, or with one cut short before its pid, or with the
        # owner file still under the name it is written under; the sweep
        # treats all three as an unknown owner and takes such a folder after
        # a day.
        owner_text = owner.read_text(errors="replace") if owner.exists() else ""
        if '"pid": ' in owner_text:
            check('"pid": %d,' % pid in owner_text, "%s: %s names the killed run" % (label, folder.name))
        elif not owner.exists():
            check(os.listdir(folder) in ([], [owner.name + ".new"]),
                  "%s: %s without owner file holds nothing else: %s" % (label, folder.name, os.listdir(folder)))
        past = time.time() - 2 * 86400
        os.utime(folder, (past, past))
    rc, msg, _ = convert([case.dir / "cap.txt"], [("db", case.out / "sweep.db")])
    check(rc == 0, "%s: a later run succeeds: %s" % (label, msg))
    check(parse_folders(case.out) == [], "%s: the sweep removes every folder the killed run left" % label)
    after = files_under(case.out)
    for rel, data in case.old.items():
        check(after.get(rel) == data or (rel in after and output_opens(case.out / rel)),
              "%s: the earlier %s is back, or whole and new" % (label, rel))
    csvs = [rel for rel in case.old if rel.endswith(".csv")]
    kept_csvs = [rel for rel in csvs if after.get(rel) == case.old[rel]]
    check(kept_csvs in ([], csvs), "%s: the CSV set is all old or all new" % label)


def nothing_left(case, label):
    check(parse_folders(case.out) == [], "%s: the failed run removed its folders" % label)


# ---------------------------------------------------------------------------
# The table.

def kill_case(moment, label):
    def run(case, work_root):
        write_capture(case.dir / "cap.txt")
        inputs = [big_capture(work_root)]
        case.plant_old_outputs(inputs)
        rc, msg, pid = convert(inputs, case.outputs3(), kill_on=moment)
        check(rc == -signal.SIGKILL, "%s: the run was killed (exit %s, %s)" % (label, rc, msg))
        outputs_old_or_whole(case, label)
        completed_by_the_next_run(case, pid, label)
    return run


def full_disk_case(limit, label):
    def run(case, work_root):
        inputs = [big_capture(work_root)]
        case.plant_old_outputs(inputs)
        rc, msg, _ = convert(inputs, case.outputs3(), file_size_limit=limit)
        check(rc == 1, "%s: exit 1, got %s" % (label, rc))
        named = re.match(r"(file write failed|zip write failed|sqlite insert failed): /.*: "
                         r"(File too large|database or disk is full)", msg)
        check(named is not None, "%s: the message names the file: %s" % (label, msg))
        outputs_old_or_whole(case, label)
        now = files_under(case.out)
        check(any(now[rel] == case.old[rel] for rel in case.old), "%s: the output that failed is its old self" % label)
        # The outputs in place before the failure are named, and only then.
        replaced = [rel for rel in case.old if now[rel] != case.old[rel]]
        finished = msg.split("\n")[1] if "\n" in msg else ""
        check(finished.startswith(FINISHED_LEAD) == bool(replaced)
              and all(Path(rel).name in finished for rel in replaced),
              "%s: the message names the new outputs %s: %s" % (label, replaced, finished))
        nothing_left(case, label)
    return run


def flush_fails_once_case(error, reason, formats, lost, label):
    """The first flush of each large output fails and the later ones pass, as
    the system reports a lost write once: whichever flush meets the report
    (an output's own as it is closed, or the one before its publication), the
    run fails naming the file, and the output that lost the write (lost)
    stays its earlier self."""
    def run(case, work_root):
        inputs = [big_capture(work_root)]
        case.plant_old_outputs(inputs)
        # Only the outputs past 8 MiB (the workbook, the database): a workbook
        # that large is flushed as its writer closes it, before its publication.
        env = flush_fails_once(os.environ, error, 8 << 20)
        rc, msg, _ = convert(inputs, [(fmt, path) for fmt, path in case.outputs3() if fmt in formats], env=env)
        check(rc == 1, "%s: exit 1, got %s: %s" % (label, rc, msg))
        check(re.search(r": /.*: %s" % reason, msg.split("\n")[0]) is not None,
              "%s: the message names the file and the reason: %s" % (label, msg))
        outputs_old_or_whole(case, label)
        check(files_under(case.out).get(lost) == case.old[lost], "%s: the earlier %s kept" % (label, lost))
        nothing_left(case, label)
    return run


def unremovable_db(case, work_root):
    """r.db writable, its folder not: the database is never reused."""
    cap = write_capture(case.dir / "cap.txt")
    con = sqlite3.connect(case.out / "r.db")
    con.execute("CREATE TABLE stale (x TEXT)")
    con.execute("INSERT INTO stale VALUES ('old row')")
    con.commit()
    con.close()
    before = (case.out / "r.db").read_bytes()
    os.chmod(case.dir, 0o755)
    os.chmod(case.out / "r.db", 0o666)
    os.chmod(case.out, 0o555)
    # The first output's folder takes the parse folder, so the database's
    # folder is only reached when the database is written.
    csv_folder = case.dir / "csv"
    csv_folder.mkdir()
    os.chmod(csv_folder, 0o777)
    # Root writes anywhere: run as nobody, for whom the folder is read-only.
    user = 65534 if os.geteuid() == 0 else None
    rc, msg, _ = convert([cap], [("csv", csv_folder / "x.csv"), ("db", case.out / "r.db")], user=user)
    os.chmod(case.out, 0o755)
    check(rc == 1, "unremovable db: exit 1, got %s %s" % (rc, msg))
    check(msg == "cannot create parse temp dir: %s: Permission denied\n%s" % (case.out, finished_csv_text(csv_folder)),
          "unremovable db: the message names the folder and the CSV files put in place: " + msg)
    check((case.out / "r.db").read_bytes() == before, "unremovable db: the old database is untouched")


def output_is_input(case, work_root):
    cap = write_capture(case.dir / "cap.txt")
    before = cap.read_bytes()
    os.link(cap, case.dir / "link.xlsx")
    csv_capture = write_capture(case.out / "小区.csv")  # a capture named like a report's CSV file
    journal_capture = write_capture(case.dir / "j.db-journal")  # moved aside with the database it names
    rows = [
        ("database whose journal is the capture", [journal_capture], [("db", case.dir / "j.db")], journal_capture,
         journal_capture),
        ("db over the capture", [cap], [("db", cap)], cap, cap),
        ("xlsx over a hard link of it", [cap], [("xlsx", case.dir / "link.xlsx")], case.dir / "link.xlsx", cap),
        ("csv named like an input", [csv_capture], [("csv", case.out / "x.csv")], csv_capture, csv_capture),
    ]
    for label, inputs, outputs, output, original in rows:
        rc, msg, _ = convert(inputs, outputs)
        check(rc == 1, "%s: exit 1, got %s" % (label, rc))
        check(msg == "output would replace an input file: %s: the same file as the input %s" % (output, inputs[0]),
              "%s: the message names both: %s" % (label, msg))
        check(original.read_bytes() == before, "%s: the capture is untouched" % label)
    check(sorted(os.listdir(case.out)) == ["小区.csv"], "csv named like an input: nothing else was written")


def outputs_that_take_no_file_of_their_own(case, work_root):
    """An output named where a FIFO, a device or a socket stands, or on a
    file another output of the run takes: refused before any work, by
    `convert` and `write`, with nothing written and the node as it was. A
    FIFO is never opened, so no row waits for a writer."""
    cap = write_capture(case.dir / "cap.txt")
    tsv = case.dir / "t.tsv"
    tsv.write_text("a\tb\n1\t2\n")
    out = case.out
    os.mkfifo(out / "fifo.xlsx")
    (out / "fifo_csv").mkdir()
    os.mkfifo(out / "fifo_csv" / "小区.csv")
    os.symlink(out / "elsewhere.xlsx", out / "link.xlsx")
    rows = [
        ("workbook on a link", ["convert", "--out-xlsx", out / "link.xlsx", cap],
         "cannot create zip output: %s: not a regular file" % (out / "link.xlsx")),
        ("write on the link /dev/stdout", ["write", "--format", "db", "--out", "/dev/stdout", tsv],
         "cannot open sqlite output: /dev/stdout: not a regular file"),
        ("workbook on a FIFO", ["convert", "--out-xlsx", out / "fifo.xlsx", cap],
         "cannot create zip output: %s: not a regular file" % (out / "fifo.xlsx")),
        ("database on a character device", ["convert", "--out-db", "/dev/null", cap],
         "cannot open sqlite output: /dev/null: not a regular file"),
        ("a report's CSV on a FIFO",
         ["convert", "--out-csv", out / "fifo_csv" / "x.csv", "--out-xlsx", out / "new.xlsx", cap],
         "cannot create file for writing: %s: not a regular file" % (out / "fifo_csv" / "小区.csv")),
        ("write on a FIFO", ["write", "--format", "xlsx", "--out", out / "fifo.xlsx", tsv],
         "cannot create zip output: %s: not a regular file" % (out / "fifo.xlsx")),
        ("write on a character device", ["write", "--format", "db", "--out", "/dev/null", tsv],
         "cannot open sqlite output: /dev/null: not a regular file"),
        ("workbook on the database", ["convert", "--out-db", out / "o.db", "--out-xlsx", out / "sub" / ".." / "o.db",
                                      cap],
         "output would replace another output: %s: the same file as the output %s" % (out / "sub" / ".." / "o.db",
                                                                                      out / "o.db")),
        ("workbook on the database's journal", ["convert", "--out-db", out / "j.db", "--out-xlsx",
                                                 out / "j.db-journal", cap],
         "output would replace another output: %s: the same file as the journal of the database %s"
         % (out / "j.db-journal", out / "j.db")),
        ("database on a report's CSV", ["convert", "--out-csv", out / "o.csv", "--out-db", out / "功能.csv", cap],
         "output would replace another output: %s: the same file as the output %s" % (out / "功能.csv",
                                                                                      out / "功能.csv")),
    ]
    (out / "sub").mkdir()
    for label, args, expected in rows:
        before = sorted(os.listdir(out))
        rc, msg, _ = run_tool([str(a) for a in args], timeout=60)
        check(rc == 1 and msg == expected, "%s: refused: %s %r" % (label, rc, msg))
        check(sorted(os.listdir(out)) == before, "%s: nothing written: %s" % (label, sorted(os.listdir(out))))
    check((out / "fifo.xlsx").is_fifo() and (out / "fifo_csv" / "小区.csv").is_fifo(), "the FIFOs are FIFOs still")
    check(os.listdir(out / "fifo_csv") == ["小区.csv"], "nothing written beside the CSV FIFO")
    check(Path("/dev/null").is_char_device(), "/dev/null is a device still")
    check((out / "link.xlsx").is_symlink() and not (out / "elsewhere.xlsx").exists(), "the link is a link still")


def outputs_on_one_file_through_a_bind_mount(case, work_root):
    """Two outputs in one folder mounted at two places, a spelling no path
    text reveals: refused by the folder's device and inode before any work.
    Skipped where no mount namespace may be made."""
    cap = write_capture(case.dir / "cap.txt")
    a, b = case.out / "a", case.out / "b"
    a.mkdir()
    b.mkdir()
    probe = subprocess.run(["unshare", "-m", "true"], capture_output=True)
    if probe.returncode != 0:
        print("  bind mount: skipped, no mount namespace:", probe.stderr.decode(errors="replace").strip())
        return
    script = 'mount --bind "$1" "$2" && shift 2 && exec "$@"'
    run = subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", str(a), str(b), str(TOOL), "convert",
                          "--out-xlsx", str(a / "o.out"), "--out-db", str(b / "o.out"), str(cap)],
                         capture_output=True, timeout=120)
    msg = message_of(run.stderr.decode("utf-8", "replace"))
    check(run.returncode == 1 and msg == "output would replace another output: %s: the same file as the output %s"
          % (b / "o.out", a / "o.out"), "bind mount: refused: %s %r" % (run.returncode, msg))
    check(os.listdir(a) == [] and os.listdir(b) == [], "bind mount: nothing written: %s" % os.listdir(a))


def closed_pipe(case, work_root):
    """The reader of the tool's messages goes away mid-run (`2>&1 | head -c
    10`): the run stops as at SIGTERM, its parse folder goes, and every
    earlier output stays as it was."""
    inputs = [big_capture(work_root)]
    case.plant_old_outputs(inputs)
    args = [str(TOOL), "convert"]
    for fmt, path in case.outputs3():
        args += ["--out-" + fmt, str(path)]
    proc = subprocess.Popen(args + [str(p) for p in inputs], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    proc.stdout.read(10)
    proc.stdout.close()
    rc = proc.wait(timeout=300)
    check(rc == 1, "closed pipe: the run ends through its stop, exit 1, got %s" % rc)
    check(files_under(case.out) == case.old, "closed pipe: every earlier output is byte for byte as it was")
    nothing_left(case, "closed pipe")


def closed_standard_descriptors(case, work_root):
    """Started with standard error, or output and error, closed (`2>&-`):
    no output the run opens takes the closed number, so no log line lands in
    a CSV, the workbook or the database."""
    cap = write_capture(case.dir / "cap.txt")
    for label, closed in [("standard error closed", (2,)), ("standard output and error closed", (1, 2))]:
        out = case.out / label.replace(" ", "_")
        outputs = [("csv", out / "x.csv"), ("xlsx", out / "o.xlsx"), ("db", out / "o.db")]
        args = [str(TOOL), "convert"]
        for fmt, path in outputs:
            args += ["--out-" + fmt, str(path)]
        rc = subprocess.run(args + [str(cap)], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, timeout=120,
                            preexec_fn=lambda: [os.close(fd) for fd in closed]).returncode
        check(rc == 0, "%s: the run ends well, got %s" % (label, rc))
        written = files_under(out)
        check(len(written) == 5, "%s: every output written: %s" % (label, sorted(written)))
        for rel, data in written.items():
            check(b"LOG " not in data and b"PROGRESS " not in data, "%s: %s holds no log line" % (label, rel))
            check(output_opens(out / rel), "%s: %s opens" % (label, rel))


def too_wide(texts, title, width=WIDE_DATA_COLUMNS + 3, table="a sqlite table", limit=SQLITE_MAX_COLUMNS,
             narrower=("xlsx", "csv"), asked=("csv", "xlsx", "db"), csv_width=None):
    """The captures hold a report too wide for the format of `table` (asked
    for with the formats `asked`): the whole run is refused before any output
    is written. `width` is the refusal's figure: the report's width, or, as
    "at least N", the floor that the one section refused while parsing gives
    it. The formats `narrower` still take it; the CSV file then has
    `csv_width` columns, the width itself."""
    def run(case, work_root):
        caps = [write_capture(case.dir / ("cap%d.txt" % i), text) for i, text in enumerate(texts)]
        for name in (title + ".csv", "r.xlsx", "r.db"):
            (case.out / name).write_bytes(b"old output " + name.encode())
        case.old = files_under(case.out)
        rc, msg, _ = convert(caps, [output for output in case.outputs3() if output[0] in asked])
        label = "too wide " + title
        check(rc == 1, "%s: exit 1, got %s" % (label, rc))
        check(msg == "too many columns for %s: %s: %s columns, at most %d" % (table, title, width, limit),
              "%s: the message: %s" % (label, msg))
        check(files_under(case.out) == case.old, "%s: every old output stays as it was" % label)
        nothing_left(case, label)
        outputs = [(fmt, case.out / ("r.xlsx" if fmt == "xlsx" else "c.csv")) for fmt in narrower]
        rc, msg, _ = convert(caps, outputs)
        check(rc == 0 and ("xlsx" not in narrower or output_opens(case.out / "r.xlsx")),
              "%s: %s still written: %s" % (label, " and ".join(narrower), msg))
        if csv_width is not None:
            data = (case.out / (title + ".csv")).read_bytes()
            header = next(csv.reader(io.StringIO(data[3:].decode("utf-8"), newline="")))
            check(len(header) == csv_width,
                  "%s: the CSV file has %d columns" % (label, csv_width))
    return run


def output_past_size_limit(fmt, text, name):
    """A file-size limit just below the size of one output, above every
    staged file: the writer of that format fails, naming the file it writes
    and the system's reason."""
    def run(case, work_root):
        cap = write_capture(case.dir / "cap.txt", text)
        target = case.out / ("__csv_auto__.csv" if fmt == "csv" else name)
        rc, msg, _ = convert([cap], [(fmt, target)])
        check(rc == 0, "%s past the size limit: a run without the limit succeeds: %s" % (fmt, msg))
        size = (case.out / name).stat().st_size
        (case.out / name).write_bytes(b"old output")
        rc, msg, _ = convert([cap], [(fmt, target)], file_size_limit=size - 1)
        label = "%s past the size limit" % fmt
        check(rc == 1, "%s: exit 1, got %s" % (label, rc))
        named = re.fullmatch(r"(file write failed|zip write failed|sqlite (exec|insert) failed): %s/"
                             r"mml_parse_\d+_\d+_\d+/outputs/%s: File too large" %
                             (re.escape(str(case.out)), re.escape(name)), msg)
        check(named is not None, "%s: the message names the file and the reason: %s" % (label, msg))
        check((case.out / name).read_bytes() == b"old output", "%s: the old output stays" % label)
        nothing_left(case, label)
    return run


def deep_folder(case, bytes_wanted):
    """A folder of Chinese names below case.out, its path at least
    bytes_wanted bytes long."""
    folder = case.out
    while len(os.fsencode(str(folder))) < bytes_wanted:
        folder = folder / ("深" * 80)  # 240 bytes, within a name's 255
    folder.mkdir(parents=True)
    return folder


def deep_output_folder(bytes_wanted):
    """Every format written into a folder deeper than SQLite's own path
    limit (512 bytes, its staged path longer still): the files are those of
    a shallow folder. Python's SQLite cannot open them there either, so they
    are checked after the deep folder is moved up."""
    def run(case, work_root):
        cap = write_capture(case.dir / "cap.txt")
        shallow = case.dir / "shallow"
        rc, msg, _ = convert([cap], [("csv", shallow / "x.csv"), ("xlsx", shallow / "r.xlsx"),
                                     ("db", shallow / "r.db")])
        check(rc == 0, "deep folder: the shallow run succeeds: %s" % msg)
        deep = deep_folder(case, bytes_wanted)
        label = "folder of %d bytes" % len(os.fsencode(str(deep)))
        rc, msg, _ = convert([cap], [("csv", deep / "x.csv"), ("xlsx", deep / "r.xlsx"), ("db", deep / "r.db")])
        check(rc == 0, "%s: exit 0, got %s %s" % (label, rc, msg))
        check(parse_folders(deep) == [], "%s: no parse folder left" % label)
        moved = case.dir / "moved"
        os.rename(deep, moved)
        expected = {rel: data for rel, data in files_under(shallow).items() if not rel.endswith(".xlsx")}
        now = files_under(moved)
        check(sorted(now) == sorted(files_under(shallow)), "%s: the same files: %s" % (label, sorted(now)))
        check(all(now.get(rel) == data for rel, data in expected.items()),
              "%s: the database and the CSV files are those of the shallow folder" % label)
        for rel in now:
            check(output_opens(moved / rel), "%s: %s opens" % (label, rel))
    return run


HOT_JOURNAL_WRITER = """
import os, sqlite3, sys
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("PRAGMA journal_mode=" + sys.argv[2])
db.execute("PRAGMA cache_size=1")
db.execute("CREATE TABLE stale (x)")
db.execute("BEGIN")
for _ in range(50):
    db.execute("INSERT INTO stale VALUES (zeroblob(10000))")
os.kill(os.getpid(), 9)
"""


def database_beside_a_journal(case, work_root):
    """The old database's writer died mid-transaction and left its journal
    (or write-ahead log) beside it: the journal goes with the file it
    belongs to, or SQLite would play it back into the new database."""
    cap = write_capture(case.dir / "cap.txt")
    tsv = case.dir / "t.tsv"
    tsv.write_text("a\tb\n1\t2\n")
    runs = [("convert", lambda db: convert([cap], [("db", db)]), "小区"),
            ("write", lambda db: run_tool(["write", "--format", "db", "--out", str(db), str(tsv)]), "t")]
    for mode in ("delete", "wal"):
        for command, run, table in runs:
            label = "%s over a database left with %s journal" % (command, mode)
            db = case.out / ("%s_%s.db" % (command, mode))
            subprocess.run([sys.executable, "-c", HOT_JOURNAL_WRITER, str(db), mode], capture_output=True)
            check(len(list(case.out.glob(db.name + "-*"))) > 0, "%s: a journal is left" % label)
            rc, msg, _ = run(db)
            check(rc == 0, "%s: exit 0: %s %s" % (label, rc, msg))
            check(list(case.out.glob(db.name + "-*")) == [], "%s: no journal beside the new database" % label)
            con = sqlite3.connect(db)
            tables = [r[0] for r in con.execute("SELECT name FROM sqlite_master WHERE type='table'")]
            con.close()
            check(table in tables and "stale" not in tables, "%s: the new tables: %s" % (label, tables))
    nothing_left(case, "database beside a journal")


def planted_owner_files(case, work_root):
    """Folders named like parse folders of another user, whose owner file is
    a FIFO or a huge sparse file: never read, never judged, never removed."""
    cap = write_capture(case.dir / "cap.txt")
    fifo_folder = case.out / "mml_parse_100_99999_0"
    fifo_folder.mkdir()
    os.mkfifo(fifo_folder / ".mml_parse_owner.json")
    sparse_folder = case.out / "mml_parse_100_99998_0"
    sparse_folder.mkdir()
    with open(sparse_folder / ".mml_parse_owner.json", "wb") as f:
        f.truncate(1 << 30)
    for folder in (fifo_folder, sparse_folder):
        os.utime(folder, (100, 100))
    rc, msg, _ = convert([cap], [("xlsx", case.out / "r.xlsx"), ("db", case.out / "r.db"),
                                 ("csv", case.out / "c.csv")], timeout=60)
    check(rc == 0, "planted owner files: the conversion finishes: %s %s" % (rc, msg))
    check(fifo_folder.is_dir() and sparse_folder.is_dir(), "planted owner files: both folders stay")
    for rel in files_under(case.out):
        if not rel.startswith("mml_parse_"):
            check(output_opens(case.out / rel), "planted owner files: %s opens" % rel)


def planted_secret(case, work_root):
    """The data-protection secret as a FIFO: the malformed-secret failure, at once."""
    config = case.dir / "config"
    secret_dir = config / "tabrix" / "data_protection"
    secret_dir.mkdir(parents=True)
    os.chmod(secret_dir, 0o700)
    os.mkfifo(secret_dir / "master.key")
    env = dict(os.environ, HOME=str(case.dir), XDG_CONFIG_HOME=str(config))
    for command in (["active-key-id"], ["state-set", "k=1"], ["protect"]):
        rc, msg, _ = run_tool(command, env=env, stdin=b"secret", timeout=30)
        check(rc == 1 and msg == "CryptProtectData failed", "planted secret: %s fails: %s %s" % (command, rc, msg))


def errors_name_the_file(case, work_root):
    cap = write_capture(case.dir / "cap.txt")
    fifo = case.dir / "fifo.txt"
    os.mkfifo(fifo)
    (case.dir / "plain").write_text("a file where a folder should be")
    (case.out / "adir.db").mkdir()
    for companion in ("j.db-journal", "w.db-wal", "s.db-shm"):
        (case.out / companion).mkdir()
    os.symlink(case.dir / "nowhere" / "x", case.dir / "dangling")
    bad_name = os.fsencode(str(case.dir)) + b"/\xff.txt"
    rows = [
        ("missing input among three", [cap, case.dir / "gone.txt", cap], [("db", case.out / "a.db")],
         "cannot open input file: %s: No such file or directory" % (case.dir / "gone.txt")),
        ("folder as input", [cap, case.out], [("db", case.out / "a.db")],
         "cannot open input file: %s: Is a directory" % case.out),
        ("fifo as input", [fifo, cap], [("db", case.out / "a.db")],
         "cannot open input file: %s: not a regular file" % fifo),
        ("output folder is a file", [cap], [("xlsx", case.dir / "plain" / "r.xlsx")],
         "cannot create parse temp dir: %s: Not a directory" % (case.dir / "plain")),
        ("database path is a folder", [cap], [("db", case.out / "adir.db")],
         "cannot open sqlite output: %s: Is a directory" % (case.out / "adir.db")),
        ("database journal is a folder", [cap], [("db", case.out / "j.db")],
         "cannot open sqlite output: %s: Is a directory" % (case.out / "j.db-journal")),
        ("database write-ahead log is a folder", [cap], [("db", case.out / "w.db")],
         "cannot open sqlite output: %s: Is a directory" % (case.out / "w.db-wal")),
        ("database shared memory is a folder", [cap], [("csv", case.out / "s" / "x.csv"), ("db", case.out / "s.db")],
         "cannot open sqlite output: %s: Is a directory" % (case.out / "s.db-shm")),
        ("workbook named as a folder", [cap],
         [("csv", case.out / "t" / "x.csv"), ("xlsx", str(case.out / "ts" / "n.xlsx") + "/")],
         "cannot create zip output: %s/: Is a directory" % (case.out / "ts" / "n.xlsx")),
        ("database named ..", [cap], [("db", case.out / "..")],
         "cannot open sqlite output: %s: Is a directory" % (case.out / "..")),
        # The reason of the first step that failed, not that of a later step
        # inside the folder that was never made.
        ("a later output's folder cannot be made", [cap],
         [("csv", case.out / "c" / "x.csv"), ("db", case.dir / "dangling" / "new" / "r.db")],
         "cannot create parse temp dir: %s: File exists\n%s" % (case.dir / "dangling" / "new",
                                                                 finished_csv_text(case.out / "c"))),
    ]
    for label, inputs, outputs, expected in rows:
        rc, msg, _ = convert(inputs, outputs, timeout=60)
        check(rc == 1 and msg == expected, "%s: exit %s, message %r, expected %r" % (label, rc, msg, expected))
    rc, msg, _ = run_tool(["convert", "--out-db", str(case.out / "a.db"), bad_name])
    check(rc == 1 and msg.startswith("path is not valid UTF-8: %s/\\xFF.txt: " % case.dir),
          "invalid UTF-8 path: the message shows the path: %r" % msg)
    check(not (case.out / "a.db").exists() and parse_folders(case.out) == [], "errors: nothing written")
    check(not any((case.out / d).exists() for d in ("s", "t", "ts")), "errors: no folder made for a refused run")
    # An output folder that may be written but not read (a drop box) takes
    # the outputs: the sweep of other runs' parse folders has nothing to
    # look at there. One that may not be written either is refused for that.
    os.chmod(case.dir, 0o755)
    user = 65534 if os.geteuid() == 0 else None  # root reads any folder
    for name, mode, expected in [("drop box", 0o333, ""),
                                 ("closed", 0o000, "cannot create parse temp dir: %s: Permission denied")]:
        folder = case.dir / name
        folder.mkdir()
        os.chmod(folder, mode)
        rc, msg, _ = convert([cap], [("csv", folder / "x.csv")], user=user, timeout=60)
        os.chmod(folder, 0o755)
        made = sorted(p.name for p in folder.iterdir())
        if expected:
            check(rc == 1 and msg == expected % folder and made == [], "%s folder: %s %r %s" % (name, rc, msg, made))
        else:
            check(rc == 0 and len(made) == 3 and parse_folders(folder) == [],
                  "%s folder: the outputs made: %s %r %s" % (name, rc, msg, made))


def csv_output_given_as_a_folder(case, work_root):
    """A folder given as the CSV output, an existing one with or without a
    trailing "/" (or a link to one) or a new one spelled with it, takes the
    report files inside it, on `convert` and `write`, and its summary names
    the folder; the folder above it gets nothing. A workbook or a database is
    never a folder: refused, as in "errors name the file"."""
    cap = write_capture(case.dir / "cap.txt")
    tsv = case.dir / "t.tsv"
    tsv.write_text("a\tb\n1\t2\n")
    out = case.out
    for name in ("plain", "slash", "written", "target"):
        (out / name).mkdir()
    os.symlink(out / "target", out / "link")
    reports = ["功能.csv", "单板.csv", "小区.csv"]
    rows = [
        ("an existing folder", ["convert", "--out-csv", out / "plain", cap], out / "plain", reports),
        ("an existing folder and /", ["convert", "--out-csv", str(out / "slash") + "/", cap], out / "slash", reports),
        ("a new folder and /", ["convert", "--out-csv", str(out / "new") + "/", cap], out / "new", reports),
        ("a link to a folder", ["convert", "--out-csv", out / "link", cap], out / "target", reports),
        ("write into a folder", ["write", "--format", "csv", "--out", out / "written", tsv], out / "written",
         ["t.csv"]),
    ]
    for label, args, folder, names in rows:
        run = subprocess.run([str(TOOL)] + [str(a) for a in args], capture_output=True, timeout=60)
        check(run.returncode == 0, "%s: exit %s %r" % (label, run.returncode, run.stderr[-300:]))
        check(sorted(os.listdir(folder)) == sorted(names), "%s: the files inside it: %s" % (label, os.listdir(folder)))
        if args[0] == "convert" and run.returncode == 0:
            named = json.loads(run.stdout)[0]["output_path"]
            check(Path(named).parent == Path(args[2]), "%s: the summary names the folder: %s" % (label, named))
    check(sorted(os.listdir(out)) == ["link", "new", "plain", "slash", "target", "written"],
          "nothing beside the folders: %s" % sorted(os.listdir(out)))


CASES = [
    ("killed before parsing", kill_case("准备开始解析", "killed before parsing")),
    ("killed while CSV is written", kill_case("开始写入第 1/3 种格式", "killed while CSV is written")),
    ("killed while XLSX is written", kill_case("开始写入第 2/3 种格式", "killed while XLSX is written")),
    ("killed while the database is written",
     kill_case("开始写入第 3/3 种格式", "killed while the database is written")),
    ("full disk while parsing", full_disk_case(256 * 1024, "full disk while parsing")),
    ("full disk while writing", full_disk_case(8 * 1024 * 1024, "full disk while writing")),
    ("a lost write reported to the flush at close",
     flush_fails_once_case(5, "Input/output error", ("csv", "xlsx"), "r.xlsx", "lost write at close")),
    ("a lost write reported to the flush of a database",
     flush_fails_once_case(28, "No space left on device", ("db",), "r.db", "lost write of a database")),
    ("database whose folder is read-only", unremovable_db),
    ("output that is an input", output_is_input),
    ("output that takes no file of its own", outputs_that_take_no_file_of_their_own),
    ("two outputs on one file through a bind mount", outputs_on_one_file_through_a_bind_mount),
    ("reader of the messages gone", closed_pipe),
    ("standard descriptors closed", closed_standard_descriptors),
    ("table wider than SQLite allows", too_wide([wide_table_capture()], "WIDE", "at least 2001", csv_width=2001)),
    ("key-value list wider than SQLite allows", too_wide([wide_list_capture()], "KVWIDE", "at least 2001")),
    ("report wider than SQLite allows once merged",
     too_wide([wide_table_capture(1000, "MERGED"), wide_table_capture(1000, "MERGED", 1000)], "MERGED", "2003",
              csv_width=2003)),
    ("report of a key-value list and a table too wide for SQLite",
     too_wide([wide_list_capture(500, "MIXED"), wide_table_capture(WIDE_DATA_COLUMNS, "MIXED")], "MIXED",
              "at least 2001", csv_width=2501)),
    ("key-value list too wide for SQLite that child columns widen",
     too_wide([wide_list_capture(last_pair="X开关 = A:1&B:2")], "KVWIDE", "at least 2001", csv_width=2002)),
    ("key-value list that only its child columns make too wide for SQLite",
     too_wide([wide_list_capture(WIDE_DATA_COLUMNS - 1, "KVCHILD", "X开关 = A:1&B:2")], "KVCHILD", "2001",
              csv_width=2001)),
    ("table wider than a sheet",
     too_wide([wide_table_capture(XLSX_MAX_COLUMNS - 2, "SHEETWIDE")], "SHEETWIDE", "at least 16385",
              "an xlsx sheet", XLSX_MAX_COLUMNS, ("csv",), ("csv", "xlsx"))),
    ("report of a table and a key-value list too wide for a sheet",
     too_wide([wide_table_capture(XLSX_MAX_COLUMNS - 2, "SHEETMIX"), wide_list_capture(3000, "SHEETMIX")],
              "SHEETMIX", "at least 16385", "an xlsx sheet", XLSX_MAX_COLUMNS, ("csv",), ("csv", "xlsx"),
              csv_width=19385)),
    ("database beside the old one's journal", database_beside_a_journal),
    ("planted owner files", planted_owner_files),
    ("planted data-protection secret", planted_secret),
    ("errors name the file", errors_name_the_file),
    ("CSV output given as a folder", csv_output_given_as_a_folder),
    ("CSV file past the file-size limit", output_past_size_limit("csv", quoted_table_capture(), "QUOTED.csv")),
    ("workbook past the file-size limit", output_past_size_limit("xlsx", CAPTURE, "r.xlsx")),
    ("database past the file-size limit", output_past_size_limit("db", CAPTURE, "r.db")),
    ("outputs in a folder of over 460 bytes", deep_output_folder(470)),
    ("outputs in a folder of about 3,000 bytes", deep_output_folder(3000)),
]


def main():
    if not TOOL.exists():
        print("mmltool not built")
        return 1
    work_root = tempfile.mkdtemp(prefix="mml_outputs_")
    os.chmod(work_root, 0o755)
    try:
        for number, (name, run) in enumerate(CASES):
            before = shared.failed
            run(Case(Path(work_root) / ("case%02d" % number)), work_root)
            print("%-45s %s" % (name, "ok" if shared.failed == before else "FAILED"))
    finally:
        shutil.rmtree(work_root, ignore_errors=True)
    print("%d passed, %d failed" % (shared.passed, shared.failed))
    return 1 if shared.failed else 0


if __name__ == "__main__":
    sys.exit(main())
