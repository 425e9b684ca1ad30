// The publish journal (see publish_journal.h).
#include "engine/publish_journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "engine/parse_temp_folder.h"
#include "foundation/encoding.h"
#include "foundation/file_errors.h"
#include "foundation/json.h"
#include "platform/file_io.h"
#include "platform/file_replace.h"

namespace mml {
namespace fs = std::filesystem;

namespace {

constexpr const char* kJournalFileName = ".mml_publish_journal.json";
// A copy of an earlier file is made under this prefix and renamed to its
// kept name only when whole.
constexpr const char* kCopyingPrefix = "copying_";
// A few hundred bytes per output; a CSV set of thousands of reports fits.
constexpr std::size_t kMaxJournalBytes = 64 * 1024 * 1024;

void (*g_step_hook)() = nullptr;

void before_step() {
  if (g_step_hook) g_step_hook();
}

std::string identity_text(const platform::FileIdentity& identity) {
  return std::to_string(identity.device) + ":" + std::to_string(identity.inode);
}

// One entry of a folder: no separator, not "." or "..".
bool is_entry_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

bool is_kept_name(const std::string& name) { return is_moved_aside_file_name(name) && is_entry_name(name); }

// A file a companion of the output `name` may be: SQLite's, next to a
// database, and nothing else, so that a journal cannot move any other file.
bool is_companion_name(const std::string& name, const std::string& output) {
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    if (name == output + suffix) return true;
  }
  return false;
}

// Whether path is itself (not through a link) a regular file of the
// effective user's.
bool is_own_file(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && st.st_uid == ::geteuid() && S_ISREG(st.st_mode);
}

// A journal this user's own run could have written: in a folder of its own
// that nobody else may write into. Any other (planted in a shared folder by
// another user) would move and remove this user's files at its word.
bool is_own_journal_folder(const fs::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return false;
  }
  return is_own_file(publish_journal_path(folder));
}

