#!/usr/bin/env python3
"""Black-box checks of the cloud client's local state through mmltool:
sealed copies on disk, damaged and missing stores, several processes making
the first key at once, the snooze limits, the estimate, and a metadata sync
against the HTTPS test server."""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile

from cloud_tool_support import SERVER, TOOL, check, finish, logged_requests, start_server
from cloud_tool_support import TEST_TOOL as TWIN


class Sandbox:
    """Application-data, lock and secret folders of one isolated user."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="mml-state-")
        self.env = dict(os.environ)
        for var, sub in (("ProgramData", "programdata"), ("LOCALAPPDATA", "local"), ("APPDATA", "roaming"),
                         ("XDG_RUNTIME_DIR", "run"), ("XDG_CONFIG_HOME", "config"), ("XDG_CACHE_HOME", "cache"),
                         ("HOME", "home")):
            self.env[var] = os.path.join(self.root, sub)

    def files(self, name):
        return [os.path.join(self.root, sub, "Tabrix", name) for sub in ("programdata", "local", "roaming")]

    def run(self, *args, tool=TOOL, extra_env=None):
        env = dict(self.env)
        env.update(extra_env or {})
        out = subprocess.run([tool, *args], env=env, capture_output=True, timeout=60)
        if out.returncode != 0:
            raise RuntimeError(f"{args}: exit {out.returncode}: {out.stderr.decode(errors='replace')}")
        return json.loads(out.stdout)

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


def sealed_copies_and_damage():
    box = Sandbox()
    try:
        box.run("state-set", 'probe="plain-marker-value"')
        check("value reads back", box.run("state-get", "probe") == "plain-marker-value")
        for path in box.files("local_state.bin") + box.files("local_keys.bin"):
            data = open(path, "rb").read()
            check(f"{path} hides the value", b"plain-marker-value" not in data)
            check(f"{path} hides key_b64", b"key_b64" not in data)
        for path in box.files("local_state.bin"):
            check(f"{path} is sealed", open(path, "rb").read().startswith(b"MMLST2"))

        # A flipped byte in the copy that would win still leaves the others.
        roaming = box.files("local_state.bin")[2]
        data = bytearray(open(roaming, "rb").read())
        data[40] ^= 0xFF
        open(roaming, "wb").write(bytes(data))
        check("damaged copy skipped", box.run("state-get", "probe") == "plain-marker-value")

        for path in box.files("local_keys.bin"):
            os.remove(path)
        check("no key store, no state", box.run("state-get") == {})
    finally:
        box.close()


def processes_agree_on_the_first_key():
    for round_no in range(3):
        box = Sandbox()
        try:
            procs = [subprocess.Popen([TOOL, "active-key-id"], env=box.env, stdout=subprocess.PIPE)
                     for _ in range(4)]
            ids = {json.loads(p.communicate(timeout=60)[0])["key_id"] for p in procs}
            check(f"round {round_no}: one key id", len(ids) == 1, str(ids))
            check(f"round {round_no}: stored id", box.run("active-key-id")["key_id"] in ids)
        finally:
            box.close()


def snooze_and_estimate():
    box = Sandbox()
    try:
        box.run("state-set", 'software_update={"version":"2.1.11","force_update":false}')
        for days, expected in (("400", 365), ("0", 1), ("3.9", 3), ('"x"', 1)):
            check(f"snooze {days}", box.run("snooze", days)["days"] == expected)
        status = box.run("update-status", "2.1.10", "ABC")
        check("snoozed status", status["prompt_snoozed"] is True and status["popup_required"] is False, str(status))
        check("digest lower-cased", status["current_sha256"] == "abc")

        box.run("state-set", 'parse_perf={"preferred":{"avg_seconds_per_gb_parse":30,"avg_seconds_per_gb_write":10}}')
        est = box.run("estimate", "--bytes", str(2 * 1024 ** 3), "--formats", "xlsx")
        # The source names no format: xlsx costs its measured share of the
        # formats' mean at the source's writing rate.
        write = 2 * 10 * 22 / ((2.1 + 22 + 31) / 3)
        total = 60 + write + 1.5
        check("estimate seconds", abs(est["parse_seconds"] - 60) < 1e-9 and est["fixed_seconds"] == 1.5
              and abs(est["write_seconds"] - write) < 1e-9, str(est))
        check("estimate percentages", abs(est["parse_end_percent"] - 6000 / total) < 1e-9
              and abs(est["write_end_percent"] - (60 + write) * 100 / total) < 1e-9, str(est))
        perf = box.run("record-perf", '{"parse_seconds":2,"write_seconds":1,"bytes":100,"fixed_seconds":0.5,'
                                      '"write_seconds_by_format":{"CSV":1}}')
        check("recorded", perf["bytes"] == 100 and perf["write_by_format"]["csv"]["samples"] == 1, str(perf))
    finally:
        box.close()


def metadata_sync_end_to_end():
    box = Sandbox()
    server, port, log = start_server(box.root)
    port = str(port)
    try:
        reply = box.run("meta-sync", "10", tool=TWIN, extra_env={"MML_TEST_CLOUD_PORT": port})
        check("secure reply used", reply.get("secure") is True, str(reply))
        requests = logged_requests(log)
        paths = [r.get("path") for r in requests]
        check("GET then secure POST", paths == ["/api/meta", "/api/meta/secure"], str(paths))
        stored = box.run("state-get", tool=TWIN, extra_env={"MML_TEST_CLOUD_PORT": port})
        check("key stored", stored.get("public_key_pem", "").startswith("-----BEGIN"))
        check("origin stored", stored.get("server_base_url") == f"https://127.0.0.1:{port}", str(stored.get("server_base_url")))
    finally:
        server.send_signal(signal.SIGTERM)
        server.wait(timeout=30)
        box.close()


def main():
    for exe in (TOOL, TWIN, SERVER):
        if not os.access(exe, os.X_OK):
            print(f"skipped: {exe} not built")
            return 77
    sealed_copies_and_damage()
    processes_agree_on_the_first_key()
    snooze_and_estimate()
    metadata_sync_end_to_end()
    return finish()


if __name__ == "__main__":
    sys.exit(main())
