"""A parse job writes only its own files, and publishing is all or nothing:
paths of a request that name one another, an input or the program's own
files, links at the output's and the documents' names, generated names already taken, one
capture reached through a hard link, a failure between publishing and the
manifest, and what a dead job left. Each case runs the real program in a
sandbox of its own."""
import json
import os
import resource
import shutil
import signal
import sys
import time

from bridge_support import DEAD_PID, EXAMPLES, base_request, check, input_folder, run_case_table
from bridge_support import parse_all as parse
from bridge_support import read_bytes as read

def inputs(box, notes=True):
    """The input folder: two captures, and notes that hold no report."""
    folder = input_folder(box)
    if notes:
        write(os.path.join(folder, "notes.txt"), b"my notes, no report here\n")
    return folder


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def snapshot(*paths):
    return {p: read(p) for p in paths}


def unchanged(before, appended=()):
    """Every file as before; those in appended may only have grown (the
    error log takes an entry per refusal)."""
    return all(os.path.isfile(p) and not os.path.islink(p)
               and (read(p).startswith(data) if p in appended else read(p) == data) for p, data in before.items())


def exit_code(box, request, response):
    """Runs one call whose response path is some other file; the exit code."""
    proc, _ = box.start(request, response=response)
    proc.communicate(timeout=300)
    return proc.returncode


def refused(rc, answer, text=""):
    answer = answer or {}
    return rc == 2 and answer.get("code") == "integration_execution_error" and text in answer.get("message", "")


def out_folder(box):
    out = box.path("home", "out")
    os.makedirs(out, exist_ok=True)
    return out


def paths_naming_job_files(box):
    """Progress and response paths onto the workspace, an input, an output,
    the manifest or the program's own files: refused before anything is
    written."""
    folder = inputs(box)
    out = out_folder(box)
    earlier = os.path.join(out, "r.xlsx")
    manifest = os.path.join(out, "Tabrix任务_j1.json")
    write(earlier, b"earlier workbook")
    write(manifest, b"{}")
    write(box.error_log, b"[old] entry\n")
    capture = os.path.join(folder, "site_a.txt")
    kept = snapshot(earlier, manifest, box.error_log, capture, os.path.join(folder, "notes.txt"))
    staged = os.path.join(out, ".mml_skill_jobs", "j1", "r.xlsx")
    ahead = box.path("home", "ahead")
    os.symlink(os.path.dirname(staged), ahead)  # leads to the workspace, made only by the job
    for name, progress in [("staged output in the workspace", staged),
                           ("the workspace through a link made ahead", os.path.join(ahead, "r.xlsx")),
                           ("an input that holds no report", os.path.join(folder, "notes.txt")),
                           ("the manifest", manifest),
                           ("the error log", box.error_log),
                           ("the lock", box.lock_file)]:
        rc, answer = box.call(parse(folder, earlier, output_format="xlsx", request_id="j1", progress_path=progress))
        check(f"progress on {name}: refused", refused(rc, answer, "进度文件路径不能指向输入文件或输出文件。"), answer)
        check(f"progress on {name}: every file kept", unchanged(kept, [box.error_log])
              and not os.path.exists(staged))
    for name, response in [("an input capture", capture), ("the job's output", earlier),
                           ("the manifest", manifest), ("the error log", box.error_log),
                           ("the output's workspace", staged)]:
        rc = exit_code(box, parse(folder, earlier, output_format="xlsx", request_id="j1"), response)
        check(f"response on {name}: exit 2, nothing written", rc == 2 and unchanged(kept, [box.error_log])
              and not os.path.exists(staged), rc)
    for name, request in [("preflight", base_request("preflight", input_files=[folder])),
                          ("a refused parse", parse(folder, earlier, output_format="pdf"))]:
        rc = exit_code(box, request, capture)
        check(f"{name} answering onto an input: exit 2, capture kept", rc == 2 and unchanged(kept, [box.error_log]),
              rc)
    rc = exit_code(box, parse(folder, earlier, output_format="xlsx", split_mode="full"), earlier)
    check("a refused parse answering onto its output: exit 2, output kept", rc == 2 and unchanged(kept, [box.error_log]),
          rc)
    check("nothing left in the output folder", sorted(os.listdir(out)) == ["Tabrix任务_j1.json", "r.xlsx"],
          os.listdir(out))


