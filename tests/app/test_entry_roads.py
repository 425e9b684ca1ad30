"""The command-line roads of build/bin/tabrix that open no window: the
version, the help, the refusal of direct parsing and a half integration pair."""
import json
import os
import subprocess
import sys
import tempfile

BIN = os.environ.get("MML_BIN_DIR", "")
TABRIX = os.path.join(BIN, "tabrix")
FAILED = []

REFUSAL = (
    '{\n  "app_name": "Tabrix",\n  "app_version": "2.1.10",\n  "code": "direct_cli_disabled",\n'
    '  "message": "直接命令行解析接口已关闭，请通过官方Skill或本地MCP Server调用。",\n'
    '  "ok": false,\n  "protocol_version": "1.7"\n}\n').encode("utf-8")
HALF = "安全本地集成请求参数不完整\n".encode("utf-8")


def check(name, condition, detail=""):
    if not condition:
        FAILED.append(name)
        print(f"FAIL {name} {detail}")


def main():
    if not os.path.exists(TABRIX):
        print("tabrix not built")
        sys.exit(77)
    with tempfile.TemporaryDirectory(prefix="mml-entry-") as work:
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        env.update(HOME=work, TMPDIR=work, LOCALAPPDATA=os.path.join(work, "local"),
                   APPDATA=os.path.join(work, "roaming"), ProgramData=os.path.join(work, "programdata"))
        cases = [
            # (name, arguments, exit code, stdout, stderr)
            ("version", ["--version"], 0, b"2.1.10\n", b""),
            ("input refused", ["--input", "x"], 2, REFUSAL, b""),
            ("input outranks version", ["--version", "--input", "/data"], 2, REFUSAL, b""),
            ("request alone", ["--integration-request", "r.json"], 2, b"", HALF),
            ("empty response value", ["--integration-request", "r.json", "--integration-response", ""], 2, b"", HALF),
            ("response alone, with version", ["--version", "--integration-response", "s.json"], 2, b"", HALF),
        ]
        for name, args, code, out, err in cases:
            r = subprocess.run([TABRIX, *args], env=env, cwd=work, capture_output=True, timeout=60)
            check(f"{name}: exit code", r.returncode == code, r.returncode)
            check(f"{name}: stdout", r.stdout == out, r.stdout)
            check(f"{name}: stderr", r.stderr == err, r.stderr)

        # The help is the options in Chinese on stdout, with a display or
        # without one, and no window opens.
        for name, extra in [("without a display", {}), ("with a display", {"QT_QPA_PLATFORM": "offscreen"})]:
            for flag in ("--help", "-h"):
                r = subprocess.run([TABRIX, flag], env=dict(env, **extra), cwd=work, capture_output=True, timeout=60)
                text = r.stdout.decode("utf-8", "replace")
                check(f"{flag} {name}: exit 0, nothing on stderr", r.returncode == 0 and r.stderr == b"", r)
                check(f"{flag} {name}: the options in Chinese", text.startswith("用法：tabrix")
                      and all(option in text for option in ("--screenshot", "--skin", "--version", "--help",
                                                             "--integration-request", "--integration-response")),
                      text)

        # A full pair runs the integration channel even with --version beside it.
        request = os.path.join(work, "req.json")
        response = os.path.join(work, "resp.json")
        with open(request, "w") as f:
            json.dump({"action": "nothing", "skill_version": "2.1.10"}, f)
        r = subprocess.run([TABRIX, "--version", "--integration-request", request, "--integration-response", response],
                           env=env, cwd=work, capture_output=True, timeout=60)
        check("pair: exit code 2 and no stdout", r.returncode == 2 and r.stdout == b"", r)
        answer = json.load(open(response, encoding="utf-8")) if os.path.exists(response) else {}
        check("pair: answered", answer.get("code") == "unsupported_action", answer)
        check("nothing written in the current folder", sorted(os.listdir(work)) ==
              sorted(["req.json", "resp.json"] + [n for n in ("local",) if os.path.exists(os.path.join(work, n))]),
              os.listdir(work))
    print(f"{len(FAILED)} failed")
    return 1 if FAILED else 0


if __name__ == "__main__":
    sys.exit(main())
