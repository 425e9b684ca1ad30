// Parse-time statistics: how long an export will take, from the server's
// seconds-per-GiB rates (`parse_perf`) or, when the server has given none,
// from the client's own measurements of earlier runs (`local_parse_perf`),
// which every finished run adds to. Either is a history that the price list
// (engine/price_list.h) turns into the seconds of the run's steps.
#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <set>

#include "cloud/cloud_client.h"
#include "engine/price_list.h"
#include "foundation/text_helpers.h"
#include "foundation/time_helpers.h"

namespace mml {
namespace {

// Sources in the order they are tried; the names mean nothing else here.
constexpr const char* kServerSources[] = {"preferred",     "device_same",   "global_same",
                                          "device_prev",   "global_prev",   "device_latest",
                                          "global_latest", "device",        "global"};

constexpr std::size_t kMaxFormatNameBytes = 32;

double number(const Json& value, const std::string& key) { return value[key].as_double(); }

// Format names follow the minimal "C" locale whatever locale the process runs
// in: ASCII letters, digits and blanks only.
bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool is_format_name(const std::string& name) {
  if (name.empty() || name.size() > kMaxFormatNameBytes) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; });
}

// Prices the run from one history: the parse, and each format by the price
// list; the write seconds are the formats' sum when any was priced, else the
// history's overall rate.
void price_run_from(ParseTimeEstimate& est, const PriceHistory& history, const std::vector<std::string>& formats,
                    double gib, double files_per_gib) {
  const HistoryPrices prices = price_from_history(history, formats, files_per_gib, gib);
  est.parse_seconds = std::max(prices.parse_per_gib * gib, kMinPhaseSeconds);
  double sum = 0;
  for (const auto& [format, rate] : prices.write_per_gib_by_format) {
    est.write_seconds_by_format[format] = rate * gib;
    sum += rate * gib;
  }
  est.write_seconds = std::max(prices.write_per_gib_by_format.empty() ? history.write_per_gib * gib : sum,
                               kMinPhaseSeconds);
}

// The shape of the runs a record of the history sums: its files per GiB
// over the bytes of the runs that told their number of files ("files",
// "files_bytes"); negative when none did (a record from before they were
// kept), and the record is then taken to share the shape of the work priced.
double recorded_files_per_gib(const Json& record) {
  const double files = number(record, "files");
  const double bytes = number(record, "files_bytes");
  if (!(files > 0) || !(bytes > 0) || !std::isfinite(files / bytes)) return -1.0;
  return files / (bytes * kBytesToGiB);
}

// A count one run more, held at its largest value: a count read back from a
// hand-edited or damaged file may already stand there.
std::int64_t one_more(std::int64_t count) {
  return count == std::numeric_limits<std::int64_t>::max() ? count : count + 1;
}

// The runs a record sums: its own count, else an older count that stands for
// it; at least one.
double recorded_runs(const Json& record, const std::string& key, const std::string& older_key) {
  const std::int64_t runs = record[key].as_int64();
  return static_cast<double>(std::max<std::int64_t>(runs >= 1 ? runs : record[older_key].as_int64(), 1));
}

// Adds a run's files and bytes to a record's shape, when the run told them.
void add_files(Json& record, std::int64_t file_count, double run_bytes) {
  if (file_count <= 0) return;
  record.set("files", number(record, "files") + static_cast<double>(file_count));
  record.set("files_bytes", number(record, "files_bytes") + run_bytes);
}

bool from_server_source(ParseTimeEstimate& est, const std::string& name, const Json& src,
                        const std::vector<std::string>& formats, double gib, double files_per_gib,
                        bool& fixed_set) {
  double p = number(src, "avg_seconds_per_gb_parse");
  double w = number(src, "avg_seconds_per_gb_write");
  if (p <= 0 && w <= 0) {
    // An older single rate: four fifths parsing, one fifth writing.
    const double a = number(src, "avg_seconds_per_gb");
    if (a > 0) {
      p = a * 0.8;
      w = a * 0.2;
    }
  }
  if (p <= 0 && w <= 0) return false;

  PriceHistory history;
  history.parse_per_gib = p;
  history.write_per_gib = w;
  const Json& by_format = src["avg_seconds_per_gb_write_by_format"];
  if (by_format.is_object()) {
    for (const auto& [format, entry] : by_format.as_object()) {
      if (entry.is_object()) history.write_per_gib_by_format[format] = number(entry, "avg_seconds_per_gb_write");
    }
  }
  price_run_from(est, history, formats, gib, files_per_gib);

  if (src.get_int64("fixed_sample_count", 0) >= 1) {
    const double fixed = number(src, "avg_fixed_seconds");
    est.fixed_seconds = fixed > 0 ? fixed : 0;
    fixed_set = true;
  }
  est.source = name;
  est.app_version_basis = src.get_string("app_version_basis", "");
  est.sample_count = src.get_int64("sample_count", 0);
  return true;
}

