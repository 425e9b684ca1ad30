#!/usr/bin/env python3
"""Measures the integration channel's progress from outside, as a bridge
sees it: runs `tabrix-testcloud --integration-request` parse jobs one after
another in a sandbox of their own (HOME, TMPDIR, application data), samples
each job's progress file every 0.25 s from the moment the program starts,
and judges each job against the elapsed share of its true time:

  within   samples between 10 % and 90 % of the job within 15 points
  worst    the largest gap between the percent and the elapsed share
  back     whether the percent ever went back
  over99   samples above 99 before the completed document
  longest  the longest time one percent stood, in seconds and share

Usage (from a build tree; the cloud is a closed port on 127.0.0.1, which
refuses at once):
  tools/measure_progress.py --bin build/bin --case small-then-large \
      --format db [--small-bytes 20000] [--files 10000 --bytes 200000000]
  tools/measure_progress.py --bin build/bin --case wait --format csv
Cases:
  small-then-large  one capture of --small-bytes, then --files captures of
                    --bytes in all (the job judged is the second)
  large-then-small  the reverse
  wait              a job, then one that waits --wait seconds for another
                    run's publish in its folder (held by a job stopped at its
                    publish, then let go), then a third: the history before
                    and after the wait, and the third judged
--stop-at S (the first two cases) stops the judged job S seconds in for
--stop-for seconds (SIGSTOP, then SIGCONT); the judging leaves the stop out,
so the percent is judged against the work's share, and the history printed
after shows whether the stop was taken for work.
The local history (`local_parse_perf`) is printed after each job."""
import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SAMPLE_SECONDS = 0.25
TRACE_ALL = False


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Box:
    def __init__(self, bin_dir, keep):
        self.bin = bin_dir
        self.root = tempfile.mkdtemp(prefix="mml-measure-")
        self.keep = keep
        self.env = dict(os.environ)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
            self.env.pop(name, None)
        for name, sub in [("HOME", "home"), ("TMPDIR", "tmp"), ("LOCALAPPDATA", "local"), ("APPDATA", "roaming"),
                          ("XDG_CONFIG_HOME", "config"), ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "run")]:
            os.makedirs(os.path.join(self.root, sub), exist_ok=True)
            self.env[name] = os.path.join(self.root, sub)
        self.env["MML_TEST_CLOUD_PORT"] = str(closed_port())
        self.count = 0

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def captures(self, name, files, total_bytes, seed):
        folder = self.path("home", name)
        os.makedirs(folder, exist_ok=True)
        subprocess.run([os.path.join(self.bin, "mmltool"), "gen-captures", "--out", folder, "--files", str(files),
                        "--total-bytes", str(total_bytes), "--seed", str(seed)], check=True, capture_output=True)
        return folder

    def start(self, folder, output, fmt, progress, env=None):
        self.count += 1
        request = {"action": "parse", "skill_version": "2.1.10", "ai_model_name": "measure",
                   "input_files": [folder], "select_all_reports": True, "output_path": output,
                   "output_format": fmt, "request_id": f"measure-{self.count}"}
        if progress:
            request["progress_path"] = progress
        request_path = self.path(f"request-{self.count}.json")
        with open(request_path, "w", encoding="utf-8") as f:
            json.dump(request, f, ensure_ascii=False)
        return subprocess.Popen([os.path.join(self.bin, "tabrix-testcloud"), "--integration-request", request_path,
                                 "--integration-response", self.path(f"response-{self.count}.json")],
                                env=env or self.env, cwd=self.path("home"), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    def history(self):
        out = subprocess.run([os.path.join(self.bin, "mmltool-testcloud"), "state-get", "local_parse_perf"], env=self.env,
                             capture_output=True, text=True)
        try:
            return json.loads(out.stdout) or {}
        except ValueError:
            return {"unreadable": out.stdout[-300:] + out.stderr[-300:]}

    def estimate(self, total_bytes, fmt, files):
        out = subprocess.run([os.path.join(self.bin, "mmltool-testcloud"), "estimate", "--bytes", str(total_bytes),
                              "--formats", fmt, "--files", str(files)], env=self.env, capture_output=True, text=True)
        return out.stdout.strip() or out.stderr.strip()

    def cleanup(self):
        if not self.keep:
            shutil.rmtree(self.root, ignore_errors=True)


def read_progress(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def run_sampled(box, folder, output, fmt, stop=None):
    """Runs one job, sampling its progress file; (samples, seconds). stop:
    (at, length) stops the program with SIGSTOP `at` seconds into the job
    for `length` seconds; the samples and seconds then leave the stop out
    (its time is the program's, not its work's)."""
    progress = box.path("home", f"progress-{box.count + 1}.json")
    started = time.monotonic()
    proc = box.start(folder, output, fmt, progress)
    samples = []
    stopped_at, stopped_for = None, 0.0
    while proc.poll() is None:
        now = time.monotonic() - started
        if stop and stopped_at is None and now >= stop[0]:
            proc.send_signal(signal.SIGSTOP)
            stopped_at = now
        if stopped_at is not None and not stopped_for and now >= stopped_at + stop[1]:
            proc.send_signal(signal.SIGCONT)
            stopped_for = now - stopped_at
            print(f"  stopped at {stopped_at:.2f} s for {stopped_for:.2f} s")
        doc = read_progress(progress)
        if doc is not None and (stopped_at is None or stopped_for):
            at = now - stopped_for
            samples.append((at, float(doc.get("progress_percent", 0)), doc.get("status", "")))
        time.sleep(SAMPLE_SECONDS)
    seconds = time.monotonic() - started - stopped_for
    if proc.returncode != 0:
        print(f"job failed with {proc.returncode}", file=sys.stderr)
    return samples, seconds


def judge(samples, seconds):
    inside = [(t, p) for t, p, s in samples if 0.1 * seconds <= t <= 0.9 * seconds]
    gaps = [abs(p - 100 * t / seconds) for t, p in inside]
    within = sum(1 for g in gaps if g <= 15)
    back = any(b[1] < a[1] - 1e-9 for a, b in zip(samples, samples[1:]))
    over99 = sum(1 for t, p, s in samples if p > 99 and s != "completed")
    longest, since, last = 0.0, 0.0, None
    for t, p, _ in samples:
        if p != last:
            since, last = t, p
        longest = max(longest, t - since)
    return {"seconds": round(seconds, 2), "within": f"{within}/{len(gaps)}", "worst": round(max(gaps, default=0), 1),
            "back": back, "over99": over99, "longest": f"{longest:.2f} s ({100 * longest / seconds:.0f} %)",
            "trace": " ".join(f"{t:.1f}:{p:.0f}" + (f":{s}" if TRACE_ALL else "")
                              for t, p, s in samples[:: 1 if TRACE_ALL else max(len(samples) // 12, 1)])}


def show(label, result):
    print(f"{label}: " + ", ".join(f"{k} {v}" for k, v in result.items() if k != "trace"))
    print(f"  trace {result['trace']}")


def fixed_of(history):
    n = history.get("fixed_samples", 0) or 0
    return (history.get("fixed_seconds", 0) / n) if n else None


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin", required=True)
    ap.add_argument("--case", choices=["small-then-large", "large-then-small", "wait"], required=True)
    ap.add_argument("--format", default="db")
    ap.add_argument("--small-bytes", type=int, default=20000)
    ap.add_argument("--files", type=int, default=10000)
    ap.add_argument("--bytes", type=int, default=200_000_000)
    ap.add_argument("--wait", type=float, default=20.0)
    ap.add_argument("--keep", action="store_true")
    ap.add_argument("--trace-all", action="store_true", help="print every sample with its status")
    ap.add_argument("--stop-at", type=float, help="stop the judged job with SIGSTOP this many seconds in")
    ap.add_argument("--stop-for", type=float, default=10.0, help="for this many seconds (the judging leaves them out)")
    args = ap.parse_args()
    global TRACE_ALL
    TRACE_ALL = args.trace_all
    box = Box(os.path.abspath(args.bin), args.keep)
    try:
        out = box.path("home", "out")
        os.makedirs(out, exist_ok=True)
        small = box.captures("small", 1, args.small_bytes, 1)
        large = box.captures("large", args.files, args.bytes, 2)
        ext = args.format
        if args.case in ("small-then-large", "large-then-small"):
            first, second = (small, large) if args.case == "small-then-large" else (large, small)
            show("first", judge(*run_sampled(box, first, os.path.join(out, f"a.{ext}"), args.format)))
            print("  history", json.dumps(box.history()))
            files, size = (args.files, args.bytes) if second is large else (1, args.small_bytes)
            print("  estimate of the second:", box.estimate(size, args.format, files))
            stop = (args.stop_at, args.stop_for) if args.stop_at is not None else None
            show("second", judge(*run_sampled(box, second, os.path.join(out, f"b.{ext}"), args.format, stop)))
            print("  history", json.dumps(box.history()))
        else:
            show("first", judge(*run_sampled(box, large, os.path.join(out, f"a.{ext}"), args.format)))
            before = box.history()
            print("  history", json.dumps(before), "fixed per run", fixed_of(before))
            print("  estimate:", box.estimate(args.bytes, args.format, args.files))
            # A conversion stopped just before its publish holds the folder
            # (the channel runs one job at a time, so the other run is the
            # developer tool's); the job waits for it, then it is let go.
            env = dict(box.env)
            env["LD_PRELOAD"] = os.path.join(box.bin, "hold-at-rename.so")
            env["MML_TEST_HOLD_AT_RENAME"] = f"outputs/held.{ext}"
            captures = [os.path.join(small, n) for n in sorted(os.listdir(small))]
            held = subprocess.Popen([os.path.join(box.bin, "mmltool"), "convert", f"--out-{ext}",
                                     os.path.join(out, f"held.{ext}"), *captures], env=env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            while True:
                pid, status = os.waitpid(held.pid, os.WUNTRACED)
                if os.WIFSTOPPED(status) or pid:
                    break
            waiting = box.start(large, os.path.join(out, f"w.{ext}"), args.format, None)
            time.sleep(args.wait)
            held.send_signal(signal.SIGCONT)
            waiting.wait()
            held.wait()
            after = box.history()
            print("  after the wait: history", json.dumps(after), "fixed per run", fixed_of(after))
            print("  estimate:", box.estimate(args.bytes, args.format, args.files))
            show("next", judge(*run_sampled(box, large, os.path.join(out, f"n.{ext}"), args.format)))
    finally:
        box.cleanup()


if __name__ == "__main__":
    main()