def output_links(box):
    """A link at the output's name: onto an input (even one without reports)
    it is refused as replacing an input; onto a file elsewhere it is refused
    as no regular file (only files are replaced), the link and what it leads
    to kept."""
    folder = inputs(box)
    out = out_folder(box)
    notes = os.path.join(folder, "notes.txt")
    kept = snapshot(notes)
    link = os.path.join(out, "r.xlsx")
    os.symlink(notes, link)
    rc, answer = box.call(parse(folder, link, output_format="xlsx"))
    check("output linked to notes in the input folder: refused",
          refused(rc, answer, "输出文件会覆盖输入文件"), answer)
    check("output linked to notes: notes kept", unchanged(kept) and os.path.islink(link))
    os.remove(link)
    listed = os.path.join(folder, "listed.md")  # listed by itself, though never read
    write(listed, b"# listed\n")
    kept = snapshot(notes, listed)
    rc, answer = box.call(base_request("parse", input_files=[folder, listed], select_all_reports=True,
                                       output_path=link, output_format="xlsx", progress_path=listed))
    check("progress on a listed file that is no capture: refused",
          refused(rc, answer, "进度文件路径不能指向输入文件或输出文件。") and unchanged(kept), answer)

    elsewhere = box.path("home", "elsewhere")
    theirs = os.path.join(elsewhere, "theirs.xlsx")
    write(theirs, b"someone else's workbook")
    os.symlink(theirs, link)
    rc, answer = box.call(parse(folder, link, output_format="xlsx", request_id="via-link"))
    answer = answer or {}
    check("output linked outside: refused", refused(rc, answer, "此处需要普通文件，却是链接或特殊文件：%s" % link), answer)
    check("output linked outside: the link and its file kept", os.path.islink(link)
          and read(theirs) == b"someone else's workbook")
    check("output linked outside: nothing written beside either", os.listdir(elsewhere) == ["theirs.xlsx"]
          and "Tabrix任务_via-link.json" not in os.listdir(out), (os.listdir(out), os.listdir(elsewhere)))


def document_links(box):
    """A progress, response or manifest path that is a link to a file of
    the user's: the document replaces the link itself, never what it leads
    to."""
    folder = inputs(box, notes=False)
    out = out_folder(box)
    mine = box.path("home", "mine")
    links = {}
    for name, link in [("progress", box.path("home", "progress.json")), ("response", box.path("home", "answer.json")),
                       ("manifest", os.path.join(out, "Tabrix任务_linked.json"))]:
        target = os.path.join(mine, name + ".txt")
        write(target, f"my {name} notes".encode())
        os.symlink(target, link)
        links[name] = (link, target)
    kept = snapshot(*[target for _link, target in links.values()])
    proc, _ = box.start(parse(folder, out, request_id="linked", progress_path=links["progress"][0]),
                        response=links["response"][0])
    proc.communicate(timeout=300)
    check("documents at links: completed", proc.returncode == 0, proc.returncode)
    check("documents at links: every file the links led to kept", unchanged(kept))
    for name, (link, _target) in links.items():
        check(f"{name} at a link: the link itself replaced by the document", not os.path.islink(link)
              and isinstance(json.loads(read(link)), dict), os.path.islink(link))


def program_files(box):
    """Progress and response paths that name the program's own files (the
    key store and the local state under each application-data folder, the
    settings, the data-protection secret, the key store's lock, a name not
    yet taken in the program's folder): refused, each file kept. The answer
    to a request that cannot even be read is refused the same way."""
    folder = inputs(box, notes=False)
    out = out_folder(box)
    rc, answer = box.call(parse(folder, out))  # the program makes its files
    check("program files made by a first parse", rc == 0, answer)
    settings = box.path("roaming", "Corvanta", "Tabrix.ini")
    write(settings, b"[ui]\nskin=deepblue\n")
    states = [box.path("roaming", "Tabrix", "local_state.bin"), box.path("programdata", "Tabrix", "local_state.bin")]
    own = [box.path("local", "Tabrix", "local_keys.bin"), settings,
           box.path("config", "tabrix", "data_protection", "master.key"), box.path("run", "Tabrix.local_keys.lock")]
    kept = snapshot(*own)
    fresh = box.path("local", "Tabrix", "new.json")
    rc = exit_code(box, b"not a request", own[0])
    check("answer to an unreadable request on the key store: exit 2, the key store kept", rc == 2
          and unchanged(kept), rc)
    for path in own + states + [fresh]:
        name = os.path.relpath(path, box.root)
        rc, answer = box.call(parse(folder, out, progress_path=path))
        check(f"progress on {name}: refused", refused(rc, answer, "进度文件路径不能指向输入文件或输出文件。"), answer)
        rc = exit_code(box, base_request("preflight", input_files=[folder]), path)
        check(f"response on {name}: exit 2", rc == 2, rc)
    check("the program's files kept", unchanged(kept) and not os.path.exists(fresh))
    # The program itself rewrites its local state on every call.
    check("the local state still the program's own", all(read(p).startswith(b"MMLST2") for p in states))


