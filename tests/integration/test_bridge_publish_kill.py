"""A parse job killed (SIGKILL) at the moment its new database is about to
take the name of an earlier one with a hot journal, which it has already
moved aside: the next parse request into the folder puts the earlier
database back whole with its journal and leaves no workspace behind."""
import os
import signal
import sys

from bridge_support import SOURCE, check, input_folder, leftovers, parse_all, run_case_table

sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
from earlier_databases import database_reads_old, earlier_database  # noqa: E402
from exit_hold import held_at_rename, wait_until_held  # noqa: E402


def killed_as_the_database_takes_its_name(box):
    folder = input_folder(box)
    out = box.path("home", "out")
    os.makedirs(out)
    database = os.path.join(out, "o.db")
    earlier_database(database, "DELETE")
    check("the earlier database has a hot journal", os.path.exists(database + "-journal"))

    # The job's own conversion stages inside the workspace first; the rename
    # from the workspace itself is the one that publishes.
    proc, _response = box.start(parse_all(folder, database, output_format="db", request_id="kill-1"),
                                env=held_at_rename(box.env, "kill-1/o.db"))
    held = wait_until_held(proc, 120)
    check("killed as the database takes its name", held)
    if held:
        proc.send_signal(signal.SIGKILL)
        proc.communicate(timeout=60)

    rc, answer = box.call(parse_all(folder, os.path.join(out, "next.xlsx"), output_format="xlsx",
                                    request_id="next-1"))
    check("the next job completes", rc == 0, answer)
    ok, content = database_reads_old(database)
    check("the earlier database reads whole", ok, content)
    check("no workspace or parse folder is left", leftovers(out) == [], os.listdir(out))


if __name__ == "__main__":
    sys.exit(run_case_table([killed_as_the_database_takes_its_name], "mml-bridge-publish-kill-"))
