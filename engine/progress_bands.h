// Progress bands: where on a run's 0..100 the parse (with the merge of the
// parsed files) ends and where the writing of the outputs ends. What lies
// beyond the writing band is the run's fixed overhead around the work, and
// the run's end sets 100.
//
// One type carries the bands from the time estimate to the converter, the
// window and the channel's progress file, so their limits are written here
// only: the parse ends within 10..90, the writing at most at 99.5 and at
// least one point after the parse.
#pragma once

namespace mml {

struct ProgressBands {
  static constexpr double kDefaultParseEnd = 70.0;
  static constexpr double kDefaultWriteEnd = 95.0;
  // The most a running job shows, on the window's bar or in the channel's
  // progress file: 100 only once it has ended.
  static constexpr double kMostWhileRunning = 99.0;

  double parse_end = kDefaultParseEnd;
  double write_end = kDefaultWriteEnd;

  // The bands within their limits; a NaN leaves that end as `current` has it
  // (as the defaults have it without one).
  static ProgressBands limited(double parse_end, double write_end);
  static ProgressBands limited(double parse_end, double write_end, const ProgressBands& current);
  // The bands of a run expected to parse, write and spend its fixed overhead
  // in these seconds (all at least 0, their sum above 0).
  static ProgressBands of_seconds(double parse_seconds, double write_seconds, double fixed_seconds);

  // The run's percentage when `share` (0..1) of the parse and writing work is
  // done, and the share a percentage stands for (within 0..1).
  double percent_of_work(double share) const { return share * write_end; }
  double work_of_percent(double percent) const;
  // How far into its band a percentage is (0..100): the parse band up to
  // parse_end, the writing band after it.
  double within_parse(double percent) const;
  double within_writing(double percent) const;
};

}  // namespace mml