void from_local_stats(ParseTimeEstimate& est, const Json& local, const std::vector<std::string>& formats,
                      double gib, double files_per_gib) {
  const double b = number(local, "bytes");
  if (b <= 0) return;
  double sp = number(local, "seconds_parse");
  double sw = number(local, "seconds_write");
  const double s = number(local, "seconds");
  if (sp <= 0 && sw <= 0 && s > 0) {
    sp = s * 0.8;
    sw = s * 0.2;
  }
  if (sp <= 0 && sw <= 0) return;
  const double bg = b * kBytesToGiB;

  PriceHistory history;
  history.parse_per_gib = sp / bg;
  history.write_per_gib = sw > 0 ? sw / bg : 0;
  history.files_per_gib = recorded_files_per_gib(local);
  // The runs the accumulators sum; a history from before they were counted
  // has as many as runs that reported their overhead, at least one.
  history.measured_gib = bg;
  history.runs = recorded_runs(local, "runs", "fixed_samples");
  const double at_once_bytes = number(local, "at_once_bytes");
  const double at_once_inverse_bytes = number(local, "at_once_inverse_bytes");
  if (at_once_bytes > 0 && at_once_inverse_bytes > 0 && std::isfinite(at_once_bytes / at_once_inverse_bytes)) {
    history.files_at_once = at_once_bytes / at_once_inverse_bytes;
  }
  const Json& by_format = local["write_by_format"];
  if (by_format.is_object()) {
    for (const auto& [format, entry] : by_format.as_object()) {
      if (!entry.is_object()) continue;
      const double fb = number(entry, "bytes");
      const double fs = number(entry, "seconds");
      if (fb > 0 && fs > 0) {
        history.write_per_gib_by_format[format] = fs / (fb * kBytesToGiB);
        history.measured_gib_by_format[format] = fb * kBytesToGiB;
        history.runs_by_format[format] = recorded_runs(entry, "samples", "samples");
      }
      const double shape = recorded_files_per_gib(entry);
      if (shape >= 0) history.files_per_gib_by_format[format] = shape;
    }
  }
  price_run_from(est, history, formats, gib, files_per_gib);
  est.source = "local";
  est.app_version_basis = local.get_string("app_version", "");
}

}  // namespace

std::vector<std::string> normalize_output_formats(const std::vector<std::string>& formats) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& raw : formats) {
    std::string name = to_lower_ascii(raw);
    const auto not_space = [](char c) { return !is_ascii_space(c); };
    name.erase(name.begin(), std::find_if(name.begin(), name.end(), not_space));
    name.erase(std::find_if(name.rbegin(), name.rend(), not_space).base(), name.end());
    if (!is_format_name(name) || !seen.insert(name).second) continue;
    out.push_back(name);
  }
  return out;
}

ParseTimeEstimate CloudClient::estimate_parse_time(std::int64_t total_bytes, const std::vector<std::string>& formats,
                                                   int file_count) {
  ParseTimeEstimate est;
  if (total_bytes <= 0) return est;
  const std::vector<std::string> names = normalize_output_formats(formats);
  const double gib = static_cast<double>(total_bytes) * kBytesToGiB;
  const double files_per_gib = file_count > 0 ? file_count / gib : -1.0;
  const LocalStateDocument state = load_local_state();

  bool fixed_set = false;
  const Json& perf = state["parse_perf"];
  if (perf.is_object()) {
    for (const char* name : kServerSources) {
      const Json& src = perf[name];
      if (!src.is_object()) continue;
      if (from_server_source(est, name, src, names, gib, files_per_gib, fixed_set)) break;
    }
  }
  if (est.parse_seconds == 0 && est.write_seconds == 0) {
    from_local_stats(est, state["local_parse_perf"], names, gib, files_per_gib);
  }

  if (!(est.parse_seconds > 0 || est.write_seconds > 0)) return ParseTimeEstimate{};

  if (!fixed_set) {
    const Json& local = state["local_parse_perf"];
    const std::int64_t n = local["fixed_samples"].as_int64();
    if (n < 1) {
      est.fixed_seconds = kDefaultFixedSeconds;
    } else {
      const double q = number(local, "fixed_seconds") / static_cast<double>(n);
      est.fixed_seconds = bounded_overhead_seconds(q, est.parse_seconds + est.write_seconds);
      // The runs that told their overhead before the work apart from the
      // rest (a history from before they did tells neither).
      const std::int64_t split = local["fixed_split_samples"].as_int64();
      const double before = number(local, "fixed_before_seconds");
      if (split >= 1 && before >= 0) {
        est.fixed_before_seconds = std::min(before / static_cast<double>(split), est.fixed_seconds);
      }
    }
  }
  const double total = est.parse_seconds + est.write_seconds + est.fixed_seconds;
  // Absurd statistics (rates near the largest double) overflow to infinity,
  // which would turn every percentage built on the estimate into NaN: such
  // an estimate is no estimate.
  if (!std::isfinite(total)) return ParseTimeEstimate{};
  const ProgressBands bands = ProgressBands::of_seconds(est.parse_seconds, est.write_seconds, est.fixed_seconds);
  est.parse_end_percent = bands.parse_end;
  est.write_end_percent = bands.write_end;
  return est;
}

