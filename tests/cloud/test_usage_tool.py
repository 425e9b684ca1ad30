"""The usage-queue commands of mmltool-testcloud against the HTTPS test server."""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile

from cloud_tool_support import SERVER, check, finish, start_server
from cloud_tool_support import TEST_TOOL as TOOL
from cloud_tool_support import logged_requests as logged


def event_files(folder):
    found = []
    for base, _, files in os.walk(folder):
        found += [os.path.join(base, n) for n in files]
    return found


def main():
    if not (os.path.exists(TOOL) and os.path.exists(SERVER)):
        print("mmltool-testcloud or fake-cloud-server not built")
        sys.exit(77)
    workdir = tempfile.mkdtemp(prefix="mml-usage-tool-")
    proc, port, log = start_server(workdir)
    env = dict(os.environ)
    for name, sub in [("LOCALAPPDATA", "local"), ("APPDATA", "roaming"), ("ProgramData", "programdata"),
                      ("XDG_CONFIG_HOME", "config"), ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "run")]:
        env[name] = os.path.join(workdir, sub)
    env["MML_TEST_CLOUD_PORT"] = str(port)
    queue = os.path.join(workdir, "local", "Tabrix", "usage_queue_v2")

    def tool(*args):
        r = subprocess.run([TOOL, *args], capture_output=True, env=env)
        if r.returncode != 0:
            raise RuntimeError(f"{args}: exit {r.returncode}: {r.stderr.decode(errors='replace')}")
        return json.loads(r.stdout)

    try:
        event = json.dumps({"event_id": " py-1 ", "event_type": "export_action"})
        first = tool("enqueue", event)
        tool("enqueue", event)
        check("enqueue returns the completed event",
              first["event_id"] == " py-1 " and first["queued_at_utc"].endswith("+00:00"), first)
        files = event_files(queue)
        check("one file for one id", len(files) == 1 and files[0].endswith(".evt"), files)
        check("queue-count", tool("queue-count") == {"pending": 1})

        for i in range(4):
            tool("enqueue", json.dumps({"event_id": f"py-b{i}", "event_type": "client_log"}))
        result = tool("upload", "--batch", "3")
        check("upload sends a batch of three", result["uploaded"] == 3 and result["pending"] == 2, result)
        result = tool("upload")
        check("upload sends the rest", result["uploaded"] == 2 and result["pending"] == 0, result)
        check("no event file is left", event_files(queue) == [], event_files(queue))
        sent = [e["event"]["event_id"] for r in logged(log) if r.get("path") == "/api/usage/report"
                for e in r.get("opened", [])]
        check("every event reached the server once",
              sorted(sent) == sorted([" py-1 "] + [f"py-b{i}" for i in range(4)]), sent)
        check("an empty queue uploads nothing", tool("upload") == {"pending": 0, "uploaded": 0})

        portable = tool("portable", "  session-9 ")
        check("portable names the session folder",
              portable["portable"] is True and portable["pending"] == 0
              and os.path.dirname(portable["queue_root"]).endswith("/Tabrix/sfxq")
              and len(os.path.basename(portable["queue_root"])) == 24,
              portable)

        tool("enqueue", json.dumps({"event_id": "py-c"}))
        check("clear-usage", tool("clear-usage") == {"cleared": True})
        check("the queue folder is gone", not os.path.exists(queue))

        r = subprocess.run([TOOL, "upload", "--batch"], capture_output=True, env=env)
        check("a bad argument is an error", r.returncode == 1 and b"usage" in r.stderr, r)
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
        shutil.rmtree(workdir, ignore_errors=True)

    sys.exit(finish())


if __name__ == "__main__":
    main()
