// The price list: what each step of a run costs from a history of earlier
// runs, and how a run's steps share the bands of the bar.
#include "engine/price_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace mml {
namespace {

constexpr std::int64_t kGiB = 1073741824;

// The share of the input's bytes the writers find rows in, for files of
// this many per GiB: some 4.5 KB of each capture gives none.
double row_share(double files_per_gib) { return std::max(1.0 - 4500.0 / kGiB * files_per_gib, 0.25); }

// The measured costs the list holds, per GiB (and per file for the parse):
// the parse with its merge reads as many files at once as the processors it
// may run on, and its cost per GiB falls with them.
constexpr double kCsv = 2.1, kXlsx = 22, kDb = 31;
constexpr double kParsePerFile = 0.00015;
constexpr double kParseStart = 0.015, kCsvStart = 0.01, kXlsxStart = 0.02, kDbStart = 0.01;
double parse_per_gib(double files) { return 1.5 + 7.2 / parse_files_at_once(files); }
// The parse's cost per GiB when the files are many or not known.
double many_files_parse_per_gib() { return parse_per_gib(1e9); }

// A format the history has no figure for is priced at its own measured cost
// scaled by what the history knows, never at another format's figure nor at
// the overall writing rate.
TEST(PriceList, FormatsArePricedByTheirOwnFigureOrTheirOwnCostScaled) {
  const double nan = std::nan("");
  struct Case {
    const char* name;
    double parse_figure, write_figure;
    std::map<std::string, double> by_format;
    std::vector<std::string> formats;
    double parse;
    std::map<std::string, double> write;
    double files_per_gib = 0;
  };
  const double parse = many_files_parse_per_gib();
  const std::vector<Case> cases = {
      {"own figures", 20, 12, {{"csv", 2}, {"xlsx", 10}}, {"xlsx", "csv"}, 20, {{"xlsx", 10}, {"csv", 2}}},
      {"another format's only: its own cost at the history's scale",
       20, 2, {{"csv", 2}},
       {"xlsx", "db"},
       20,
       {{"xlsx", 2.0 * kXlsx / kCsv}, {"db", 2.0 * kDb / kCsv}}},
      {"two figures scale a third together",
       20, 0, {{"csv", 2 * kCsv}, {"xlsx", 4 * kXlsx}},
       {"db"},
       20,
       {{"db", kDb * (2 * kCsv + 4 * kXlsx) / (kCsv + kXlsx)}}},
      {"only the overall writing: the formats' mean at its rate",
       20, 2 * (kCsv + kXlsx + kDb) / 3, {},
       {"csv", "xlsx"},
       20,
       {{"csv", 2 * kCsv}, {"xlsx", 2 * kXlsx}}},
      {"only a parse figure", 2 * parse, 0, {}, {"db"}, 2 * parse, {{"db", 2 * kDb}}},
      {"only writing figures price the parse too", 0, 0, {{"csv", 2 * kCsv}}, {"csv"}, 2 * parse, {{"csv", 2 * kCsv}}},
      {"a far-wrong figure scales the others with it",
       20, 0, {{"csv", 60}},
       {"xlsx", "csv"},
       20,
       {{"xlsx", 60.0 * kXlsx / kCsv}, {"csv", 60}}},
      {"a figure past what this program can take: at the bound, a hundred times the measured cost",
       20, 0, {{"csv", 400}},
       {"xlsx", "csv"},
       20,
       {{"xlsx", 100.0 * kXlsx}, {"csv", 100.0 * kCsv}}},
      {"an unknown name: its own figure or nothing",
       20, 0, {{"csv", 2}, {"pdf", 7}},
       {"pdf", "odt"},
       20,
       {{"pdf", 7}}},
      {"unusable figures tell nothing",
       20, 0, {{"csv", nan}, {"xlsx", -3}, {"db", std::numeric_limits<double>::infinity()}},
       {"csv"},
       20,
       {{"csv", 20.0 * kCsv / parse}}},
      {"no history at all", 0, 0, {}, {"csv", "db"}, 0, {}},
      {"many small files: the known format against its own cost on that shape",
       180, 0, {{"csv", 4.7}},
       {"db", "csv"},
       180,
       {{"db", kDb * 4.7 / kCsv}, {"csv", 4.7}},
       50000},
      {"many small files without a format's figure: the parse priced on that shape",
       0, 0, {{"csv", 4.5}},
       {"xlsx"},
       4.5 / (kCsv * row_share(50000)) * (parse + kParsePerFile * 50000),
       {{"xlsx", 4.5 * kXlsx / kCsv}},
       50000},
  };
  for (const Case& c : cases) {
    const PriceHistory history{c.parse_figure, c.write_figure, c.by_format};
    const HistoryPrices prices = price_from_history(history, c.formats, c.files_per_gib);
    EXPECT_NEAR(prices.parse_per_gib, c.parse, 1e-9 * c.parse) << c.name;
    ASSERT_EQ(prices.write_per_gib_by_format.size(), c.write.size()) << c.name;
    for (const auto& [format, rate] : c.write) {
      EXPECT_NEAR(prices.write_per_gib_by_format.at(format), rate, 1e-9) << c.name << " " << format;
    }
  }
}

// A run's steps in seconds: the expected parse shared with the merge as the
// input's number of files puts it, each output by its own expected seconds
// or its measured cost at the expected work's scale, and the measured costs
// alone without an estimate; every measured cost holds its step's start-up.
TEST(PriceList, ARunsStepsShareItsWork) {
  using F = ExportFormat;
  struct Case {
    const char* name;
    double parse, write;
    std::map<std::string, double> by_format;
    int files;
    std::vector<F> outputs;
    double parse_and_merge;
    std::vector<double> writes;
  };
  const std::vector<Case> cases = {
      {"the estimate's seconds", 30, 100, {{"csv", 10}, {"db", 90}}, 6, {F::csv, F::db}, 30, {10, 90}},
      {"one output unpriced: its cost at the priced one's scale", 30, 10, {{"csv", 10}}, 6, {F::csv, F::xlsx}, 30,
       {10, 10 * (kXlsxStart + kXlsx * row_share(6)) / (kCsvStart + kCsv * row_share(6))}},
      {"no estimate: the measured costs", 0, 0, {}, 1, {F::xlsx, F::db}, kParseStart + parse_per_gib(1) + kParsePerFile,
       {kXlsxStart + kXlsx * row_share(1), kDbStart + kDb * row_share(1)}},
  };
  for (const Case& c : cases) {
    const RunPrices prices = price_run({c.parse, c.write, c.by_format}, kGiB, c.files, c.outputs);
    EXPECT_NEAR(prices.parse_seconds + prices.merge_seconds, c.parse_and_merge, 1e-9) << c.name;
    ASSERT_EQ(prices.write_seconds.size(), c.writes.size()) << c.name;
    for (std::size_t i = 0; i < c.writes.size(); ++i) EXPECT_NEAR(prices.write_seconds[i], c.writes[i], 1e-9) << c.name;
  }

  // Many small files make the merge a larger part of the parse's time (a
  // sixth of it for six files of 200 MB, near a quarter for 10,000).
  const ExpectedWork expected{100, 50, {{"csv", 50}}};
  const RunPrices few = price_run(expected, 200 * 1000 * 1000, 6, {F::csv});
  const RunPrices many = price_run(expected, 200 * 1000 * 1000, 10000, {F::csv});
  EXPECT_LT(few.merge_seconds, 20);
  EXPECT_GT(many.merge_seconds, 20);
  EXPECT_NEAR(many.parse_seconds + many.merge_seconds, 100, 1e-9);

  // Without an estimate the parse band is the parse and merge's measured
  // share of the work, within the bands' limits.
  const RunPrices measured = price_run(ExpectedWork(), kGiB, 1, {F::csv});
  const double parse_and_merge = kParseStart + parse_per_gib(1) + kParsePerFile;
  EXPECT_NEAR(measured.bands(95).parse_end,
              95 * parse_and_merge / (parse_and_merge + kCsvStart + kCsv * row_share(1)), 1e-9);
  EXPECT_DOUBLE_EQ(price_run(ExpectedWork(), kGiB, 1, {F::csv, F::xlsx, F::db}).bands(10).parse_end, 10);
}

// Overhead the estimate expects around the work, spent before the work
// began (a wait on the cloud), is not expected again after it: the writing
// ends that much nearer the job's end.
TEST(PriceList, OverheadSpentBeforeTheWorkIsNotExpectedAfterIt) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const ProgressBands given{30, 60};
  const ExpectedWork estimate{30, 30, {}};
  struct Case {
    const char* name;
    ExpectedWork expected;
    double fixed;
    double spent;
    double parse_end;
    double write_end;
  };
  const std::vector<Case> cases = {
      {"nothing spent", estimate, 40, 0, 30, 60},
      {"part of the overhead spent", estimate, 40, 20, 37.5, 75},
      {"all of it spent: the writing ends at its most", estimate, 40, 50, 50, 99.5},
      {"no time spent", estimate, 40, nan, 30, 60},
      {"no estimate: the bands as they are", ExpectedWork(), 40, 20, 30, 60},
  };
  for (const Case& c : cases) {
    const ProgressBands bands = bands_after_overhead(given, c.expected, c.fixed, c.spent);
    EXPECT_DOUBLE_EQ(bands.parse_end, c.parse_end) << c.name;
    EXPECT_DOUBLE_EQ(bands.write_end, c.write_end) << c.name;
  }
}

