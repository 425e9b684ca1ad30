// mmltool lines / sections / scan / parse: the engine's reading, recognition,
// scanning and per-file staging, each printed as compact JSON.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "command.h"
#include "engine/file_parser.h"
#include "engine/grammar.h"
#include "engine/line_source.h"
#include "engine/scanner.h"
#include "engine/section_structures.h"
#include "foundation/encoding.h"
#include "foundation/json.h"
#include "platform/stop_signals.h"

namespace {

// The engine's text is UTF-32 while the JSON strings here hold UTF-8, so engine text passes
// through this before it is stored.
mml::Json utf8_text(const std::u32string& text) { return mml::Json(mml::utf32_to_utf8(text)); }

// Paths as their bytes: names that are not UTF-8 are shown, not refused.
mml::Json path_text(const std::filesystem::path& path) { return mml::Json(path.native()); }

void print(const mml::Json& doc) { mmltool::write_stdout(doc.dump() + "\n"); }

int cmd_lines(const mmltool::Args& args) {
  if (args.size() != 1) throw std::runtime_error("usage: mmltool lines FILE");
  mml::Gb18030LineFile file(args[0]);
  mml::Json lines = mml::Json::array();
  // One buffer serves all lines. The loop ends when read_line returns false, so a file that yields
  // no line prints [].
  std::u32string line;
  while (file.read_line(line)) lines.push_back(utf8_text(line));
  print(lines);
  return 0;
}

// Walks the captures in argument order and gathers their sections in one flat array. The items
// carry no file name, so with several files only the order tells where a section came from.
int cmd_sections(const mmltool::Args& args) {
  if (args.empty()) throw std::runtime_error("usage: mmltool sections FILE...");
  mml::Json out = mml::Json::array();
  for (const auto& name : args) {
    mml::Gb18030LineFile file(name);
    // The reader keeps working through this pointer, so file has to outlive it; declaring file
    // first ensures that, as locals are destroyed in reverse order.
    mml::PushbackLineReader reader(&file, false, {});
    mml::CaptureWalkHandlers handlers;
    // Called by walk_capture for a section it has found. It captures out by reference, which is
    // sound because the handlers do not outlive this loop step.
    handlers.on_section = [&](mml::CaptureSection& section) {
      // Title, command and element come from the walk; kind, columns and rows come from parsing
      // the section's lines here.
      const mml::ParsedSection parsed = mml::parse_section(section.lines);
      mml::Json rows = mml::Json::array();
      for (const auto& row : parsed.rows) rows.push_back(mml::utf8_string_array(row));
      mml::Json item = mml::Json::object();
      item.set("title", utf8_text(section.title));
      item.set("command", utf8_text(section.command));
      item.set("element", utf8_text(section.element));
      item.set("kind", utf8_text(parsed.kind));
      item.set("columns", mml::utf8_string_array(parsed.columns));
      // Moved, as rows is not used again and a section's table can be large.
      item.set("rows", std::move(rows));
      out.push_back(std::move(item));
    };
    mml::walk_capture(reader, mml::CaptureWalk::file_parse, handlers);
  }
  print(out);
  return 0;
}

int cmd_scan(const mmltool::Args& args) {
  if (args.empty()) throw std::runtime_error("usage: mmltool scan FILE...");
  std::vector<std::filesystem::path> files(args.begin(), args.end());
  mml::Json out = mml::Json::array();
  // Items follow the order in which scan_files_by_file returns its results, and each takes its
  // path from the result and not from args.
  for (const auto& [path, result] : mml::scan_files_by_file(files, {})) {
    mml::Json item = mml::Json::object();
    item.set("path", path_text(path));
    item.set("reports", mml::utf8_string_array(result.reports));
    item.set("commands", mml::utf8_string_array(result.commands));
    out.push_back(std::move(item));
  }
  print(out);
  return 0;
}

// Describes a staged chunk without its rows: tsv_path says where they were staged and row_count
// how many there are.
mml::Json chunk_json(const mml::ReportChunk& chunk) {
  mml::Json item = mml::Json::object();
  item.set("report_name", utf8_text(chunk.report_name));
  item.set("sheet_name", utf8_text(chunk.sheet_name));
  item.set("columns", mml::utf8_string_array(chunk.columns));
  item.set("mml_commands", mml::utf8_string_array(chunk.mml_commands));
  item.set("tsv_path", path_text(chunk.tsv_path));
  item.set("row_count", mml::Json(chunk.row_count));
  item.set("kind", utf8_text(chunk.kind));
  return item;
}

// Options and FILE may come in any order. The first argument that is not an option with its value
// becomes FILE, and a second one is a usage error.
int cmd_parse(const mmltool::Args& args) {
  std::string dir;
  std::string file;
  int section_workers = 1;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Testing i + 1 first keeps args[++i] within the list; the increment also stops the value from
    // being read as FILE in the next step.
    if (args[i] == "--dir" && i + 1 < args.size()) {
      dir = args[++i];
    } else if (args[i] == "--section-workers" && i + 1 < args.size()) {
      section_workers = std::stoi(args[++i]);
    } else if (file.empty()) {
      file = args[i];
    } else {
      throw std::runtime_error("usage: mmltool parse --dir DIR [--section-workers N] FILE");
    }
  }
  // Catches what the loop lets through, such as no arguments at all, before a folder is created.
  if (dir.empty() || file.empty()) throw std::runtime_error("usage: mmltool parse --dir DIR [--section-workers N] FILE");
  // Set up before the long work starts, so that a stop signal can be noticed by throw_if_stopped,
  // which the parse is given as its stop check.
  mml::platform::handle_stop_signals();
  // Creates missing parent folders too and accepts a folder that already exists, so a run can
  // reuse DIR.
  std::filesystem::create_directories(dir);
  const mml::FileParseResult result = mml::parse_capture_file(file, mml::StagingPlace(dir), std::nullopt, std::nullopt,
                                                              section_workers, {}, mmltool::throw_if_stopped);
  mml::Json chunks = mml::Json::array();
  for (const auto& chunk : result.chunks) chunks.push_back(chunk_json(chunk));
  // Kinds are written as [title, kind] pairs in an array, which keeps the order in which the
  // result yields them; an object would be keyed by title.
  mml::Json kinds = mml::Json::array();
  for (const auto& [title, kind] : result.report_kinds) {
    mml::Json pair = mml::Json::array();
    pair.push_back(utf8_text(title));
    pair.push_back(utf8_text(kind));
    kinds.push_back(std::move(pair));
  }
  mml::Json out = mml::Json::object();
  out.set("txt_file", path_text(result.txt_file));
  out.set("parse_seconds", mml::Json(result.parse_seconds));
  out.set("row_count", mml::Json(result.row_count));
  out.set("chunks", std::move(chunks));
  out.set("report_kinds", std::move(kinds));
  out.set("mml_commands", mml::utf8_string_array(result.mml_commands));
  out.set("report_names", mml::utf8_string_array(result.report_names));
  print(out);
  return 0;
}

MML_TOOL_COMMAND("lines", "FILE: the lines of a GB18030 capture as the line source yields them", cmd_lines);
MML_TOOL_COMMAND("sections", "FILE...: every section of the captures with its parsed structure", cmd_sections);
MML_TOOL_COMMAND("scan", "FILE...: report titles and command names per capture", cmd_scan);
MML_TOOL_COMMAND("parse", "--dir DIR [--section-workers N] FILE: stage one capture and print the result", cmd_parse);

}  // namespace
