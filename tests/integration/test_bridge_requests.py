"""Requests and answers of the integration channel, driven as a bridge does:
the entry's checks, the version gate, refusals in their order, preflight and
scan, against the HTTPS test server (tabrix-testcloud) and offline (tabrix)."""
import json
import os
import re
import shutil
import sys

from bridge_support import EXAMPLES, TABRIX, Sandbox, base_request, check, run_with_server, server_events

SITE_A = os.path.join(EXAMPLES, "site_a.txt")
SITE_B = os.path.join(EXAMPLES, "site_b.txt")


def check_answer(name, got, code, exit_code, ok=False, **members):
    rc, answer = got
    check(f"{name}: exit {exit_code}", rc == exit_code, rc)
    if answer is None:
        check(f"{name}: a response", False)
        return {}
    check(f"{name}: code {code}", answer.get("code") == code and answer.get("ok") is ok, answer)
    check(f"{name}: envelope", answer.get("protocol_version") == "1.7" and answer.get("app_name") == "Tabrix"
          and answer.get("app_version") == "2.1.10", answer)
    for key, value in members.items():
        check(f"{name}: {key}", answer.get(key) == value, (key, answer.get(key)))
    return answer


def error_log_entries(box):
    if not os.path.exists(box.error_log):
        return []
    text = open(box.error_log, encoding="utf-8").read()
    return [e for e in text.split("\n\n") if e]


def entry_checks(box):
    # Size gate: exactly 2 MiB is read, one byte more is refused unparsed.
    body = json.dumps({"action": "nothing", "skill_version": "2.1.10"}).encode()
    exact = body + b" " * (2097152 - len(body))
    check_answer("2 MiB request", box.call(exact), "unsupported_action", 2)
    too_large = {"message": "本地集成请求超过安全上限。"}
    check_answer("2 MiB + 1", box.call(exact + b" "), "integration_request_too_large", 2, **too_large)
    for name, path in [("missing path", box.path("no-such.json")), ("folder", box.path("home")),
                       ("/dev/zero", "/dev/zero")]:
        check_answer(name, box.call(path), "integration_request_too_large", 2, **too_large)

    # Unparsable documents: an error id that heads an error log entry.
    for name, raw, detail in [("bad JSON", b"{\"a\":", "mml::JsonError: "),
                              ("byte-order mark", b"\xef\xbb\xbf{}", "mml::JsonError: "),
                              ("empty file", b"", "mml::JsonError: "),
                              ("array", b"[1, 2]", "std::invalid_argument: 本地集成请求必须是 JSON 对象。")]:
        answer = check_answer(name, box.call(raw), "integration_execution_error", 2,
                              message="本地调用执行失败，详细信息已写入本机安全日志。")
        error_id = answer.get("error_id", "")
        check(f"{name}: error id", re.fullmatch(r"[0-9a-f]{32}", error_id) is not None, error_id)
        entries = [e for e in error_log_entries(box) if e.split("\n")[0].endswith("] " + error_id)]
        check(f"{name}: logged under its id", len(entries) == 1 and entries[0].split("\n")[1].startswith(detail),
              entries)
        check(f"{name}: no details in the answer", "JsonError" not in json.dumps(answer, ensure_ascii=False))
    check("log in the application data, not the current folder",
          not os.path.exists(box.path("home", "Tabrix")))

    # A failure that names a value of megabytes (an output name of 1.9 MB)
    # logs the value's start and its length, however often it is retried.
    huge = box.path("home", "o" * 1900000 + ".xlsx")
    before = os.path.getsize(box.error_log)
    for attempt in range(3):
        answer = check_answer(f"output name of 1.9 MB, attempt {attempt + 1}",
                              box.call(base_request("parse", input_files=[SITE_A], select_all_reports=True,
                                                    output_path=huge, output_format="xlsx")),
                              "integration_execution_error", 2)
    grown = os.path.getsize(box.error_log) - before
    last = error_log_entries(box)[-1]
    check("output name of 1.9 MB: each entry about 1 KB", grown < 3 * 4096
          and last.split("\n")[0].endswith("] " + answer.get("error_id", "-"))
          and int((re.search(r"o…\[(\d+) bytes\]: File name too long$", last) or [0, "0"])[1]) > 1900000,
          (grown, last[-200:]))

    # A response that cannot be written never reports success.
    rc, _ = box.call(base_request("preflight", input_files=[SITE_A]), response=box.path("home"))
    check("unwritten response exits 2", rc == 2, rc)
    # Nor does one spelled as a folder, which is not made for it either.
    for folder, response in [("answer", box.path("home", "answer") + "/"),
                             ("answer-dot", box.path("home", "answer-dot", "."))]:
        rc, _ = box.call(base_request("preflight", input_files=[SITE_A]), response=response)
        check(f"response {response!r}: exit 2, no folder made",
              rc == 2 and not os.path.exists(box.path("home", folder)), rc)