// A history prices work of another shape: a machine that costs k times the
// measured costs on every step gives its seconds for one shape, and the run
// of another shape is priced at k times its own measured cost. The parse of
// one large capture costs several times more per GiB than that of eight or
// more files read at once, so a history of one prices the other by the
// files its runs read at once (as its record tells them, the runs weighed by
// their bytes). A history that does not know its shape prices per GiB as it
// is.
TEST(PriceList, AHistoryOfOneShapePricesAnother) {
  struct Shape {
    double gib;
    double files;
  };
  struct Case {
    const char* name;
    std::vector<Shape> history;  // its runs
    bool shape_known;
    Shape run;
  };
  const Shape one_large{0.53, 1}, small_files{0.098, 10000}, hundred{0.268, 100}, eight{0.268, 8}, tiny{1.6e-6, 1};
  const std::vector<Case> cases = {
      {"many small files, then one large capture", {small_files}, true, one_large},
      {"one large capture, then many small files", {one_large}, true, small_files},
      {"one large capture, then a hundred files", {one_large}, true, hundred},
      {"eight captures, then one large", {eight}, true, one_large},
      {"a mild change of shape", {{0.53, 6}}, true, one_large},
      {"a history of both shapes prices either", {small_files, one_large}, true, one_large},
      {"a history of both shapes prices either", {small_files, one_large}, true, small_files},
      {"a tiny first try and a hundred files price one large capture", {tiny, hundred}, true, one_large},
      {"an older record without a file count: per GiB as it is", {small_files}, false, one_large},
  };
  const double k = 3.0;
  for (const Case& c : cases) {
    double gib = 0, files = 0, parse = 0, csv = 0, db = 0, inverse = 0;
    for (const Shape& run : c.history) {
      gib += run.gib;
      files += run.files;
      parse += k * (parse_per_gib(run.files) * run.gib + kParsePerFile * run.files);
      csv += k * kCsv * run.gib * row_share(run.files / run.gib);
      db += k * kDb * run.gib * row_share(run.files / run.gib);
      inverse += run.gib / parse_files_at_once(run.files);
    }
    PriceHistory history{parse / gib, (csv + db) / gib, {{"csv", csv / gib}, {"db", db / gib}}};
    if (c.shape_known) {
      history.files_per_gib = files / gib;
      history.files_per_gib_by_format = {{"csv", files / gib}, {"db", files / gib}};
      history.files_at_once = gib / inverse;
    }
    const HistoryPrices prices = price_from_history(history, {"csv", "db"}, c.run.files / c.run.gib, c.run.gib);
    const double run_parse =
        c.shape_known ? k * (parse_per_gib(c.run.files) + kParsePerFile * c.run.files / c.run.gib) : parse / gib;
    const double rows = row_share(c.run.files / c.run.gib);
    const double run_csv = c.shape_known ? k * kCsv * rows : csv / gib;
    const double run_db = c.shape_known ? k * kDb * rows : db / gib;
    // (The writers see the runs' mean shape: a tiny run's few rows move it
    // by a hundred-thousandth.)
    EXPECT_NEAR(prices.parse_per_gib, run_parse, 1e-9 * run_parse) << c.name;
    EXPECT_NEAR(prices.write_per_gib_by_format.at("csv"), run_csv, 1e-4 * run_csv) << c.name;
    EXPECT_NEAR(prices.write_per_gib_by_format.at("db"), run_db, 1e-4 * run_db) << c.name;
  }
  // Work of unknown shape is taken to share the history's.
  const PriceHistory small{80, 0, {}, 10000 / 0.093};
  EXPECT_DOUBLE_EQ(price_from_history(small, {}, -1).parse_per_gib, 80);
}

