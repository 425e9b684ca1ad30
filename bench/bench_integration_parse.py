#!/usr/bin/env python3
"""The integration channel's parse against the tools doing the same work.

A parse request (tabrix-testcloud with no server listening, so every upload
fails fast, as offline) exports every report of a few hundred MB of
generated captures as CSV; the anchor, measured in the same run on the same
files, is "mmltool scan" followed by "mmltool convert --select" of every
title the scan found. Goal: the request takes at most 1.1 x the anchor. Both sides run several
rounds, alternating, and each keeps its best round, so that other load on
the machine weighs on neither side alone.

    bench_integration_parse.py [--bytes N] [--files N] [--rounds N] [--bin DIR] [--work DIR]

DIR defaults: the build's bin folder beside this checkout, and the temporary
folder; the run works in a folder of its own there and removes it.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time


def timed(args, env):
    start = time.monotonic()
    result = subprocess.run(args, env=env, capture_output=True)
    elapsed = time.monotonic() - start
    if result.returncode not in (0,):
        raise RuntimeError(f"{args[0]} failed ({result.returncode}): {result.stderr.decode(errors='replace')[-2000:]}")
    return elapsed, result.stdout


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--bytes", type=int, default=300 * 1000 * 1000)
    parser.add_argument("--files", type=int, default=12)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--bin", default=os.path.join(here, "..", "build", "bin"))
    parser.add_argument("--work", default=tempfile.gettempdir())
    opts = parser.parse_args()
    tabrix = os.path.join(opts.bin, "tabrix-testcloud")
    mmltool = os.path.join(opts.bin, "mmltool")
    work = tempfile.mkdtemp(prefix="bench-integration-", dir=opts.work)
    env = dict(os.environ)
    for name in ("LOCALAPPDATA", "APPDATA", "ProgramData", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR",
                 "HOME"):
        env[name] = os.path.join(work, "env", name)
        os.makedirs(env[name], exist_ok=True)
    env["TMPDIR"] = os.path.join(work, "env", "tmp")
    os.makedirs(env["TMPDIR"])
    env.pop("MML_TEST_CLOUD_PORT", None)  # the twin's default port has no listener
    try:
        captures = os.path.join(work, "captures")
        subprocess.run([mmltool, "gen-captures", "--out", captures, "--files", str(opts.files), "--total-bytes",
                        str(opts.bytes)], check=True, capture_output=True)
        files = sorted(os.path.join(captures, n) for n in os.listdir(captures))
        total = sum(os.path.getsize(f) for f in files)
        # One untimed read of every file, so both sides start from a warm cache.
        for f in files:
            with open(f, "rb") as handle:
                while handle.read(1 << 24):
                    pass

        scan_seconds = convert_seconds = parse_seconds = float("inf")
        titles = []
        for round_number in range(opts.rounds):
            seconds, scan_out = timed([mmltool, "scan", *files], env)
            scan_seconds = min(scan_seconds, seconds)
            titles = []
            for entry in json.loads(scan_out):
                titles += [t for t in entry["reports"] if t not in titles]
            tool_out = os.path.join(work, "tool")
            shutil.rmtree(tool_out, ignore_errors=True)
            seconds, _ = timed([mmltool, "convert", "--out-csv", os.path.join(tool_out, "x.csv"), "--select",
                                ",".join(titles), *files], env)
            convert_seconds = min(convert_seconds, seconds)

            ours = os.path.join(work, "ours")
            shutil.rmtree(ours, ignore_errors=True)
            request = os.path.join(work, "request.json")
            with open(request, "w", encoding="utf-8") as f:
                json.dump({"action": "parse", "skill_version": "2.1.10", "ai_model_name": "bench",
                           "request_id": f"bench-{round_number}", "input_files": [captures],
                           "select_all_reports": True, "output_format": "csv", "output_path": ours,
                           "progress_path": os.path.join(work, "progress.json")}, f)
            response = os.path.join(work, "response.json")
            seconds, _ = timed([tabrix, "--integration-request", request, "--integration-response", response], env)
            parse_seconds = min(parse_seconds, seconds)
            with open(response, encoding="utf-8") as f:
                code = json.load(f)["code"]
            if code != "parse_completed":
                raise RuntimeError(f"parse answered {code}")
        anchor = scan_seconds + convert_seconds

        ratio = parse_seconds / anchor
        mb = total / 1e6
        print(f"input: {mb:.0f} MB in {len(files)} files, {len(titles)} reports")
        print(f"best of {opts.rounds} rounds each")
        print(f"anchor: mmltool scan {scan_seconds:.2f} s + convert --select {convert_seconds:.2f} s = {anchor:.2f} s")
        print(f"parse request: {parse_seconds:.2f} s ({mb / parse_seconds:.0f} MB/s)")
        print(f"ratio: {ratio:.3f} x the anchor (goal: at most 1.100) -> {'met' if ratio <= 1.1 else 'MISSED'}")
        return 0 if ratio <= 1.1 else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
