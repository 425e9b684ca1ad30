"""Earlier databases as a crash of another program leaves them beside an
output: with a hot journal, or with rows only in a write-ahead log; and
whether a reader finds such a database whole, with its earlier rows."""
import sqlite3
import subprocess
import sys

OLD_ROWS = 4000


def earlier_database(path, journal_mode):
    """A database of OLD_ROWS committed rows, left as a crash of another
    program leaves it: with a hot journal (an update spilled into the file),
    or with its rows in a write-ahead log never checkpointed."""
    script = f"""
import os, sqlite3, sys
con = sqlite3.connect(sys.argv[1], isolation_level=None)
con.execute("PRAGMA journal_mode={journal_mode}")
con.execute("PRAGMA wal_autocheckpoint=0")
con.execute("CREATE TABLE t(v TEXT)")
con.executemany("INSERT INTO t VALUES (?)", [("old row %05d" % i,) for i in range({OLD_ROWS})])
if "{journal_mode}" == "DELETE":
    con.execute("PRAGMA cache_size=1")
    con.execute("BEGIN")
    con.execute("UPDATE t SET v = replace(v, 'old', 'NEW')")
os._exit(0)
"""
    subprocess.run([sys.executable, "-c", script, path], check=True)


def database_reads_old(path):
    try:
        con = sqlite3.connect(path)
        answer = (con.execute("PRAGMA integrity_check").fetchone()[0],
                  con.execute("SELECT count(*), min(v), max(v) FROM t").fetchone())
        con.close()
    except sqlite3.Error as e:
        return False, str(e)
    return answer == ("ok", (OLD_ROWS, "old row 00000", "old row %05d" % (OLD_ROWS - 1))), answer