// A history of one run of one size prices a run of another size: this
// machine takes 1.5 times the measured costs per byte and per file, and its
// steps a start-up of their own (a cold start: a quarter of a second for the
// parse, a tenth for the writing; a loaded one, twice their measured
// start-up; or a writer whose first file waited 0.4 s for the disk's sync).
// The start-up a tiny run is made of is priced as start-up, not spread over
// its few bytes nor taken for slowness per byte, and what the history cannot
// tell of the speed per byte is taken from the measured costs, so every
// price stays within three times the run's true time, and a tiny run's
// price of a large one within its start-up of the measured cost.
TEST(PriceList, AOneRunHistoryPricesARunOfAnotherSize) {
  const double k = 1.5;
  struct Size {
    const char* name;
    double gib;
    double files;
  };
  const std::vector<Size> sizes = {{"1.7 KB", 1700.0 / kGiB, 1},
                                   {"20 KB", 20000.0 / kGiB, 1},
                                   {"10,000 captures of 20 KB", 0.186, 10000},
                                   {"100 captures of 2.9 MB", 0.268, 100},
                                   {"one capture of 288 MB", 0.268, 1}};
  for (const auto& starts : {std::pair{0.25, 0.1}, std::pair{0.03, 0.02}, std::pair{0.03, 0.4}}) {
    const double parse_start = starts.first, csv_start = starts.second;
    const auto parse_work = [&](const Size& s) { return parse_per_gib(s.files) * s.gib + kParsePerFile * s.files; };
    const auto csv_work = [&](const Size& s) { return kCsv * s.gib * row_share(s.files / s.gib); };
    const auto parse_time = [&](const Size& s) { return parse_start + k * parse_work(s); };
    const auto csv_time = [&](const Size& s) { return csv_start + k * csv_work(s); };
    for (const Size& history_run : sizes) {
      PriceHistory history;
      history.parse_per_gib = parse_time(history_run) / history_run.gib;
      history.write_per_gib_by_format = {{"csv", csv_time(history_run) / history_run.gib}};
      history.files_per_gib = history_run.files / history_run.gib;
      history.files_per_gib_by_format = {{"csv", history.files_per_gib}};
      history.measured_gib = history_run.gib;
      history.runs = 1;
      history.measured_gib_by_format = {{"csv", history_run.gib}};
      history.runs_by_format = {{"csv", 1}};
      history.files_at_once = parse_files_at_once(history_run.files);
      for (const Size& run : sizes) {
        const HistoryPrices prices = price_from_history(history, {"csv", "db"}, run.files / run.gib, run.gib);
        const double parse = prices.parse_per_gib * run.gib;
        const double csv = prices.write_per_gib_by_format.at("csv") * run.gib;
        const std::string name = std::string(history_run.name) + " then " + run.name + " at start-up " +
                                 std::to_string(parse_start) + "/" + std::to_string(csv_start);
        // Within three times, or a tenth of a second on a step of a few
        // hundredths (no estimate shows less than half a second a step).
        EXPECT_GT(parse, parse_time(run) / 3) << name;
        EXPECT_LT(parse, std::max(parse_time(run) * 3, parse_time(run) + 0.1)) << name;
        EXPECT_GT(csv, csv_time(run) / 3) << name;
        EXPECT_LT(csv, std::max(csv_time(run) * 3, csv_time(run) + 0.1)) << name;
        if (history_run.gib == run.gib && history_run.files == run.files) {
          EXPECT_NEAR(parse, parse_time(run), 1e-9 * parse) << name;
        }
        if (history_run.gib < 1e-4 && run.gib > 0.1) {
          EXPECT_LT(parse, parse_start + 1.01 * parse_work(run)) << name;
          EXPECT_LT(csv, csv_start + 1.01 * csv_work(run)) << name;
        }
      }
    }
  }

  // A history saying one byte took a second, or a thousand years: the
  // second is its start-up, the thousand years are bounded to what a
  // start-up can take, and the speed per byte stays the measured one.
  for (const double seconds : {1.0, 3.2e10}) {
    PriceHistory absurd;
    absurd.parse_per_gib = seconds * kGiB;
    absurd.measured_gib = 1.0 / kGiB;
    absurd.runs = 1;
    const double parse = price_from_history(absurd, {}, 1 / 0.2, 0.2).parse_per_gib * 0.2;
    EXPECT_LT(parse, 100 * kParseStart + 5 + 1.01 * (parse_per_gib(1) * 0.2 + kParsePerFile)) << seconds;
  }
}

