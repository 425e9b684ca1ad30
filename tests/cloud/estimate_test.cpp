// Parse-time estimates from server and local statistics, and the recording
// of finished runs.
#include <limits>
#include <gtest/gtest.h>

#include "engine/price_list.h"
#include "tests/cloud/local_store_fixture.h"

namespace mml {
namespace {

using testing::LocalStoreTest;

constexpr std::int64_t kGiB = 1073741824;
constexpr std::int64_t kMiB = 1048576;

Json parse(const std::string& text) { return Json::parse(text); }

class EstimateTest : public LocalStoreTest {
 protected:
  void store(const std::string& state_json) {
    Json state = parse(state_json);
    make_client()->save_local_state(state);
  }
  ParseTimeEstimate estimate(std::int64_t bytes, std::vector<std::string> formats = {}) {
    return make_client()->estimate_parse_time(bytes, formats);
  }
};

TEST(NormalizeOutputFormats, LowerCasesTrimsAndDropsBadOrRepeatedNames) {
  const std::vector<std::string> in = {"XLSX", " csv ", "csv", "a/b", std::string(33, 'x'), "", "my-fmt_2",
                                       std::string(32, 'y')};
  EXPECT_EQ(normalize_output_formats(in),
            (std::vector<std::string>{"xlsx", "csv", "my-fmt_2", std::string(32, 'y')}));
}

TEST_F(EstimateTest, WorkedExamples) {
  store(R"({"parse_perf":{"preferred":{"avg_seconds_per_gb_parse":30,"avg_seconds_per_gb_write":10,
            "fixed_sample_count":0,"app_version_basis":"2.1.9","sample_count":12}}})");
  const ParseTimeEstimate big = estimate(2 * kGiB);
  EXPECT_DOUBLE_EQ(big.parse_seconds, 60);
  EXPECT_DOUBLE_EQ(big.write_seconds, 20);
  EXPECT_DOUBLE_EQ(big.fixed_seconds, 1.5);
  EXPECT_NEAR(big.parse_end_percent, 6000 / 81.5, 1e-9);
  EXPECT_NEAR(big.write_end_percent, 8000 / 81.5, 1e-9);
  EXPECT_TRUE(big.write_seconds_by_format.empty());
  // A format the source has no figure for costs what it is measured to cost
  // beside the formats' mean, at the source's overall writing rate.
  const ParseTimeEstimate xlsx = estimate(2 * kGiB, {"xlsx"});
  EXPECT_NEAR(xlsx.write_seconds, 2 * 10 * 22 / ((2.1 + 22 + 31) / 3), 1e-9);
  EXPECT_EQ(xlsx.write_seconds_by_format.size(), 1u);
  EXPECT_EQ(big.source, "preferred");
  EXPECT_EQ(big.app_version_basis, "2.1.9");
  EXPECT_EQ(big.sample_count, 12);

  const ParseTimeEstimate small = estimate(kMiB);
  EXPECT_DOUBLE_EQ(small.parse_seconds, 0.5);
  EXPECT_DOUBLE_EQ(small.write_seconds, 0.5);
  EXPECT_DOUBLE_EQ(small.parse_end_percent, 20);
  EXPECT_DOUBLE_EQ(small.write_end_percent, 40);
}

TEST_F(EstimateTest, NothingToEstimateGivesTheDefaults) {
  store(R"({"parse_perf":{"global":{"avg_seconds_per_gb_parse":30}}})");
  for (const std::int64_t bytes : {std::int64_t{0}, std::int64_t{-5}}) {
    const ParseTimeEstimate e = estimate(bytes, {"csv"});
    EXPECT_EQ(e.parse_seconds, 0);
    EXPECT_EQ(e.write_seconds, 0);
    EXPECT_EQ(e.fixed_seconds, 0);
    EXPECT_EQ(e.parse_end_percent, 70);
    EXPECT_EQ(e.write_end_percent, 95);
    EXPECT_TRUE(e.source.empty());
  }
  store(R"({"parse_perf":{"preferred":{"avg_seconds_per_gb_parse":0}},"local_parse_perf":{"bytes":0}})");
  const ParseTimeEstimate none = estimate(kGiB);
  EXPECT_EQ(none.fixed_seconds, 0);
  EXPECT_EQ(none.parse_end_percent, 70);
}