bool exists_entry(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

std::string journal_text(const std::vector<PlannedOutput>& planned, bool committed) {
  Json outputs = Json::array();
  for (const PlannedOutput& output : planned) {
    Json entry = Json::object();
    entry.set("name", output.name);
    entry.set("new_file", output.new_file);
    entry.set("had_earlier", output.had_earlier);
    entry.set("earlier", output.earlier);
    Json companions = Json::array();
    for (const auto& [name, aside] : output.companions) {
      Json companion = Json::object();
      companion.set("name", name);
      companion.set("aside", aside);
      companions.push_back(std::move(companion));
    }
    entry.set("companions", std::move(companions));
    outputs.push_back(std::move(entry));
  }
  Json doc = Json::object();
  doc.set("schema_version", 1);
  doc.set("committed", committed);
  doc.set("outputs", std::move(outputs));
  return doc.dump();
}

// Written whole (a temporary renamed over the journal) and flushed, so the
// journal on disk is always one that was meant, never a torn one.
bool write_journal(const fs::path& folder, const std::vector<PlannedOutput>& planned, bool committed,
                   std::error_code& ec) {
  before_step();
  platform::FileReplaceOptions options;
  options.sync = true;
  return platform::replace_file_content(publish_journal_path(folder), journal_text(planned, committed), options, ec) ==
         platform::FileReplaceResult::kReplaced;
}

bool read_journal(const fs::path& folder, std::vector<PlannedOutput>& planned, bool& committed) {
  std::string text;
  if (platform::read_small_regular_file(publish_journal_path(folder), kMaxJournalBytes, text) !=
      platform::SmallFileRead::kRead) {
    return false;
  }
  try {
    const Json doc = Json::parse(text);
    committed = doc.get_bool("committed", false);
    for (const Json& entry : doc["outputs"].as_array()) {
      PlannedOutput output;
      output.name = entry.get_string("name", "");
      output.new_file = entry.get_string("new_file", "");
      output.had_earlier = entry.get_bool("had_earlier", true);
      output.earlier = entry.get_string("earlier", "");
      if (!is_entry_name(output.name) || (!output.earlier.empty() && !is_kept_name(output.earlier))) return false;
      for (const Json& companion : entry["companions"].as_array()) {
        const std::string name = companion.get_string("name", "");
        const std::string aside = companion.get_string("aside", "");
        if (!is_companion_name(name, output.name) || (!aside.empty() && !is_kept_name(aside))) return false;
        output.companions.emplace_back(name, aside);
      }
      planned.push_back(std::move(output));
    }
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

void note_failure(PublishCompletion& done, const fs::path& path, const std::error_code& ec) {
  done.failures.push_back(path_for_message(path) + ": " + ec.message());
}

// Puts one output back as it was before its publish. The database goes back
// before its companions: a journal or log put back beside the new database
// would be played back into it by the next reader, and beside a name freed
// of it deleted by the next opener, while the earlier database alone for
// one rename is only misread, never changed.
// The content-bearing companions follow at once, the shared index last (a
// reader rebuilds that from the log).
// A dead run's journal moves back only files of this user's and removes
// only new files of this user's; a run's own roll back puts back whatever it
// kept (a link to another user's earlier file included).
void roll_back_output(const PlannedOutput& output, const fs::path& folder, const fs::path& output_folder,
                      bool own_files_only, PublishCompletion& done) {
  const fs::path target = output_folder / utf8_to_path(output.name);
  const std::optional<platform::FileIdentity> now = platform::file_identity(target);
  const bool holds_new = now && !output.new_file.empty() && identity_text(*now) == output.new_file;
  std::error_code ec;
  const fs::path earlier = output.earlier.empty() ? fs::path() : folder / utf8_to_path(output.earlier);
  // A kept file is never a folder (it is a second name of a file, or a
  // copy of one); one found at its name was not made by the publish.
  if (!earlier.empty() && exists_entry(earlier) && !fs::is_directory(fs::symlink_status(earlier, ec))) {
    if (own_files_only && !is_own_file(earlier)) {
      done.failures.push_back(path_for_message(earlier) + ": not a file of this user's");
      return;
    }
    before_step();
    fs::rename(earlier, target, ec);
    if (ec) {
      // Its companions stay kept too: beside the new file they would be read
      // as its own.
      note_failure(done, target, ec);
      return;
    }
    done.restored.push_back(target);
  } else if (holds_new && !output.had_earlier) {
    if (own_files_only && !is_own_file(target)) {
      done.failures.push_back(path_for_message(target) + ": not a file of this user's");
      return;
    }
    before_step();
    fs::remove(target, ec);
    if (ec) {
      note_failure(done, target, ec);
      return;
    }
    done.removed.push_back(target);
  } else if (holds_new) {
    // The earlier file was not kept (a journal of an earlier version, which
    // replaced such a file all the same): the new one stays in its place,
    // and the earlier file's companions do not belong beside it.
    return;
  }
  for (const auto& [name, aside] : output.companions) {
    const fs::path own = output_folder / utf8_to_path(name);
    if (!aside.empty() && exists_entry(folder / utf8_to_path(aside))) {
      if (own_files_only && !is_own_file(folder / utf8_to_path(aside))) {
        done.failures.push_back(path_for_message(folder / utf8_to_path(aside)) + ": not a file of this user's");
        continue;
      }
      before_step();
      fs::rename(folder / utf8_to_path(aside), own, ec);
      if (ec) {
        note_failure(done, own, ec);
      } else {
        done.restored.push_back(own);
      }
    } else if (aside.empty() && holds_new && exists_entry(own)) {
      // Made by a reader of the new file, which has just gone: beside the
      // earlier file it would be read as that one's.
      before_step();
      fs::remove(own, ec);
    }
  }
}

}  // namespace

void set_publish_step_hook_for_testing(void (*hook)()) { g_step_hook = hook; }

fs::path publish_journal_path(const fs::path& folder) { return folder / kJournalFileName; }

bool holds_publish_journal(const fs::path& folder) { return exists_entry(publish_journal_path(folder)); }

bool is_publish_journal_file_name(const std::string& name) {
  // The journal is written as a temporary "." + its name + "." + six
  // characters, then renamed over it.
  return name == kJournalFileName || name.rfind(std::string(".") + kJournalFileName + ".", 0) == 0;
}

PublishJournal::PublishJournal(fs::path folder, fs::path output_folder)
    : folder_(std::move(folder)), output_folder_(std::move(output_folder)) {}

void PublishJournal::publish(const std::vector<PublishTarget>& targets, std::string_view error_what) {
  planned_.clear();
  std::size_t kept = 0;
  for (const PublishTarget& target : targets) {
    PlannedOutput output;
    output.name = path_to_utf8(target.final_path.filename());
    if (const auto identity = platform::file_identity(target.staged)) output.new_file = identity_text(*identity);
    output.had_earlier = exists_entry(target.final_path);
    if (output.had_earlier) output.earlier = moved_aside_file_name(++kept);
    for (const fs::path& companion : target.companions) {
      std::error_code ec;
      const fs::file_status status = fs::symlink_status(companion, ec);
      const bool present = fs::exists(status) && !fs::is_directory(status);
      output.companions.emplace_back(path_to_utf8(companion.filename()), present ? moved_aside_file_name(++kept) : "");
    }
    planned_.push_back(std::move(output));
  }
  std::error_code ec;
  if (!write_journal(folder_, planned_, false, ec)) {
    throw std::runtime_error(file_error_text(error_what, publish_journal_path(folder_), ec.message()));
  }
  for (std::size_t i = 0; i < targets.size(); ++i) {
    try {
      place(targets[i], planned_[i], error_what);
    } catch (const std::runtime_error& e) {
      const PublishCompletion back = roll_back_publish(folder_, output_folder_);
      if (back.whole()) throw;
      std::string text = e.what();
      text += "; " + file_error_text("earlier outputs kept with their publish journal", folder_, "cannot put back");
      for (const std::string& failure : back.failures) text += "; " + failure;
      throw std::runtime_error(text);
    }
  }
}

// The earlier file keeps a second name first, then its companions go aside,
// the shared index first and the journal or log last, and the new file
// takes the name at once: the one moment a reader finds the earlier
// database without its companions is the rename after the last of them,
// and such a reader misreads it but changes nothing. Every other order is
// worse: the companions moved after the new file took the name would be
// played back into the new database by its next reader, and the database's
// name freed before its companions leave would have its next opener make an
// empty database there and delete the journal or log beside it as stale.
void PublishJournal::place(const PublishTarget& target, PlannedOutput& planned, std::string_view error_what) {
  std::error_code ec;
  if (!planned.earlier.empty()) {
    const fs::path kept = folder_ / utf8_to_path(planned.earlier);
    // A second name on the same file system keeps every later rename one
    // step; where links are refused, a whole copy does.
    before_step();
    fs::create_hard_link(target.final_path, kept, ec);
    if (ec && fs::is_regular_file(fs::symlink_status(target.final_path))) {
      const fs::path copying = folder_ / (kCopyingPrefix + planned.earlier);
      ec.clear();
      fs::copy_file(target.final_path, copying, ec);
      if (!ec) fs::rename(copying, kept, ec);
    }
    // An earlier output that nothing keeps is never replaced: a kill or a
    // later failure would lose it. The publish fails here, before anything
    // of this output moved, and what it placed already goes back.
    if (ec) throw std::runtime_error(file_error_text(error_what, target.final_path, ec.message()));
  }
  for (auto it = planned.companions.rbegin(); it != planned.companions.rend(); ++it) {
    if (it->second.empty()) continue;
    const fs::path own = output_folder_ / utf8_to_path(it->first);
    before_step();
    fs::rename(own, folder_ / utf8_to_path(it->second), ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      throw std::runtime_error(file_error_text(error_what, own, ec.message()));
    }
    ec.clear();
  }
  before_step();
  fs::rename(target.staged, target.final_path, ec);
  if (ec) throw std::runtime_error(file_error_text(error_what, target.final_path, ec.message()));
}

void PublishJournal::commit() {
  // Not marked (a full disk), the publish is only rolled back should the
  // run be killed before it ends; a run that ends clears the journal itself.
  std::error_code ec;
  write_journal(folder_, planned_, true, ec);
}

namespace {

PublishCompletion roll_back_journal(const fs::path& folder, const fs::path& output_folder, bool own_files_only) {
  PublishCompletion done;
  done.folder = folder;
  std::vector<PlannedOutput> planned;
  bool committed = false;
  if (!read_journal(folder, planned, committed)) {
    done.failures.push_back(path_for_message(publish_journal_path(folder)) + ": cannot read the publish journal");
    return done;
  }
  std::error_code ec;
  if (committed) write_journal(folder, planned, false, ec);
  for (auto it = planned.rbegin(); it != planned.rend(); ++it) {
    roll_back_output(*it, folder, output_folder, own_files_only, done);
  }
  if (done.whole()) clear_publish_journal(folder);
  return done;
}

}  // namespace

PublishCompletion roll_back_publish(const fs::path& folder, const fs::path& output_folder) {
  return roll_back_journal(folder, output_folder, false);
}

PublishCompletion complete_publish_journal(const fs::path& folder, const fs::path& output_folder) {
  PublishCompletion done;
  done.folder = folder;
  if (!is_own_journal_folder(folder)) {
    done.left_alone = true;
    return done;
  }
  std::vector<PlannedOutput> planned;
  bool committed = false;
  if (!read_journal(folder, planned, committed) || !committed) return roll_back_journal(folder, output_folder, true);
  done.committed = true;
  for (const PlannedOutput& output : planned) {
    done.kept.push_back(output_folder / utf8_to_path(output.name));
    if (!output.earlier.empty() && exists_entry(folder / utf8_to_path(output.earlier))) ++done.cleared;
    for (const auto& companion : output.companions) {
      if (!companion.second.empty() && exists_entry(folder / utf8_to_path(companion.second))) ++done.cleared;
    }
  }
  clear_publish_journal(folder);
  return done;
}

void clear_publish_journal(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (is_kept_name(name) || name.rfind(kCopyingPrefix, 0) == 0) {
      std::error_code remove_ec;
      before_step();
      fs::remove(it->path(), remove_ec);
    }
  }
  before_step();
  fs::remove(publish_journal_path(folder), ec);
}

std::vector<std::string> publish_completion_log_lines(const PublishCompletion& completion) {
  const auto names = [](const std::vector<fs::path>& paths) {
    std::string text;
    for (const fs::path& path : paths) text += (text.empty() ? "" : "、") + path_for_message(path);
    return text;
  };
  std::vector<std::string> lines;
  if (completion.left_alone) {
    lines.push_back("发布记录所在的文件夹不是本用户独有（属于其他用户、是链接或他人可写），未按其处理：" +
                    path_for_message(completion.folder) + "。");
  }
  if (!completion.kept.empty()) {
    std::string line = "上次中断的发布已完成，新输出保留：" + names(completion.kept);
    if (completion.cleared != 0) line += "；已清理其暂存的原有文件 " + std::to_string(completion.cleared) + " 个";
    lines.push_back(line + "。");
  }
  if (!completion.restored.empty()) {
    lines.push_back("上次运行在发布输出时中断，已将原有文件放回原名：" + names(completion.restored) + "。");
  }
  if (!completion.removed.empty()) {
    lines.push_back("已删除上次中断的发布中未完成的新输出：" + names(completion.removed) + "。");
  }
  if (!completion.failures.empty()) {
    std::string text;
    for (const std::string& failure : completion.failures) text += (text.empty() ? "" : "；") + failure;
    lines.push_back("上次中断的发布有文件未能放回，这些文件和发布记录保留在 " + path_for_message(completion.folder) +
                    "：" + text + "。");
  }
  return lines;
}

}  // namespace mml