// The re-pricing of a run of three steps priced 10, 10 and 20 seconds on a
// bar whose work ends at 90: once a step ends (or shows its speed), what the
// work done cost against its price corrects the steps ahead, the step under
// way by its own speed too; the percentage reached stays and the rest of the
// span is shared by the corrected prices.
// Half of a step priced 10 s done in 2.5 s after 10 s as priced: what is
// left of it by its price corrected by the whole run and by its own speed.
const double kFastLeft = 0.5 * ((1 - std::sqrt(0.5)) * 10 * 12.5 / 15 + std::sqrt(0.5) * 5);

// A step has done `done` of its work in `seconds`.
struct Observed {
  std::size_t step;
  double done, seconds;
};

TEST(RunRepricing, TheSpanLeftIsSharedByTheCorrectedPrices) {
  struct Case {
    const char* name;
    std::vector<Observed> observed;
    double anchor_percent;  // the percentage where the last observation left the bar
    std::vector<double> left;  // the corrected seconds of each step from there on
    double spent = 0;  // seconds the run spent before its first step
  };
  const std::vector<Case> cases = {
      {"as priced", {{0, 1, 10}}, 22.5, {0, 10, 20}},
      {"the first step cheaper than priced", {{0, 1, 5}}, 22.5, {0, 5, 10}},
      {"the first step dearer than priced", {{0, 1, 20}}, 22.5, {0, 20, 40}},
      {"half a step at half its price's speed", {{0, 0.5, 10}}, 11.25, {10, 20, 40}},
      {"half a step slow, then it ends fast", {{0, 0.5, 10}, {0, 1, 12}}, 22.5, {0, 12, 24}},
      {"two steps: the whole run's cost corrects the last", {{0, 1, 5}, {1, 1, 15}}, 45, {0, 0, 20}},
      {"a step done in no time tells little", {{0, 1, 0}}, 22.5, {0, 10.0 / 64, 20.0 / 64}},
      {"a report from a step already passed changes nothing", {{0, 1, 5}, {0, 0.5, 99}}, 22.5, {0, 5, 10}},
      // The second step at twice the speed of its price, the first as
      // priced: the whole run's cost is 12.5 of 15 priced, and the bar, at
      // 33.75 then, catches up with the time's share of the corrected whole.
      {"a step faster than the others: the bar catches up with the time",
       {{0, 1, 10}, {1, 0.5, 2.5}},
       90 * 12.5 / (12.5 + kFastLeft + 20 * 12.5 / 15),
       {0, kFastLeft, 20 * 12.5 / 15}},
      // A request's checks took 10 s before the run: the bar starts at 18,
      // their share of the whole, and takes them into the time's share.
      {"seconds spent before the run count as work done", {{0, 1, 10}}, 36, {0, 10, 20}, 10},
  };
  for (const Case& c : cases) {
    RunRepricing run({10, 10, 20}, 90, c.spent);
    EXPECT_NEAR(run.percent(0, 0), 90 * c.spent / (c.spent + 40), 1e-9) << c.name;
    double last = 0;
    for (const Observed& o : c.observed) {
      const double before = run.percent(o.step, o.done);
      run.observe(o.step, o.done, o.seconds);
      EXPECT_GE(run.percent(o.step, o.done), before - 1e-9) << c.name;
      EXPECT_GE(run.percent(o.step, o.done), last - 1e-9) << c.name;
      last = run.percent(o.step, o.done);
    }
    const Observed& at = c.observed.back();
    EXPECT_NEAR(run.percent(at.step, at.done), c.anchor_percent, 1e-9) << c.name;
    double total = 0;
    for (const double seconds : c.left) total += seconds;
    EXPECT_NEAR(run.seconds_left(at.step, at.done), total, 1e-9) << c.name;
    // Each step's end: the anchor plus the corrected seconds before it of
    // the span to 90.
    double before = 0;
    for (std::size_t step = 0; step < c.left.size(); ++step) {
      if (c.left[step] <= 0) continue;
      before += c.left[step];
      EXPECT_NEAR(run.percent(step, 1.0), c.anchor_percent + (90 - c.anchor_percent) * before / total, 1e-9)
          << c.name << " step " << step;
    }
    // And the bar walks on from there without going back.
    double walked = run.percent(at.step, at.done);
    for (std::size_t step = 0; step < 3; ++step) {
      for (double done = 0; done <= 1.0; done += 0.125) {
        EXPECT_GE(run.percent(step, done), walked - 1e-9) << c.name;
        if (step >= at.step) walked = run.percent(step, done);
      }
    }
    EXPECT_NEAR(run.percent(2, 1.0), 90, 1e-9) << c.name;
  }

  // Seconds before the run that are no time at all start the bar at 0 and
  // leave the re-pricing as it is without them.
  for (const double spent : {std::numeric_limits<double>::quiet_NaN(), -5.0,
                             std::numeric_limits<double>::infinity()}) {
    RunRepricing run({10, 10, 20}, 90, spent);
    EXPECT_EQ(run.percent(0, 0), 0) << spent;
    run.observe(0, 1, 10);
    EXPECT_NEAR(run.percent(1, 0), 22.5, 1e-9) << spent;
  }
}