TEST_F(EstimateTest, ServerSourceTable) {
  struct Case {
    const char* name;
    const char* perf;
    std::vector<std::string> formats;
    const char* source;
    double parse, write, fixed;
    std::map<std::string, double> by_format;
  } cases[] = {
      {"first usable source in order", R"({"preferred":{"avg_seconds_per_gb_parse":0},
         "global":{"avg_seconds_per_gb_parse":8,"avg_seconds_per_gb_write":4},
         "device":{"avg_seconds_per_gb_parse":99}})",
       {}, "device", 99, 0.5, 1.5, {}},
      {"only global usable", R"({"preferred":{"avg_seconds_per_gb_write":-1},"global":{"avg_seconds_per_gb_parse":8}})",
       {}, "global", 8, 0.5, 1.5, {}},
      {"older single rate split four to one", R"({"global":{"avg_seconds_per_gb":50}})", {}, "global", 40, 10, 1.5,
       {}},
      {"per-format data for one format only: the other at its measured cost, scaled",
       R"({"preferred":{"avg_seconds_per_gb_parse":10,"avg_seconds_per_gb_write_by_format":{"xlsx":{"avg_seconds_per_gb_write":6}}}})",
       {"xlsx", "csv"}, "preferred", 10, 6.0 / 22 * 2.1 + 6, 1.5, {{"xlsx", 6}, {"csv", 6.0 / 22 * 2.1}}},
      {"per-format data and a source write rate: the rate stands in for no format",
       R"({"preferred":{"avg_seconds_per_gb_parse":10,"avg_seconds_per_gb_write":5,"avg_seconds_per_gb_write_by_format":{"xlsx":{"avg_seconds_per_gb_write":6}}}})",
       {"XLSX", "csv"}, "preferred", 10, 6.0 / 22 * 2.1 + 6, 1.5, {{"xlsx", 6}, {"csv", 6.0 / 22 * 2.1}}},
      {"server fixed samples without a value", R"({"preferred":{"avg_seconds_per_gb_parse":10,"fixed_sample_count":2}})",
       {}, "preferred", 10, 0.5, 0, {}},
      {"server fixed seconds", R"({"preferred":{"avg_seconds_per_gb_parse":10,"fixed_sample_count":true,"avg_fixed_seconds":4}})",
       {}, "preferred", 10, 0.5, 4, {}},
  };
  for (const auto& c : cases) {
    store(std::string(R"({"local_parse_perf":{"fixed_seconds":9,"fixed_samples":3},"parse_perf":)") + c.perf + "}");
    const ParseTimeEstimate e = estimate(kGiB, c.formats);
    EXPECT_EQ(e.source, c.source) << c.name;
    EXPECT_DOUBLE_EQ(e.parse_seconds, c.parse) << c.name;
    EXPECT_DOUBLE_EQ(e.write_seconds, c.write) << c.name;
    // Without server fixed samples the local mean (9 / 3) applies.
    EXPECT_DOUBLE_EQ(e.fixed_seconds, c.fixed == 1.5 ? 3.0 : c.fixed) << c.name;
    EXPECT_EQ(e.write_seconds_by_format, c.by_format) << c.name;
  }
}

