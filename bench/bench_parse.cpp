// Parse-stage throughput: read, decode, recognise and stage TSV for synthetic
// captures, beside `cat` of the same files in the same run.
//
//   bench_parse [--dir DIR] [--total-bytes N] [--files N] [--seed S] [--keep]
//
// Two scenarios, each in its own child process so that its peak resident
// memory is its own: N files parsed on a file pool (one section worker each,
// as a multi-file conversion does), and one file of the total size parsed
// with a section pool (as a single-file conversion does).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_help.h"
#include "tools/capture_generator.h"
#include "engine/file_parser.h"
#include "engine/thread_pool.h"
#include "platform/memory.h"

namespace fs = std::filesystem;

namespace {

using mml::bench::now_seconds;
using mml::bench::total_size;

double cat_seconds(const std::vector<fs::path>& files) {
  std::string command = "cat";
  for (const auto& f : files) command += " '" + f.string() + "'";
  command += " > /dev/null";
  const double start = now_seconds();
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "cat failed\n");
  return now_seconds() - start;
}

void parse_many(const std::vector<fs::path>& files, const fs::path& stage) {
  const int workers = mml::compute_worker_count(static_cast<int>(files.size()), 1.5, 16);
  mml::ThreadPool pool(workers);
  std::vector<std::future<mml::FileParseResult>> results;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const fs::path folder = stage / ("file_" + std::to_string(i));
    fs::create_directories(folder);
    results.push_back(pool.submit([&files, i, folder] {
      return mml::parse_capture_file(files[i], folder, std::nullopt, std::nullopt, 1, {});
    }));
  }
  for (auto& r : results) r.get();
}

void parse_one(const fs::path& file, const fs::path& stage) {
  fs::create_directories(stage);
  const int workers = mml::section_worker_count_for(1, std::thread::hardware_concurrency());
  mml::parse_capture_file(file, stage, std::nullopt, std::nullopt, workers, {});
}

struct Measure {
  double seconds;   // wall clock
  double cpu;       // user + system seconds of the child
  double peak_mb;   // the child's peak resident memory
};

// Runs fn in a child process.
template <class Fn>
Measure measure_in_child(Fn fn) {
  const double start = now_seconds();
  const pid_t pid = fork();
  if (pid == 0) {
    try {
      fn();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "error: %s\n", e.what());
      _exit(1);
    }
    _exit(0);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  const double seconds = now_seconds() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "scenario failed\n");
  const double cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                     usage.ru_stime.tv_usec / 1e6;
  return {seconds, cpu, static_cast<double>(usage.ru_maxrss) / 1024.0};
}

}  // namespace

const char* const kUsage =
    "usage: bench_parse [--dir DIR] [--total-bytes N] [--files N] [--seed S] [--keep]\n"
    "  --dir DIR         folder for the generated captures (default: the temporary folder)\n"
    "  --total-bytes N   input size (default 1073741824)\n"
    "  --files N         captures the input is shared by (default 16)\n"
    "  --seed S          generator seed (default 1)\n"
    "  --keep            keep the generated captures\n";

int main(int argc, char** argv) {
  if (mml::bench::asked_for_help(argc, argv, kUsage)) return 0;
  // As the converter does before it parses.
  mml::platform::keep_freed_memory_for_reuse();
  fs::path dir = fs::temp_directory_path() / "mml_bench_parse";
  std::int64_t total = 1LL << 30;
  int files = 16;
  std::uint64_t seed = 1;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--dir" && i + 1 < argc) dir = argv[++i];
    else if (a == "--total-bytes" && i + 1 < argc) total = std::stoll(argv[++i]);
    else if (a == "--files" && i + 1 < argc) files = std::stoi(argv[++i]);
    else if (a == "--seed" && i + 1 < argc) seed = std::stoull(argv[++i]);
    else if (a == "--keep") keep = true;
    else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }

  // Captures are reused between runs when present with the same layout.
  const fs::path many_dir = dir / ("many_" + std::to_string(files) + "_" + std::to_string(total));
  const fs::path one_dir = dir / ("one_" + std::to_string(total));
  std::vector<fs::path> many;
  for (int i = 0; i < files; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "capture_%03d.txt", i + 1);
    many.push_back(many_dir / name);
  }
  if (!fs::exists(many.back())) {
    std::printf("generating %d captures of %lld bytes in all...\n", files, static_cast<long long>(total));
    std::fflush(stdout);
    many = mml::bench::generate_captures(many_dir, files, total, seed);
  }
  const fs::path one = one_dir / "capture_001.txt";
  if (!fs::exists(one)) {
    std::printf("generating one capture of %lld bytes...\n", static_cast<long long>(total));
    std::fflush(stdout);
    mml::bench::generate_captures(one_dir, 1, total, seed + 1);
  }

  const double mb = 1024.0 * 1024.0;
  std::printf("hardware threads: %u\n", std::thread::hardware_concurrency());

  {
    const std::int64_t bytes = total_size(many);
    const double cat = cat_seconds(many);
    const fs::path stage = dir / "stage_many";
    fs::remove_all(stage);
    const Measure m = measure_in_child([&] { parse_many(many, stage); });
    std::printf("%d files, %.0f MB: parse %.1f MB/s (%.2f s, %.2f s CPU), peak %.0f MB | cat %.1f MB/s (%.2f s)\n",
                files, bytes / mb, bytes / mb / m.seconds, m.seconds, m.cpu, m.peak_mb, bytes / mb / cat, cat);
    if (!keep) fs::remove_all(stage);
  }
  {
    const std::int64_t bytes = static_cast<std::int64_t>(fs::file_size(one));
    const double cat = cat_seconds({one});
    const fs::path stage = dir / "stage_one";
    fs::remove_all(stage);
    const Measure m = measure_in_child([&] { parse_one(one, stage); });
    std::printf("1 file, %.0f MB: parse %.1f MB/s (%.2f s, %.2f s CPU), peak %.0f MB | cat %.1f MB/s (%.2f s)\n",
                bytes / mb, bytes / mb / m.seconds, m.seconds, m.cpu, m.peak_mb, bytes / mb / cat, cat);
    if (!keep) fs::remove_all(stage);
  }
  return 0;
}
