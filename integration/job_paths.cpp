// The plan of paths of a request.
#include "integration/job_paths.h"

#include <set>
#include <utility>

#include "engine/stop_check.h"
#include "foundation/encoding.h"
#include "foundation/file_errors.h"
#include "foundation/text_helpers.h"
#include "integration/atomic_write.h"
#include "integration/job_stop.h"
#include "integration/job_workspace.h"
#include "integration/request_fields.h"
#include "platform/app_paths.h"

namespace mml {
namespace fs = std::filesystem;

namespace {

using Role = JobPathPlan::Role;

bool is_tree(Role role) { return role == Role::kJobsFolder || role == Role::kChannelFolder; }
bool is_pattern(Role role) { return role == Role::kGeneratedOutput || role == Role::kCsvOutputs; }
bool is_channel(Role role) { return role == Role::kChannelFile || role == Role::kChannelFolder; }
// What the job itself writes or removes.
bool is_written(Role role) { return !is_channel(role) && role != Role::kInput; }
// The paths of those that are not the workspace: none may lie in any jobs
// folder.
bool is_job_path(Role role) { return is_written(role) && role != Role::kJobsFolder; }

// The longest path the system opens (PATH_MAX): nothing exists below a
// longer one, so no link is left to follow there.
constexpr std::size_t kMaxPathBytes = 4096;

// Pushes the elements of text onto pending, last first, so that the first
// element is popped first.
void push_elements(const std::string& text, std::vector<std::string>& pending) {
  std::size_t end = text.size();
  while (end > 0) {
    const std::size_t slash = text.rfind('/', end - 1);
    const std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
    if (end > begin) pending.push_back(text.substr(begin, end - begin));
    if (slash == std::string::npos) break;
    end = slash;
  }
}

// Where a write through path lands: every link along it followed as the
// system follows it, also one that leads to something not there yet (a
// link to a folder that a later step makes). A loop stops following after
// 40 links, as the system does. Built as text, element by element, so that
// a request path of a million elements costs a million steps, not a
// million copies of itself.
fs::path followed_path(const fs::path& path) {
  std::vector<std::string> pending;
  push_elements(path.native(), pending);
  std::string result = path.root_path().native();
  int links = 0;
  while (!pending.empty()) {
    const std::string element = std::move(pending.back());
    pending.pop_back();
    if (element == ".") continue;
    if (element == "..") {
      const std::size_t slash = result.rfind('/');
      result.resize(slash == std::string::npos ? 0 : slash == 0 ? 1 : slash);
      continue;
    }
    const std::size_t kept = result.size();
    if (!result.empty() && result.back() != '/') result += '/';
    result += element;
    if (links >= 40 || result.size() > kMaxPathBytes) continue;
    std::error_code ec;
    const fs::path next(result);
    if (!fs::is_symlink(fs::symlink_status(next, ec))) continue;
    const fs::path target = fs::read_symlink(next, ec);
    if (ec) continue;
    ++links;
    result.resize(kept);
    if (target.is_absolute()) result = target.root_path().native();
    push_elements(target.native(), pending);
  }
  return fs::path(result);
}

bool within(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (const fs::path& element : folder) {
    if (element.empty()) continue;  // the empty last element of a trailing "/"
    if (p == path.end() || p->native() != element.native()) return false;
    ++p;
  }
  return true;
}

bool has_jobs_folder_element(const fs::path& path) {
  for (const fs::path& element : path) {
    if (element.native() == kJobsFolderName) return true;
  }
  return false;
}

// A name publishing may give, in the pattern's folder: for CSV any *.csv;
// for a generated name one of any second, numbered or not (same start
// before the time, same extension).
bool matches_pattern(Role role, const fs::path& pattern, const fs::path& path) {
  if (path.parent_path() != pattern.parent_path()) return false;
  const std::string extension = to_lower_ascii(path.extension().native());
  if (role == Role::kCsvOutputs) return extension == ".csv";
  std::string start = pattern.stem().native();
  while (!start.empty() && start.back() >= '0' && start.back() <= '9') start.pop_back();
  return extension == to_lower_ascii(pattern.extension().native()) && path.filename().native().rfind(start, 0) == 0;
}

std::string role_text(Role role) {
  switch (role) {
    case Role::kInput: return "the input";
    case Role::kOutput:
    case Role::kGeneratedOutput:
    case Role::kCsvOutputs: return "the output";
    case Role::kManifest: return "the job manifest";
    case Role::kJobsFolder: return "inside the jobs folder";
    case Role::kProgress: return "the progress file";
    case Role::kResponse: return "the response file";
    case Role::kChannelFile: return "the program's own file";
    case Role::kChannelFolder: return "inside the program's own folder";
  }
  return "";
}

}  // namespace

JobPathPlan::JobPathPlan() {
  for (const platform::ProgramPlace& place : platform::program_places()) {
    add(place.folder ? Role::kChannelFolder : Role::kChannelFile, place.path);
  }
}

JobPathPlan::JobPathPlan(const Json& request, const std::vector<fs::path>& txt_inputs, const fs::path& response_path)
    : JobPathPlan() {
  for (const fs::path& input : txt_inputs) {
    throw_if_job_stopped();
    add(Role::kInput, input);
  }
  // A listed file that is no *.txt is never read, but it is the user's input
  // all the same.
  const Json& listed = request["input_files"];
  std::vector<std::string> entries;
  if (listed.is_array()) {
    for (const Json& item : listed.as_array()) {
      if (item.is_string()) entries.push_back(item.as_string());
    }
  } else {
    entries.push_back(request.get_string("input_path", ""));
  }
  // The same text again names the same place: passed over before any
  // system call.
  std::set<std::string> seen_texts;
  for (const std::string& entry : entries) {
    throw_if_job_stopped();
    if (!seen_texts.insert(entry).second) continue;
    const fs::path path = expand_home_path(entry);
    std::error_code ec;
    if (!path.empty() && fs::is_regular_file(path, ec)) add(Role::kInput, path);
  }
  add(Role::kResponse, response_path);
}

void JobPathPlan::add(Role role, const fs::path& path) {
  if (path.empty()) return;
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  const std::string folder = absolute.parent_path().native();
  auto known = folders_.find(folder);
  if (known == folders_.end()) known = folders_.emplace(folder, folder_place(absolute.parent_path())).first;
  places_.push_back(place_in(role, absolute, known->second));
}

JobPathPlan::FolderPlace JobPathPlan::folder_place(const fs::path& folder) {
  FolderPlace place{followed_path(folder), std::nullopt};
  place.identity = platform::file_identity(place.resolved);
  return place;
}

JobPathPlan::Place JobPathPlan::place_in(Role role, const fs::path& absolute, const FolderPlace& folder) {
  const fs::path name = absolute.filename();
  const fs::path entry = folder.resolved / name;
  // The folder holds no link once resolved, so only the name itself can be
  // one; a name that steps out of its folder is followed from the start.
  fs::path resolved;
  std::error_code ec;
  if (name.empty() || name == "." || name == "..") {
    resolved = followed_path(absolute);
  } else if (fs::is_symlink(fs::symlink_status(entry, ec))) {
    resolved = followed_path(entry);
  } else {
    resolved = entry;
  }
  Place place{role, entry, resolved, std::nullopt, std::nullopt};
  if (!is_tree(role) && !is_pattern(role)) place.identity = platform::file_identity(absolute);
  if (!is_tree(role)) place.folder = folder.identity;
  return place;
}

JobPathPlan::Place JobPathPlan::place_of(Role role, const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  return place_in(role, absolute, folder_place(absolute.parent_path()));
}

bool JobPathPlan::same_place(const Place& a, const Place& b) {
  if (is_tree(a.role)) return within(b.entry, a.resolved) || within(b.resolved, a.resolved);
  if (is_tree(b.role)) return same_place(b, a);
  if (is_pattern(a.role) && is_pattern(b.role)) return false;
  // One folder under two spellings: the name in it is what a rename takes.
  const bool one_folder = a.folder && b.folder && a.folder->same_file(*b.folder);
  if (is_pattern(a.role)) {
    return matches_pattern(a.role, a.entry, b.entry) || matches_pattern(a.role, a.entry, b.resolved) ||
           (one_folder && matches_pattern(a.role, a.entry, a.entry.parent_path() / b.entry.filename()));
  }
  if (is_pattern(b.role)) return same_place(b, a);
  return a.entry == b.entry || a.resolved == b.resolved ||
         (a.identity && b.identity && a.identity->same_file(*b.identity)) ||
         (one_folder && a.entry.filename() == b.entry.filename());
}

void JobPathPlan::refuse(const Place& a, const Place& b) {
  if (b.role == Role::kResponse) refuse(b, a);
  if (a.role == Role::kResponse) {
    throw ResponsePathClash(file_error_text("response would replace a file of the request", a.entry,
                                            role_text(b.role) + " " + path_for_message(b.entry)));
  }
  if (a.role == Role::kProgress || b.role == Role::kProgress) {
    throw std::invalid_argument("进度文件路径不能指向输入文件或输出文件。");
  }
  // The job's own path is named first, what it would have destroyed after.
  if (!is_written(a.role)) refuse(b, a);
  if (b.role == Role::kInput) {
    throw std::runtime_error(file_error_text("output would replace an input file", a.entry,
                                             "the same file as the input " + path_for_message(b.entry)));
  }
  throw std::runtime_error(file_error_text("output would replace a file the job must keep", a.entry,
                                           role_text(b.role) + " " + path_for_message(b.entry)));
}

void JobPathPlan::refuse_clashes() const {
  // The response first: its clash must end the request with nothing written.
  std::vector<const Place*> order;
  for (const Place& place : places_) {
    if (place.role == Role::kResponse) order.insert(order.begin(), &place);
    else order.push_back(&place);
  }
  for (const Place* a : order) {
    // Each pair has a path the job writes on one side: the few of those
    // against everything, never the inputs against one another.
    if (!is_written(a->role)) continue;
    if (is_job_path(a->role) && (has_jobs_folder_element(a->entry) || has_jobs_folder_element(a->resolved))) {
      refuse(*a, Place{Role::kJobsFolder, a->entry.parent_path(), a->resolved.parent_path(), std::nullopt,
                        std::nullopt});
    }
    for (const Place& b : places_) {
      throw_if_job_stopped();
      if (&b == a || (is_tree(a->role) && is_tree(b.role))) continue;
      if (same_place(*a, b)) refuse(*a, b);
    }
  }
}

void JobPathPlan::refuse_as_published(const fs::path& target, bool& progress_clash) const {
  const Place published = place_of(Role::kOutput, target);
  progress_clash = false;
  for (const Place& place : places_) {
    throw_if_job_stopped();
    if (is_pattern(place.role) || place.role == Role::kOutput || !same_place(published, place)) continue;
    progress_clash = place.role == Role::kProgress;
    refuse(published, place);
  }
}

void refuse_response_on_program_files(const fs::path& response_path) {
  JobPathPlan plan;
  plan.add(Role::kResponse, response_path);
  plan.refuse_clashes();
}

void refuse_response_clashes(const JobPathPlan& plan, const fs::path& response_path) {
  try {
    plan.refuse_clashes();
  } catch (const ResponsePathClash&) {
    throw;
  } catch (const RunEnded&) {
    throw;
  } catch (const std::exception&) {
    // The job's other paths clash too: the parse refuses that itself, with
    // an answer.
  }
  // A place that takes no answer (a FIFO, a folder, a device, a folder that
  // cannot be made) would lose it after the job had published its outputs.
  if (const std::error_code ec = document_place_error(response_path)) {
    throw ResponsePathClash(file_error_text("no answer can be written", response_path, ec.message()));
  }
}

}  // namespace mml