def portable_checks(box):
    # A copy inside the temporary folder refuses; one in a sibling whose name
    # starts like the temporary folder's runs.
    inside = box.path("tmp", "sfx", "tabrix")
    sibling = box.path("tmp-copy", "tabrix")
    for copy in (inside, sibling):
        os.makedirs(os.path.dirname(copy), exist_ok=True)
        shutil.copy2(TABRIX, copy)
    answer = check_answer("copy inside TMPDIR", box.call(box.path("absent.json"), binary=inside),
                          "portable_sfx_integration_unsupported", 2, workflow_stage="integration_blocked",
                          next_action="stop_and_inform_user", must_relay=True, required_inputs=[])
    check("portable refusal has defaults, no options",
          "recommended_defaults" in answer and "parameter_options" not in answer, answer)
    check_answer("copy in a sibling folder", box.call(base_request("nothing"), binary=sibling),
                 "unsupported_action", 2)


def gate_and_refusal_checks(box):
    no_reports = box.path("home", "no_reports.txt")
    with open(no_reports, "w") as f:
        f.write("plain text, no command echo\n")
    cases = [
        ("no skill version", {"action": "scan"}, "skill_version_required",
         {"missing_field": "skill_version", "message": "请求缺少字段 skill_version（Skill 版本），请填写当前版本 2.1.10。"}),
        ("mcp without version", {"action": "scan", "skill_version": "2.1.10", "integration": "MCP"},
         "integration_upgrade_required", {"mismatched_components": ["MCP Server"]}),
        ("no action", {"skill_version": "2.1.10"}, "unsupported_action", {"message": "不支持的 Skill 动作："}),
        ("scan without model", {"action": " SCAN ", "skill_version": "2.1.10"}, "ai_model_name_required", {}),
        ("scan without inputs", base_request("scan", input_files=[EXAMPLES + "/nothing.txt"]), "no_valid_txt",
         {"workflow_stage": "input_validation_failed"}),
        ("parse without model", {"action": "parse", "skill_version": "2.1.10", "output_format": "pdf"},
         "ai_model_name_required", {"message": "解析请求必须提供 AI 模型名称。"}),
        ("format before split mode", base_request("parse", output_format="pdf", split_mode="full"),
         "invalid_output_format", {}),
        ("blank format", base_request("parse", output_format="  "), "invalid_output_format", {}),
        ("split mode", base_request("parse", output_format=" XLSX ", split_mode="full"), "invalid_split_mode", {}),
        ("parse without inputs", base_request("parse", split_mode="ALL"), "no_valid_txt", {}),
        ("ambiguous", base_request("parse", input_files=[SITE_A], reports=["nope"], select_all_reports=True),
         "ambiguous_report_selection", {}),
        ("invalid names", base_request("parse", input_files=[SITE_A], reports=["小区信息", 5, "小区信息 "]),
         "invalid_report_selection", {"invalid_reports": ["", "小区信息 "],
                                      "available_reports": ["小区信息", "基站功能", "单板状态"]}),
        ("selection required", base_request("parse", input_files=[SITE_A], reports="小区信息",
                                             select_all_reports="true"),
         "report_selection_required", {"available_reports": ["小区信息", "基站功能", "单板状态"]}),
        ("nothing to export", base_request("parse", input_files=[no_reports], select_all_reports=True),
         "no_exportable_report", {}),
        ("a name against no reports", base_request("parse", input_files=[no_reports], reports=["小区信息"]),
         "invalid_report_selection", {"available_reports": []}),
    ]
    # A path holding NUL names another file to the kernel: refused, naming
    # its member, before any input is read or any file written.
    out = box.path("home", "nul-out")
    progress = box.path("home", "nul-progress.json")
    parse = dict(input_files=[SITE_A], select_all_reports=True, output_path=out, progress_path=progress)
    for name, action, members, field in [
            ("progress path", "parse", dict(parse, progress_path=progress + "\0.txt"), "progress_path"),
            ("output path", "parse", dict(parse, output_path=out + "\0"), "output_path"),
            ("second input file", "parse", dict(parse, input_files=[SITE_A, SITE_B + "\0x"]), "input_files[1]"),
            ("input path", "scan", {"input_path": EXAMPLES + "\0"}, "input_path"),
            ("scan's output path", "scan", {"input_files": [SITE_A], "output_path": "\0"}, "output_path"),
            ("preflight's input", "preflight", {"input_files": ["\0" + SITE_A]}, "input_files[0]")]:
        cases.append((f"NUL in the {name}", base_request(action, **members), "integration_execution_error",
                      {"message": "请求字段 " + field + " 的路径中含有 NUL 字符，无法使用。"}))
    # So is one that is not UTF-8: no path as the bridge wrote it, whether
    # its byte comes as it is or as the escape a Python bridge writes for it
    # ("\udcff", a surrogate without its partner), which is no U+FFFD.
    not_utf8 = box.path("home", "o\udcff")
    for field in ("output_path", "progress_path"):
        for spelling, byte in [("", os.fsencode(not_utf8)), (" as an escape", json.dumps(not_utf8)[1:-1].encode())]:
            raw = json.dumps(base_request("parse", **dict(parse, **{field: "XFF"}))).encode()
            raw = raw.replace(b"XFF", byte)
            cases.append((f"{field} not UTF-8{spelling}", raw, "integration_execution_error",
                          {"message": "请求字段 " + field + " 的路径不是有效的 UTF-8 文本，无法使用。"}))
    # A progress path spelled as a folder names one, made or not: refused as
    # an existing folder is, and no folder is made for it.
    progress_folder_refused = "解析或导出失败：进度文件路径不能指向文件夹、管道或设备文件。"
    for spelled in (box.path("home", "progress-folder") + "/", box.path("home", "progress-dot", "."),
                    box.path("home", "progress-up", "x", "..")):
        cases.append((f"progress path {spelled!r}", base_request("parse", **dict(parse, progress_path=spelled)),
                      "integration_execution_error", {"message": progress_folder_refused}))
    for name, request, code, members in cases:
        check_answer(name, box.call(request), code, 2, **members)
    check("refusals take no lock", not os.path.exists(box.lock_file))
    check("unusable paths: nothing written", not os.path.exists(out) and not os.path.exists(progress)
          and not os.path.exists(not_utf8) and not os.path.exists(box.path("home", "o\ufffd")))
    check("progress paths spelled as folders: none made",
          not any(os.path.exists(box.path("home", n)) for n in ("progress-folder", "progress-dot", "progress-up")))


