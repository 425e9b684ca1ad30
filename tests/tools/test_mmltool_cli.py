"""The developer tool's dispatcher: version, unknown commands, exit codes."""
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
    print("1 passed, 0 failed")

if __name__ == "__main__":
    main()