// A parse and a merge priced 10 s each and a writing step priced 20 s: the
// steps of the parse's kind correct each other; the writing, not yet seen,
// keeps its price through a mild correction (another machine slows the
// kinds unlike) and takes what goes beyond twice either way, as from a
// history wrong for every step; then it goes by its own.
TEST(RunRepricing, AStepOfAnotherKindTakesALargeCorrection) {
  struct Case {
    const char* name;
    std::vector<Observed> observed;
    double left;  // the corrected seconds of the run left from the last observation
  };
  const std::vector<Case> cases = {
      {"the parse at twice its price: the writing as priced", {{0, 1, 20}}, 20 + 20},
      {"the parse at half its price: the writing as priced", {{0, 1, 5}}, 5 + 20},
      {"the parse and the merge at twice their price", {{0, 1, 20}, {1, 1, 20}}, 20},
      {"the parse at four times its price: the writing at twice", {{0, 1, 40}}, 40 + 40},
      {"the parse at a quarter of its price: the writing at half", {{0, 1, 2.5}}, 2.5 + 10},
      {"a history thirty times too dear", {{0, 1, 1.0 / 3}}, 10.0 / 30 + 20.0 / 15},
      {"a history thirty times too cheap", {{0, 1, 300}}, 300 + 300},
      {"half the writing as priced after a dear parse: its own speed",
       {{0, 1, 300}, {1, 1, 300}, {2, 0.5, 10}},
       10},
  };
  for (const Case& c : cases) {
    RunRepricing run({10, 10, 20}, 90, 0, 2);
    double last = 0;
    for (const Observed& o : c.observed) {
      run.observe(o.step, o.done, o.seconds);
      EXPECT_GE(run.percent(o.step, o.done), last - 1e-9) << c.name;
      last = run.percent(o.step, o.done);
    }
    const Observed& at = c.observed.back();
    EXPECT_NEAR(run.seconds_left(at.step, at.done), c.left, 1e-9) << c.name;
    EXPECT_NEAR(run.percent(2, 1.0), 90, 1e-9) << c.name;
  }
}

