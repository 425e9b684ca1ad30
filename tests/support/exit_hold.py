"""Holding a program under test as it exits (hold_at_exit.c, preloaded), so a
check can send it a signal once its work and its answer are done and see
whether that changes how it ends."""
import os
import signal
import time

HOLD_LIBRARY = os.path.join(os.environ.get("MML_BIN_DIR", ""), "hold-at-exit.so")


def held_at_exit(env):
    """A copy of env under which a program stops itself as it exits."""
    if not os.path.exists(HOLD_LIBRARY):
        raise RuntimeError(f"{HOLD_LIBRARY} not built")
    env = dict(env)
    env["LD_PRELOAD"] = f"{HOLD_LIBRARY} {env['LD_PRELOAD']}" if env.get("LD_PRELOAD") else HOLD_LIBRARY
    env["MML_TEST_HOLD_AT_EXIT"] = "1"
    # AddressSanitizer wants its runtime first among the libraries, and the
    # preloaded one comes before it.
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
    return env


def signal_at_exit(proc, signum, seconds):
    """Waits until proc, started held_at_exit, holds at its exit, sends it
    signum and lets it end. Its exit code (negative when a signal ended it);
    None when it did not reach its exit held within seconds (it is then
    killed) or ended without holding."""
    deadline = time.time() + seconds
    while True:
        pid, status = os.waitpid(proc.pid, os.WNOHANG | os.WUNTRACED)
        if pid and os.WIFSTOPPED(status):
            break
        if pid:
            proc.returncode = os.waitstatus_to_exitcode(status)
            proc.communicate()
            return None
        if time.time() > deadline:
            proc.kill()
            proc.communicate()
            return None
        time.sleep(0.005)
    proc.send_signal(signum)
    os.kill(proc.pid, signal.SIGCONT)
    proc.communicate(timeout=seconds)
    return proc.returncode
