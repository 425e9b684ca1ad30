// Time helpers: ISO-8601 texts, the standard-time offset (never daylight
// saving) and the UTC+8 user-facing text, under fixed POSIX zones.
#include "foundation/time_helpers.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <thread>

namespace {

// Runs a test under a given TZ and puts the previous one back.
class TimeHelpersInZone : public ::testing::Test {
 protected:
  void use_zone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }
  void SetUp() override {
    const char* previous = std::getenv("TZ");
    had_zone_ = previous != nullptr;
    if (had_zone_) previous_ = previous;
  }
  void TearDown() override {
    if (had_zone_) {
      setenv("TZ", previous_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_zone_ = false;
  std::string previous_;
};

TEST(TimeHelpers, UtcIso8601) {
  EXPECT_EQ(mml::format_utc_iso8601(1700000000), "2023-11-14T22:13:20+00:00");
  EXPECT_EQ(mml::format_utc_iso8601(0), "1970-01-01T00:00:00+00:00");
  EXPECT_EQ(mml::format_utc_iso8601(-1), "1969-12-31T23:59:59+00:00");
  EXPECT_EQ(mml::format_utc_iso8601(951782400), "2000-02-29T00:00:00+00:00");
  EXPECT_EQ(mml::format_utc_iso8601(253402300799), "9999-12-31T23:59:59+00:00");
  EXPECT_EQ(mml::format_utc_iso8601(-62167219200), "0000-01-01T00:00:00+00:00");
}

TEST(TimeHelpers, NowAgreesWithTheSystemClock) {
  const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));
  const std::int64_t now = mml::now_epoch_seconds();
  EXPECT_GE(now, before);
  EXPECT_LE(now, before + 2);
  const auto parsed = mml::parse_iso8601(mml::now_utc_iso8601());
  ASSERT_TRUE(parsed.has_value());
  EXPECT_LE(*parsed - now, 2);
}

TEST_F(TimeHelpersInZone, StandardOffsetIgnoresDaylightSaving) {
  // DST is in effect all year in this zone (from Jan 1 to Dec 31).
  use_zone("XST-1XDT,J1/0,J365/25");
  EXPECT_EQ(mml::local_utc_offset_seconds(), 3600);
  EXPECT_EQ(mml::format_utc_offset(), "+0100");
  const std::string local = mml::now_local_iso8601();
  ASSERT_EQ(local.size(), 25u) << local;
  EXPECT_EQ(local.substr(19), "+01:00");
  EXPECT_EQ(mml::local_zone_name(), "XST");
}

TEST_F(TimeHelpersInZone, OffsetTexts) {
  use_zone("NST+3:30");
  EXPECT_EQ(mml::local_utc_offset_seconds(), -12600);
  EXPECT_EQ(mml::format_utc_offset(), "-0330");
  EXPECT_EQ(mml::now_local_iso8601().substr(19), "-03:30");
  use_zone("CST-8");
  EXPECT_EQ(mml::format_utc_offset(), "+0800");
  use_zone("UTC0");
  EXPECT_EQ(mml::format_utc_offset(), "+0000");
}

TEST_F(TimeHelpersInZone, Utc8TextAddsLocalTimeOutsideUtc8) {
  use_zone("CST-8");
  EXPECT_EQ(mml::format_utc8_time(1700000000), "2023-11-15 06:13:20");
  use_zone("UTC0");
  EXPECT_EQ(mml::format_utc8_time(1700000000), "2023-11-15 06:13:20\xEF\xBC\x88UTC2023-11-14 22:13:20\xEF\xBC\x89");
  use_zone("EST5");
  EXPECT_EQ(mml::format_utc8_time(1700000000), "2023-11-15 06:13:20\xEF\xBC\x88" "EST2023-11-14 17:13:20\xEF\xBC\x89");
}

TEST_F(TimeHelpersInZone, ParseAcceptsTheIso8601Forms) {
  use_zone("CST-8");
  const struct {
    const char* text;
    std::int64_t seconds;
  } cases[] = {
      {"2023-11-14T22:13:20Z", 1700000000},
      {"2023-11-14T22:13:20+00:00", 1700000000},
      {"2023-11-15 06:13:20+0800", 1700000000},
      {"2023-11-15T06:13:20+08", 1700000000},
      {"2023-11-14T22:13:20.123456Z", 1700000000},
      {"2023-11-14T22:13:20.999Z", 1700000000},  // fractions dropped, not rounded
      {"2023-11-14T19:43:20-02:30", 1700000000},
      {"2023-11-15x06:13:20", 1700000000},        // any separator; local offset
      {"2023-11-15T06:13:20.5", 1700000000},      // fraction, then local offset
      {"2024-02-29", 1709164800 - 28800},         // local midnight
      {"2000-02-29T00:00:00Z", 951782400},
      {"0000-02-29T00:00:00Z", -62162121600},     // year 0 is a leap year
      {"1969-12-31T23:59:59Z", -1},
  };
  for (const auto& c : cases) {
    const auto parsed = mml::parse_iso8601(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(*parsed, c.seconds) << c.text;
  }
}

TEST(TimeHelpers, ParseRefusesMalformedAndImpossibleTimes) {
  for (const char* text : {
           "", "2023-11-1", "2023-11-14Z", "2023-11-14T22:13", "2023-02-29T00:00:00Z", "1900-02-29", "2024-13-01",
           "2024-00-10", "2024-04-31", "2023-11-14T24:00:00Z", "2023-11-14T22:60:00Z", "2023-11-14T22:13:60Z",
           "2023-11-14T22:13:20.", "2023-11-14T22:13:20.Z", "2023-11-14T22:13:20 +08:00", "2023-11-14T22:13:20+8",
           "2023-11-14T22:13:20+08:0", "2023-11-14T22:13:20+24:00", "2023-11-14T22:13:20+08:60",
           "2023-11-14T22:13:20z", "2023/11/14", "2O23-11-14", "2023-11-14T22:13:20+08:00x",
       }) {
    EXPECT_FALSE(mml::parse_iso8601(text).has_value()) << text;
  }
}

TEST(TimeHelpers, RoundsToThreeDecimalsTiesToEven) {
  EXPECT_DOUBLE_EQ(mml::round_3_decimals_half_even(1.23456), 1.235);
  EXPECT_EQ(mml::round_3_decimals_half_even(0.0005), 0.0);
  EXPECT_EQ(mml::round_3_decimals_half_even(0.0025), 0.002);
  EXPECT_DOUBLE_EQ(mml::round_3_decimals_half_even(-2.0004), -2.0);
  EXPECT_TRUE(std::isnan(mml::round_3_decimals_half_even(std::nan(""))));
  EXPECT_EQ(mml::round_3_decimals_half_even(std::numeric_limits<double>::infinity()),
            std::numeric_limits<double>::infinity());
}

TEST(TimeHelpers, RoundsToThreeDecimalsHalvesAwayFromZero) {
  EXPECT_DOUBLE_EQ(mml::round_3_decimals_half_away(0.0625), 0.063);
  EXPECT_DOUBLE_EQ(mml::round_3_decimals_half_away(-0.0625), -0.063);
  EXPECT_DOUBLE_EQ(mml::round_3_decimals_half_away(1.23449), 1.234);
}

// The two roundings part only on an exact half, as 64 KiB in MiB (0.0625)
// is: each document keeps the figure it has always written.
TEST(TimeHelpers, TheTwoRoundingsPartOnlyOnExactHalves) {
  const struct {
    double value, half_even, half_away;
  } cases[] = {
      {0.0625, 0.062, 0.063},  {-0.3125, -0.312, -0.313}, {0.1875, 0.188, 0.188},
      {1.23456, 1.235, 1.235}, {-2.0004, -2.0, -2.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mml::round_3_decimals_half_even(c.value), c.half_even) << c.value;
    EXPECT_EQ(mml::round_3_decimals_half_away(c.value), c.half_away) << c.value;
  }
}


// A child that reads the work clock as fast as it can for `seconds` and
// writes on `out` the largest step back it saw; it says on `ready` when it
// reads. Forked before this process asks for the clock: a child has no
// thread but the one that forked it, and the clock's watch is a thread.
pid_t reading_child(int ready, int out, double seconds) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  std::int64_t last = mml::work_now_ns();
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  const char go = 'r';
  if (::write(ready, &go, 1) != 1) ::_exit(2);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  double most_back = 0.0;
  while (std::chrono::steady_clock::now() < end) {
    const std::int64_t now = mml::work_now_ns();
    most_back = std::max(most_back, static_cast<double>(last - now) / 1e9);
    last = now;
  }
  ::_exit(::write(out, &most_back, sizeof most_back) == sizeof most_back ? 0 : 3);
}

// A stop is known by the watch's tick after it, but every thread resumes
// with the process: one that reads the clock before that tick, or across
// the stop itself, must not see the stop as work, or a duration begun then
// comes out short or negative once the stop is counted.
TEST(TimeHelpers, TheWorkClockNeverStepsBackAcrossAStop) {
  for (int trial = 0; trial < 3; ++trial) {
    int ready[2];
    int out[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = reading_child(ready[1], out[1], 2.5);
    ASSERT_GE(child, 0);
    char go = 0;
    EXPECT_EQ(::read(ready[0], &go, 1), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::kill(child, SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    ::kill(child, SIGCONT);
    double most_back = -1.0;
    EXPECT_EQ(::read(out[0], &most_back, sizeof most_back), static_cast<ssize_t>(sizeof most_back));
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(most_back, 0.0) << "trial " << trial;
    for (const int fd : {ready[0], ready[1], out[0], out[1]}) ::close(fd);
  }
}

}  // namespace