TEST_F(EstimateTest, LocalStatistics) {
  // 2 GiB took 40 s to parse and 10 s to write; xlsx alone 12 s for 2 GiB.
  store(R"({"local_parse_perf":{"bytes":2147483648,"seconds_parse":40,"seconds_write":10,"app_version":"2.1.8",
            "write_by_format":{"xlsx":{"bytes":2147483648,"seconds":12,"samples":2}}}})");
  // Half the input costs about half: the history's start-up is priced once,
  // not per GiB, so a little more than half.
  const ParseTimeEstimate e = estimate(kGiB, {"xlsx", "csv"});
  EXPECT_EQ(e.source, "local");
  EXPECT_EQ(e.app_version_basis, "2.1.8");
  EXPECT_EQ(e.sample_count, 0);
  EXPECT_GT(e.parse_seconds, 20);
  EXPECT_LT(e.parse_seconds, 20.5);
  // csv has no figure of its own: xlsx's scaled by their measured costs.
  EXPECT_GT(e.write_seconds_by_format.at("xlsx"), 6);
  EXPECT_LT(e.write_seconds_by_format.at("xlsx"), 6.1);
  EXPECT_NEAR(e.write_seconds_by_format.at("csv"), 6.0 / 22 * 2.1, 0.01);
  EXPECT_DOUBLE_EQ(e.write_seconds, e.write_seconds_by_format.at("xlsx") + e.write_seconds_by_format.at("csv"));
  EXPECT_DOUBLE_EQ(e.fixed_seconds, 1.5);

  // An input of the history's own size costs what the history's run did.
  store(R"({"local_parse_perf":{"bytes":1073741824,"seconds":100}})");
  const ParseTimeEstimate older = estimate(kGiB);
  EXPECT_NEAR(older.parse_seconds, 80, 1e-9);
  EXPECT_NEAR(older.write_seconds, 20, 1e-9);
}

// The local record keeps the files of the runs beside their bytes, and the
// files their parses read at once, so a history of 10,000 small captures
// prices one large capture at what its bytes cost read alone, not at the
// small files' seconds per GiB (near the measured proportions: what its
// 0.1 GiB cannot tell of the speed is start-up); an older record without
// files takes the speed its 0.1 GiB can tell, the rest as start-up: between
// the history's run and its seconds per GiB.
TEST_F(EstimateTest, ALocalHistoryPricesARunOfAnotherShape) {
  auto client = make_client();
  client->record_local_parse_perf(7.6, 1.0, kGiB / 10, 0.5, {{"db", 1.0}}, 10000);
  const Json local = client->load_local_state()["local_parse_perf"];
  EXPECT_DOUBLE_EQ(local["files"].as_double(), 10000);
  EXPECT_DOUBLE_EQ(local["files_bytes"].as_double(), kGiB / 10);
  EXPECT_DOUBLE_EQ(local["write_by_format"]["db"]["files"].as_double(), 10000);
  EXPECT_DOUBLE_EQ(local["at_once_bytes"].as_double(), kGiB / 10);
  EXPECT_NEAR(local["at_once_inverse_bytes"].as_double(), kGiB / 10 / parse_files_at_once(10000), 1e-6);

  const ParseTimeEstimate large = client->estimate_parse_time(kGiB / 2, {"db"}, 1);
  const double threads = parse_files_at_once(10000);
  const double parse_cost = (1.5 + 7.2 / threads) * 0.1 + 0.00015 * 10000;
  const double measured_large = (1.5 + 7.2) * 0.5 + 0.00015;
  EXPECT_NEAR(large.parse_seconds, 7.6 / parse_cost * measured_large, 0.1 * 7.6 / parse_cost * measured_large);
  const ParseTimeEstimate same = client->estimate_parse_time(kGiB / 10, {"db"}, 10000);
  EXPECT_NEAR(same.parse_seconds, 7.6, 1e-9);
  // This machine writes faster than measured; what the 0.1 GiB cannot tell
  // of it stays at the measured speed.
  EXPECT_NEAR(same.write_seconds_by_format.at("db"), 1.0, 0.1);
  EXPECT_GT(large.write_seconds_by_format.at("db"), 5 * 1.0);

  store(R"({"local_parse_perf":{"bytes":107374182.4,"seconds_parse":7.6,"seconds_write":1}})");
  const double older = make_client()->estimate_parse_time(kGiB / 2, {}, 1).parse_seconds;
  EXPECT_GT(older, 7.6);
  EXPECT_LT(older, 38);
}

