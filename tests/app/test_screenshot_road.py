"""The graphical road of build/bin/tabrix-testcloud on the offscreen
platform: each skin's screenshot mode exits 0 with a picture of at least the
window's minimum size, the six pictures differ, a picture that cannot be
saved fails with a stderr line, and without any display the program names
xvfb-run instead of starting Qt."""
import concurrent.futures
import hashlib
import os
import struct
import subprocess
import sys
import tempfile

BIN = os.environ.get("MML_BIN_DIR", "")
TABRIX = os.path.join(BIN, "tabrix-testcloud")
SKINS = ["deepblue", "pearl", "obsidian", "forest", "violet", "amber"]
FAILED = []


def check(name, condition, detail=""):
    if not condition:
        FAILED.append(name)
        print(f"FAIL {name} {detail}")


def private_env(work, display=True):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    env.update(HOME=work, TMPDIR=work, LOCALAPPDATA=os.path.join(work, "local"),
               APPDATA=os.path.join(work, "roaming"), XDG_CONFIG_HOME=os.path.join(work, "config"),
               XDG_DATA_HOME=os.path.join(work, "data"), DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/bus",
               MML_TEST_CLOUD_PORT="9")
    if display:
        # A 1920 x 1080 screen; the plugin's own is 800 x 800, smaller than the window.
        config = os.path.join(work, "offscreen.json")
        with open(config, "w") as f:
            f.write('{"screens": [{"name": "s", "x": 0, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96}]}')
        # Named from the folder the program runs in: Qt reads the platform's
        # arguments as Latin-1, so a TMPDIR with other letters would not reach it.
        env["QT_QPA_PLATFORM"] = "offscreen:configfile=offscreen.json"
    return env


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        return (0, 0)
    return struct.unpack(">II", head[16:24])


def shoot(work, skin):
    folder = os.path.join(work, skin)
    os.makedirs(folder)
    picture = os.path.join(folder, "shot.png")
    run = subprocess.run([TABRIX, "--skin", skin, "--screenshot", picture], env=private_env(folder), cwd=folder,
                         capture_output=True, timeout=120)
    return skin, run.returncode, picture


def main():
    if not os.path.exists(TABRIX):
        print("tabrix-testcloud not built")
        sys.exit(77)
    with tempfile.TemporaryDirectory(prefix="mml-screens-") as work:
        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            shots = list(pool.map(lambda skin: shoot(work, skin), SKINS))
        digests = set()
        for skin, code, picture in shots:
            check(f"{skin} exits 0", code == 0, str(code))
            ok = os.path.exists(picture)
            check(f"{skin} picture written", ok)
            if ok:
                width, height = png_size(picture)
                check(f"{skin} picture size", width >= 1180 and height >= 720, f"{width}x{height}")
                with open(picture, "rb") as f:
                    digests.add(hashlib.sha256(f.read()).hexdigest())
        check("six different pictures", len(digests) == len(SKINS), str(len(digests)))

        blocker = os.path.join(work, "blocker")
        with open(blocker, "w") as f:
            f.write("a file where a folder would be")
        run = subprocess.run([TABRIX, "--screenshot", os.path.join(blocker, "shot.png")],
                             env=private_env(os.path.join(work, "deepblue")), cwd=os.path.join(work, "deepblue"),
                             capture_output=True, timeout=120)
        check("unsaved picture fails", run.returncode == 1, str(run.returncode))
        check("unsaved picture says why", b"cannot save the screenshot" in run.stderr, run.stderr.decode(errors="replace"))

        run = subprocess.run([TABRIX], env=private_env(os.path.join(work, "deepblue"), display=False),
                             capture_output=True, timeout=60)
        check("no display exits 1", run.returncode == 1, str(run.returncode))
        lines = run.stderr.decode(errors="replace").splitlines()
        check("no display: one line naming xvfb-run", len(lines) == 1 and "xvfb-run" in lines[0], repr(lines))
    if FAILED:
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()
