"""The GUI gallery tool: the skin table as JSON, a still logo, a bad call."""
import json
import os
import struct
import subprocess
import tempfile

TOOL = os.path.join(os.environ["MML_BIN_DIR"], "uigallery")

def run(*args):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    return subprocess.run([TOOL, *args], capture_output=True, env=env, timeout=60)

def main():
    if not os.path.exists(TOOL):
        raise SystemExit(77)
    r = run("skins")
    assert r.returncode == 0, r
    table = json.loads(r.stdout)
    assert [s["key"] for s in table] == ["deepblue", "pearl", "obsidian", "forest", "violet", "amber"], table
    assert [s["dark"] for s in table] == [True, False, True, True, True, True]
    assert all(len(s["colors"]) == 60 and len(s["accent_shades"]) == 4 for s in table)
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "logo.png")
        r = run("logo", "forest", "64", out)
        assert r.returncode == 0, r
        with open(out, "rb") as f:
            head = f.read(24)
        assert head[:8] == b"\x89PNG\r\n\x1a\n" and struct.unpack(">II", head[16:24]) == (64, 64), head
        for bad in (("logo", "nosuch", "64", out), ("logo", "forest", "0", out), ("shots", "--skin"), ("nothing",)):
            r = run(*bad)
            assert r.returncode == 2 and b"usage" in r.stderr, (bad, r)
    print("1 passed, 0 failed")

if __name__ == "__main__":
    main()