// A record from before the files read at once were kept, of three large
// captures, takes one run of 10,000 small files on: the next large capture
// and the next 10,000 files are priced as by the same runs recorded now, not
// as if every byte before had been read with the small files' parallelism.
TEST_F(EstimateTest, AnOlderHistoryTakesANewRunOfAnotherShape) {
  const auto add_small_files = [](CloudClient& client) {
    client.record_local_parse_perf(2.1, 0.5, 200000000, 0.3, {{"csv", 0.5}}, 10000);
  };
  store(R"({"local_parse_perf":{"bytes":864000000,"seconds_parse":7.8,"seconds_write":1.8,"files":3,
            "files_bytes":864000000,"fixed_seconds":0.9,"fixed_samples":3,"write_by_format":{"csv":
            {"seconds":1.8,"bytes":864000000,"samples":3,"files":3,"files_bytes":864000000}}}})");
  auto upgraded = make_client();
  add_small_files(*upgraded);
  const ParseTimeEstimate large_after_upgrade = upgraded->estimate_parse_time(288000000, {"csv"}, 1);
  const ParseTimeEstimate small_after_upgrade = upgraded->estimate_parse_time(200000000, {"csv"}, 10000);

  store("{}");
  auto recorded_now = make_client();
  for (int run = 0; run < 3; ++run) recorded_now->record_local_parse_perf(2.6, 0.6, 288000000, 0.3, {{"csv", 0.6}}, 1);
  add_small_files(*recorded_now);
  EXPECT_NEAR(large_after_upgrade.parse_seconds, recorded_now->estimate_parse_time(288000000, {"csv"}, 1).parse_seconds,
              0.05);
  EXPECT_NEAR(small_after_upgrade.parse_seconds,
              recorded_now->estimate_parse_time(200000000, {"csv"}, 10000).parse_seconds, 0.05);
}

TEST_F(EstimateTest, PercentLimits) {
  // Parsing 1000 s, writing 0.5 s: parse capped at 90, write at parse + 1.
  store(R"({"parse_perf":{"global":{"avg_seconds_per_gb_parse":1000}}})");
  const ParseTimeEstimate e = estimate(kGiB);
  EXPECT_DOUBLE_EQ(e.parse_end_percent, 90);
  EXPECT_DOUBLE_EQ(e.write_end_percent, 99.5);
  store(R"({"parse_perf":{"global":{"avg_seconds_per_gb_parse":40,"avg_seconds_per_gb_write":0.01,
            "fixed_sample_count":1,"avg_fixed_seconds":60}}})");
  const ParseTimeEstimate f = estimate(kGiB);
  EXPECT_NEAR(f.parse_end_percent, 4000 / 100.5, 1e-9);
  EXPECT_NEAR(f.write_end_percent, f.parse_end_percent + 1, 1e-9);
}

