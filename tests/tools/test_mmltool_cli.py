"""The developer tool's dispatcher: version, unknown commands, exit codes, and the time subcommands."""
import os
import subprocess
import sys

TOOL = os.path.join(os.environ["MML_BIN_DIR"], "mmltool")

def run(*args):
    return subprocess.run([TOOL, *args], capture_output=True)

def main():
    r = run("--version")
    assert r.returncode == 0 and r.stdout == b"2.1.10\n", r
    r = run("no-such-command")
    assert r.returncode == 1 and b"unknown command" in r.stderr, r
    r = run()
    assert r.returncode == 1, r
    # The time subcommands, in a UTC+8 zone so the UTC+8 text has no suffix.
    env = dict(os.environ, TZ="CST-8")
    for args, out in ((("utc-iso", "1700000000"), b"2023-11-14T22:13:20+00:00\n"),
                      (("utc-iso", "-1"), b"1969-12-31T23:59:59+00:00\n"),
                      (("parse-iso", "2023-11-15 06:13:20+0800"), b"1700000000\n"),
                      (("parse-iso", "2024-02-29"), b"1709136000\n"),
                      (("utc8", "1700000000"), b"2023-11-15 06:13:20\n")):
        r = subprocess.run([TOOL, *args], capture_output=True, env=env)
        assert r.returncode == 0 and r.stdout == out, r
    r = subprocess.run([TOOL, "parse-iso", "2023-02-29T00:00:00Z"], capture_output=True)
    assert r.returncode == 1 and r.stdout == b"" and r.stderr.strip(), r
    print("1 passed, 0 failed")

if __name__ == "__main__":
    main()
