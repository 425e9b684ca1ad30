"""Holding a program under test as it exits (hold_at_exit.c, preloaded), so a
check can send it a signal once its work and its answer are done and see
whether that changes how it ends; or at a chosen rename (hold_at_rename.c),
so a check can kill it at that step of its work; or with the first flush of
each large file failing (flush_fails_once.c)."""
import os
import signal
import time

HOLD_LIBRARY = os.path.join(os.environ.get("MML_BIN_DIR", ""), "hold-at-exit.so")
RENAME_HOLD_LIBRARY = os.path.join(os.environ.get("MML_BIN_DIR", ""), "hold-at-rename.so")
FLUSH_FAILURE_LIBRARY = os.path.join(os.environ.get("MML_BIN_DIR", ""), "flush-fails-once.so")


def _preloaded(env, library, variable, value):
    if not os.path.exists(library):
        raise RuntimeError(f"{library} not built")
    env = dict(env)
    env["LD_PRELOAD"] = f"{library} {env['LD_PRELOAD']}" if env.get("LD_PRELOAD") else library
    env[variable] = value
    # AddressSanitizer wants its runtime first among the libraries, and the
    # preloaded one comes before it.
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
    return env


def held_at_exit(env):
    """A copy of env under which a program stops itself as it exits."""
    return _preloaded(env, HOLD_LIBRARY, "MML_TEST_HOLD_AT_EXIT", "1")


def held_at_rename(env, text):
    """A copy of env under which a program stops itself just before the first
    rename whose source path holds text."""
    return _preloaded(env, RENAME_HOLD_LIBRARY, "MML_TEST_HOLD_AT_RENAME", text)


def flush_fails_once(env, error, from_bytes):
    """A copy of env under which the first flush of each regular file of at
    least from_bytes fails with error (a number) and later ones pass."""
    env = _preloaded(env, FLUSH_FAILURE_LIBRARY, "MML_TEST_FLUSH_FAILS_ONCE", str(error))
    env["MML_TEST_FLUSH_FAILS_FROM"] = str(from_bytes)
    return env


def wait_until_held(proc, seconds):
    """Whether proc stopped itself within seconds; when it ended instead, its
    exit code is set and its output read. Killed when it did neither."""
    deadline = time.time() + seconds
    while True:
        pid, status = os.waitpid(proc.pid, os.WNOHANG | os.WUNTRACED)
        if pid and os.WIFSTOPPED(status):
            return True
        if pid:
            proc.returncode = os.waitstatus_to_exitcode(status)
            proc.communicate()
            return False
        if time.time() > deadline:
            proc.kill()
            proc.communicate()
            return False
        time.sleep(0.005)


def signal_at_exit(proc, signum, seconds):
    """Waits until proc, started held_at_exit, holds at its exit, sends it
    signum and lets it end. Its exit code (negative when a signal ended it);
    None when it did not reach its exit held within seconds (it is then
    killed) or ended without holding."""
    if not wait_until_held(proc, seconds):
        return None
    proc.send_signal(signum)
    os.kill(proc.pid, signal.SIGCONT)
    proc.communicate(timeout=seconds)
    return proc.returncode