TEST_F(EstimateTest, RecordingAccumulates) {
  auto client = make_client();
  client->record_local_parse_perf(0, 0, 100, 1, {});
  client->record_local_parse_perf(1, 1, 0, 1, {});
  EXPECT_FALSE(client->load_local_state().contains("local_parse_perf"));

  Json state = parse(R"({"local_parse_perf":{"seconds":100,"bytes":10,"seconds_write":7}})");
  client->save_local_state(state);
  client->record_local_parse_perf(2, 3, 90, 0.5, {{"XLSX", 3}, {"csv", 0}, {"a/b", 1}});
  client->record_local_parse_perf(2, -1, 100, 0, {{"xlsx", 1}});
  const Json local = client->load_local_state()["local_parse_perf"];
  EXPECT_DOUBLE_EQ(local["seconds_parse"].as_double(), 80 + 2 + 2);
  EXPECT_DOUBLE_EQ(local["seconds_write"].as_double(), 20 + 3 + 0);
  EXPECT_DOUBLE_EQ(local["bytes"].as_double(), 200);
  EXPECT_FALSE(local.contains("seconds"));
  const Json& by_format = local["write_by_format"];
  EXPECT_EQ(by_format.as_object().size(), 1u);
  EXPECT_DOUBLE_EQ(by_format["xlsx"]["seconds"].as_double(), 4);
  EXPECT_DOUBLE_EQ(by_format["xlsx"]["bytes"].as_double(), 190);
  EXPECT_EQ(by_format["xlsx"]["samples"].as_int64(), 2);
  EXPECT_DOUBLE_EQ(local["fixed_seconds"].as_double(), 0.5);
  EXPECT_EQ(local["fixed_samples"].as_int64(), 1);
  EXPECT_EQ(local["app_version"].as_string(), "2.1.10");
  EXPECT_TRUE(local.contains("updated_at_utc"));
}

// Counts at their largest value stay there: one more run must not wrap them
// negative (nor overflow a signed number on the way).
TEST_F(EstimateTest, RecordedCountsHoldAtTheirLargestValue) {
  auto client = make_client();
  Json state = parse(R"({"local_parse_perf":{"fixed_seconds":1,"fixed_samples":9223372036854775807,
      "write_by_format":{"csv":{"seconds":1,"bytes":1,"samples":9223372036854775807}}}})");
  client->save_local_state(state);
  client->record_local_parse_perf(1, 1, 100, 0.5, {{"csv", 1}});
  const Json local = client->load_local_state()["local_parse_perf"];
  EXPECT_EQ(local["fixed_samples"].as_int64(), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(local["write_by_format"]["csv"]["samples"].as_int64(), std::numeric_limits<std::int64_t>::max());
}

// The overhead a history expects is bounded by the work it goes around:
// one of a first try of a few KB that stored a wait as overhead (a history
// from before waits were told apart), or a hand-edited absurd one, must not
// have every later run expect many times its work; a real overhead beside
// a large run's work stays as it was.
TEST_F(EstimateTest, TheOverheadExpectedStaysNearTheWork) {
  struct Case {
    const char* name;
    const char* local;
    double least_fixed;
  };
  const Case cases[] = {
      {"a 20 KB first try that waited 20 s",
       R"({"bytes":20480,"seconds_parse":0.5,"seconds_write":0.9,"fixed_seconds":20,"fixed_samples":1})", 0.0},
      {"an absurd overhead", R"({"bytes":1,"seconds_parse":1,"seconds_write":1,"fixed_seconds":1e9,"fixed_samples":1})",
       0.0},
      {"3 s beside 14 s of work",
       R"({"bytes":209715200,"seconds_parse":8,"seconds_write":6,"fixed_seconds":3,"fixed_samples":1})", 3.0},
  };
  for (const Case& c : cases) {
    store(std::string(R"({"local_parse_perf":)") + c.local + "}");
    const ParseTimeEstimate e = make_client()->estimate_parse_time(200 * kMiB, {"csv", "db"}, 10000);
    EXPECT_LE(e.fixed_seconds, 5.0 + e.parse_seconds + e.write_seconds) << c.name;
    EXPECT_GE(e.fixed_seconds, c.least_fixed) << c.name;
  }
  // A run's own overhead is stored within the same bound.
  store("{}");
  auto client = make_client();
  client->record_local_parse_perf(0.02, 0.03, 20480, 30.0, {{"csv", 0.03}}, 1);
  EXPECT_NEAR(client->load_local_state()["local_parse_perf"]["fixed_seconds"].as_double(), 5.05, 1e-9);
}

}  // namespace
}  // namespace mml