TEST(ProgressBands, LimitsAndShares) {
  struct Case {
    double parse, write, want_parse, want_write;
  };
  const double nan = std::nan("");
  const Case cases[] = {{70, 95, 70, 95},    {5, 200, 10, 99.5},  {95, 50, 90, 91},
                        {60, 60.5, 60, 61},  {nan, nan, 70, 95},  {nan, 80, 70, 80}};
  for (const Case& c : cases) {
    const ProgressBands bands = ProgressBands::limited(c.parse, c.write);
    EXPECT_DOUBLE_EQ(bands.parse_end, c.want_parse) << c.parse << "," << c.write;
    EXPECT_DOUBLE_EQ(bands.write_end, c.want_write) << c.parse << "," << c.write;
  }
  const ProgressBands bands = ProgressBands::of_seconds(60, 20, 1.5);
  EXPECT_NEAR(bands.parse_end, 6000 / 81.5, 1e-9);
  EXPECT_NEAR(bands.write_end, 8000 / 81.5, 1e-9);
  const ProgressBands even{50, 90};
  EXPECT_DOUBLE_EQ(even.work_of_percent(45), 0.5);
  EXPECT_DOUBLE_EQ(even.work_of_percent(99), 1.0);
  EXPECT_DOUBLE_EQ(even.within_parse(25), 50);
  EXPECT_DOUBLE_EQ(even.within_writing(70), 50);
  EXPECT_DOUBLE_EQ(even.within_writing(20), 0);
}

}  // namespace
}  // namespace mml