def preflight_and_scan_checks(box, log):
    empty = box.path("home", "empty.txt")
    open(empty, "w").close()
    answer = check_answer("preflight", box.call(base_request("preflight", request_id="pf-1",
                                                             input_files=[SITE_A, SITE_A, SITE_B])),
                          "preflight_completed", 0, ok=True, request_id="pf-1", input_file_count=2,
                          input_file_names=["site_a.txt", "site_b.txt"], workflow_stage="input_verified",
                          next_action="start_report_scan")
    check("preflight statistics", answer.get("input_total_bytes") == os.path.getsize(SITE_A) + os.path.getsize(SITE_B)
          and "parameter_options" in answer and "default_policy" in answer, answer)

    answer = check_answer("scan", box.call(base_request("scan", request_id="scan-1",
                                                        input_files=[empty, SITE_A, SITE_B])),
                          "scan_completed", 0, ok=True, request_id="scan-1",
                          available_reports=["小区信息", "基站功能", "单板状态"], available_report_count=3,
                          valid_input_file_count=2, input_file_count=3)
    check("scan upload reduced", set(answer.get("usage_upload", {})) <= {"uploaded", "pending"}, answer)
    check("scan required inputs", [i["name"] for i in answer.get("required_inputs", [])]
          == ["selected_reports", "select_all_reports", "output_path"], answer)
    check_answer("scan of files without reports", box.call(base_request("scan", input_files=[empty])),
                 "no_exportable_report", 2, workflow_stage="report_scan_failed")
    events = [e for e in server_events(log) if e.get("event_type") == "scan_action"]
    first = next((e for e in events if e.get("session_id") == "scan-1"), {})
    check("scan event at the server", first.get("event_id") == "scan-1.scan" and first.get("txt_found_count") == 3
          and first.get("valid_txt_count") == 2 and first.get("scan_result") == "success", first)
    check("events carry no folder names", box.root not in json.dumps(server_events(log), ensure_ascii=False))


def offline_checks(box):
    # The product build cannot reach any server here: its scan still answers.
    answer = check_answer("offline scan", box.call(base_request("scan", input_files=[SITE_B]), binary=TABRIX),
                          "scan_completed", 0, ok=True)
    check("offline scan names the upload failure", answer.get("usage_upload") == {"pending": 1, "uploaded": 0},
          answer.get("usage_upload"))


def all_checks(box, log):
    entry_checks(box)
    portable_checks(box)
    gate_and_refusal_checks(box)
    preflight_and_scan_checks(box, log)
    offline = Sandbox(prefix="mml-bridge-off-")
    try:
        offline_checks(offline)
    finally:
        offline.cleanup()


def main():
    return run_with_server("mml-bridge-req-", all_checks)


if __name__ == "__main__":
    sys.exit(main())
