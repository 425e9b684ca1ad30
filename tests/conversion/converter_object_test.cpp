// The converter object: option normalisation and its state when built.
#include <gtest/gtest.h>

#include "conversion/converter.h"

// Text that parse_split_mode rejects comes back empty, and value_or turns it into partial. "ALL"
// ending as partial shows that matching is case-sensitive.
TEST(ConverterObject, SplitModeIsKeptOnlyWhenExact) {
  const std::pair<const char*, const char*> cases[] = {
      {"none", "none"}, {"all", "all"},         {"partial", "partial"},
      {"", "partial"},  {"ALL", "partial"},     {"partial ", "partial"},
  };
  for (const auto& [given, kept] : cases) {
    mml::MMLToXlsxConverter converter({}, {}, 1000000, mml::parse_split_mode(given).value_or(mml::SplitMode::partial),
                                      false, {});
    EXPECT_EQ(mml::split_mode_name(converter.split_mode), kept) << '"' << given << '"';
  }
}

// Before any band is entered or work priced, the phase is overall, the bands end at 70 and 95, and
// seconds_left gives -1 rather than 0, which would read as finished.
TEST(ConverterObject, StartsWithDefaultProgressStateAndLogsThroughTheCallback) {
  std::vector<std::string> lines;
  mml::MMLToXlsxConverter converter([&](const std::string& line) { lines.push_back(line); }, {}, 42,
                                    mml::SplitMode::all, true, {});
  EXPECT_EQ(converter.xlsx_row_limit, 42);
  EXPECT_TRUE(converter.compress_output);
  EXPECT_EQ(converter.progress.phase(), mml::ProgressBand::overall);
  EXPECT_EQ(converter.progress.bands().parse_end, 70.0);
  EXPECT_EQ(converter.progress.bands().write_end, 95.0);
  EXPECT_EQ(converter.progress.output_index(), 0);
  EXPECT_EQ(converter.progress.seconds_left(), -1.0);
  EXPECT_TRUE(converter.report_kinds.empty());
  converter.log_message("第一行");
  // Comparing the whole vector also proves that building the converter logged nothing and that the
  // line arrives once, unchanged.
  EXPECT_EQ(lines, std::vector<std::string>{"第一行"});

  // A default-built std::function throws when called, so log_message has to test the callback
  // first.
  mml::MMLToXlsxConverter silent({}, {}, 1, mml::SplitMode::none, false, {});
  silent.log_message("nobody listens");  // an empty callback is allowed
}