void CloudClient::record_local_parse_perf(double parse_seconds, double write_seconds, std::int64_t bytes,
                                          double fixed_seconds,
                                          const std::map<std::string, double>& write_seconds_by_format,
                                          std::int64_t file_count, double fixed_before_seconds) {
  if (parse_seconds + write_seconds <= 0 || bytes <= 0) return;
  // Each figure within what the run's work can take: a run stopped for an
  // hour, or a clock that jumped, would price every later run by it.
  parse_seconds = bounded_parse_seconds(parse_seconds, bytes, file_count);
  std::map<std::string, double> by_format_bounded;
  double formats_seconds = 0.0;
  for (const auto& [name, seconds] : write_seconds_by_format) {
    const double bounded = bounded_write_seconds(to_lower_ascii(name), seconds, bytes, file_count);
    by_format_bounded[name] = bounded;
    formats_seconds += bounded;
  }
  if (!by_format_bounded.empty()) write_seconds = std::min(std::max(write_seconds, 0.0), formats_seconds);
  if (!std::isfinite(write_seconds)) write_seconds = 0.0;
  fixed_seconds = bounded_overhead_seconds(fixed_seconds, parse_seconds + std::max(write_seconds, 0.0));
  std::lock_guard<std::recursive_mutex> lock(state_mutex);
  LocalStateDocument state = load_local_state();
  Json local = state["local_parse_perf"].is_object() ? state["local_parse_perf"] : Json::object();
  const double run_bytes = static_cast<double>(bytes);

  // Fold an older single accumulator into the parse and write ones.
  const double older = number(local, "seconds");
  if (older > 0 && number(local, "bytes") > 0 && number(local, "seconds_parse") <= 0) {
    local.set("seconds_parse", older * 0.8);
    local.set("seconds_write", older * 0.2);
    local.erase("seconds");
  }
  // The runs summed, counted on from an older history's count of runs that
  // told their overhead; a count at its largest stays there.
  const double runs = number(local, "bytes") > 0 ? recorded_runs(local, "runs", "fixed_samples") : 0.0;
  if (runs > 0 && !(number(local, "at_once_bytes") > 0)) {
    // A history from before the files read at once were kept: its runs are
    // taken as read at once as many files as its mean run held. Else the
    // first run added would speak for every byte before it, and a history
    // of large captures then one of 10,000 small files would price the next
    // large capture (and the next 10,000 files) at twice their time.
    const double shape = recorded_files_per_gib(local);
    const double earlier_bytes = number(local, "bytes");
    if (shape >= 0) {
      local.set("at_once_bytes", earlier_bytes);
      local.set("at_once_inverse_bytes",
                earlier_bytes / parse_files_at_once(shape * earlier_bytes * kBytesToGiB / runs));
    }
  }
  local.set("runs", static_cast<std::int64_t>(std::min(runs + 1.0, 9.0e18)));
  local.set("seconds_parse", number(local, "seconds_parse") + std::max(parse_seconds, 0.0));
  local.set("seconds_write", number(local, "seconds_write") + std::max(write_seconds, 0.0));
  local.set("bytes", number(local, "bytes") + run_bytes);
  add_files(local, file_count, run_bytes);
  if (file_count > 0) {
    // The files its parse read at once, by bytes: a history of one large
    // capture and one of many small files parse at several times apart per
    // byte, and a mean shape of the two would tell neither.
    local.set("at_once_bytes", number(local, "at_once_bytes") + run_bytes);
    local.set("at_once_inverse_bytes", number(local, "at_once_inverse_bytes") +
                                           run_bytes / parse_files_at_once(static_cast<double>(file_count)));
  }

  if (!by_format_bounded.empty()) {
    Json by_format = local["write_by_format"].is_object() ? local["write_by_format"] : Json::object();
    for (const auto& [raw_name, seconds] : by_format_bounded) {
      const std::string name = to_lower_ascii(raw_name);
      if (!is_format_name(name) || !(seconds > 0)) continue;
      Json entry = by_format[name].is_object() ? by_format[name] : Json::object();
      entry.set("seconds", number(entry, "seconds") + seconds);
      // Every format is charged the whole input of the run.
      entry.set("bytes", number(entry, "bytes") + run_bytes);
      entry.set("samples", one_more(entry["samples"].as_int64()));
      add_files(entry, file_count, run_bytes);
      by_format.set(name, std::move(entry));
    }
    local.set("write_by_format", std::move(by_format));
  }
  if (fixed_seconds > 0) {
    local.set("fixed_seconds", number(local, "fixed_seconds") + fixed_seconds);
    local.set("fixed_samples", one_more(local["fixed_samples"].as_int64()));
    if (fixed_before_seconds >= 0) {
      local.set("fixed_before_seconds",
                number(local, "fixed_before_seconds") + std::min(fixed_before_seconds, fixed_seconds));
      local.set("fixed_split_samples", one_more(local["fixed_split_samples"].as_int64()));
    }
  }
  local.set("app_version", app_version);
  local.set("updated_at_utc", format_utc_iso8601(now_epoch_seconds()));
  state.set("local_parse_perf", std::move(local));
  save_local_state(state);
}

}  // namespace mml
