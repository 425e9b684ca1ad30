"""Helpers of the writer checks: staged TSV fixtures and running `mmltool write`."""
import csv
import io
import json
import os
import subprocess
import sys
import tempfile

BIN = os.environ.get("MML_BIN_DIR", "")
MMLTOOL = os.path.abspath(os.path.join(BIN, "mmltool"))


class Results:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, name, condition, detail=""):
        if condition:
            self.passed += 1
        else:
            self.failed += 1
            print("FAIL %s %s" % (name, detail))

    def finish(self):
        print("%d passed, %d failed" % (self.passed, self.failed))
        sys.exit(1 if self.failed else 0)


def write_tsv(path, rows):
    """A staged table in the engine's form: tab, LF, quotes only where needed."""
    buf = io.StringIO()
    writer = csv.writer(buf, delimiter="\t", quotechar='"', lineterminator="\n", quoting=csv.QUOTE_MINIMAL)
    for row in rows:
        writer.writerow(row)
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(buf.getvalue())


def read_tsv(path):
    with open(path, encoding="utf-8", newline="") as f:
        return list(csv.reader(f, delimiter="\t", quotechar='"', lineterminator="\n"))


def mmltool_write(fmt, out, tsvs, compress=False, env=None):
    args = [MMLTOOL, "write", "--format", fmt, "--out", out] + (["--compress"] if compress else []) + list(tsvs)
    run_env = dict(os.environ)
    if env:
        run_env.update(env)
    proc = subprocess.run(args, capture_output=True, env=run_env)
    if proc.returncode != 0:
        raise RuntimeError("mmltool write failed: %s" % proc.stderr.decode("utf-8", "replace"))
    return json.loads(proc.stdout.decode("utf-8"))


def xml_legal(text):
    """The text as a workbook carries it: code points XML 1.0 cannot hold dropped."""
    out = []
    for ch in text:
        c = ord(ch)
        if c < 0x20 and ch not in "\t\n\r":
            continue
        if 0xD800 <= c <= 0xDFFF or c in (0xFFFE, 0xFFFF) or c > 0x10FFFF:
            continue
        out.append(ch)
    return "".join(out)


def scratch():
    return tempfile.TemporaryDirectory(prefix="mml_writers_")