def generated_names_taken(box):
    """Every generated name the job could choose already exists: the output
    takes the next free numbered name and replaces none."""
    folder = inputs(box, notes=False)
    out = out_folder(box)
    now = time.time()
    taken = {}
    for second in range(-2, 60):
        name = "导出" + time.strftime("%Y%m%d%H%M%S", time.localtime(now + second)) + ".xlsx"
        taken[os.path.join(out, name)] = name.encode()
        write(os.path.join(out, name), name.encode())
    rc, answer = box.call(parse(folder, out, output_format="xlsx"))
    answer = answer or {}
    outputs = answer.get("generated_outputs", [])
    check("generated name taken: completed", rc == 0 and answer.get("code") == "parse_completed", answer)
    check("generated name taken: no earlier file replaced", unchanged(taken))
    check("generated name taken: the next numbered name", len(outputs) == 1 and outputs[0].endswith("_2.xlsx")
          and read(outputs[0])[:2] == b"PK", outputs)


def hard_linked_input(box):
    folder = inputs(box, notes=False)
    other = box.path("home", "other")
    os.makedirs(other)
    os.link(os.path.join(folder, "site_a.txt"), os.path.join(other, "copy.txt"))
    rc, answer = box.call(base_request("preflight", input_files=[folder, os.path.join(other, "copy.txt")]))
    check("a capture and its hard link: one input", rc == 0 and (answer or {}).get("input_file_count") == 2,
          answer)


def failure_before_manifest(box):
    """A file-size limit that the small CSV files pass and the manifest does
    not: every earlier file is back, the progress file says failed and the
    answer names the manifest and the reason."""
    folder = box.path("home", "in")
    os.makedirs(folder)
    shutil.copy(os.path.join(EXAMPLES, "site_a.txt"), folder)
    out = out_folder(box)
    earlier = os.path.join(out, "小区信息.csv")
    write(earlier, b"earlier,csv\n")
    progress = box.path("home", "progress.json")

    def limited():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (700, 700))

    rc, answer = box.call(parse(folder, out, request_id="full", progress_path=progress), preexec_fn=limited)
    check("full disk before the manifest: refused, naming the manifest and the reason",
          refused(rc, answer, "文件操作失败（系统原因：File too large）：")
          and (answer or {}).get("message", "").endswith("/Tabrix任务_full.json"), answer)
    check("full disk before the manifest: the earlier output is back",
          os.path.isfile(earlier) and read(earlier) == b"earlier,csv\n" and sorted(os.listdir(out)) == ["小区信息.csv"],
          os.listdir(out))
    check("full disk before the manifest: progress says failed",
          json.loads(read(progress)).get("status") == "failed", read(progress)[:300])

    # A folder where the manifest goes is found before anything is parked.
    os.makedirs(os.path.join(out, "Tabrix任务_dir.json"))
    rc, answer = box.call(parse(folder, out, request_id="dir"))
    check("manifest path a folder: refused, naming it", refused(rc, answer, "此处需要文件，却是一个文件夹：")
          and answer["message"].endswith("Tabrix任务_dir.json"),
          answer)
    check("manifest path a folder: the earlier output kept", read(earlier) == b"earlier,csv\n")


def dead_job_backups(box):
    """What the next job's sweep puts back: parked regular files of a dead
    job, and of a job that died before writing its owner file (at once,
    whatever its age: nothing holds its folder); never a link planted in a
    backup folder."""
    folder = inputs(box, notes=False)
    out = out_folder(box)
    jobs = os.path.join(out, ".mml_skill_jobs")
    secret = box.path("home", "secret.txt")
    write(secret, b"secret")
    write(os.path.join(jobs, "dead", ".mml_parse_owner.json"),
          json.dumps({"schema_version": 1, "pid": DEAD_PID, "owner_token": f"{DEAD_PID}-1"}).encode())
    os.makedirs(os.path.join(jobs, "dead", ".backup"))
    os.symlink(secret, os.path.join(jobs, "dead", ".backup", "planted.xlsx"))
    write(os.path.join(jobs, "ownerless", ".backup", "old.xlsx"), b"earlier old")
    write(os.path.join(jobs, "young", ".backup", "young.xlsx"), b"earlier young")
    hour_ago = time.time() - 3600
    os.utime(os.path.join(jobs, "ownerless"), (hour_ago, hour_ago))
    rc, answer = box.call(parse(folder, os.path.join(out, "new.xlsx"), output_format="xlsx", request_id="next"))
    check("after dead jobs: the next job completes", rc == 0 and (answer or {}).get("code") == "parse_completed",
          answer)
    check("a link parked by a dead job is not put back", not os.path.lexists(os.path.join(out, "planted.xlsx")),
          os.listdir(out))
    check("an owner-less old workspace: swept, its parked file back",
          os.path.isfile(os.path.join(out, "old.xlsx")) and not os.path.exists(os.path.join(jobs, "ownerless")))
    check("an owner-less young workspace: swept, its parked file back",
          os.path.isfile(os.path.join(out, "young.xlsx")) and not os.path.exists(os.path.join(jobs, "young")))


CASES = [
    paths_naming_job_files,
    output_links,
    document_links,
    program_files,
    generated_names_taken,
    hard_linked_input,
    failure_before_manifest,
    dead_job_backups,
]


if __name__ == "__main__":
    sys.exit(run_case_table(CASES, "mml-bridge-rules-"))
