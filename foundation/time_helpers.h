// The clocks, ISO-8601 time stamps, the user-facing UTC+8 time text, the
// rounding of seconds and sizes to thousandths and of a shown duration to
// whole seconds.
//
// Epoch values are signed 64-bit seconds since 1970-01-01T00:00:00 UTC. The
// local offset is always the zone's standard-time offset: daylight-saving
// time is never added to it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace mml {

// Current system time in whole seconds (the fraction discarded).
std::chrono::sys_seconds now_seconds();
// The same as an epoch value.
std::int64_t now_epoch_seconds();

// The steady clock in seconds, for timing the steps of long work.
double steady_now_seconds();
// The steady clock in nanoseconds, the clock of the window's task durations
// and progress easing.
std::int64_t steady_now_ns();
// Seconds from `start_ns` (a steady_now_ns reading) to now.
double steady_seconds_since(std::int64_t start_ns);
// The steady clock less the time this process has been stopped
// (platform/stopped_time.h), in seconds: the clock of what a run's work
// took, which a run held by SIGSTOP must not charge to its work.
double work_now_seconds();
// The same clock in nanoseconds: the clock of the window's progress while a
// run goes, so a stop reads as no time at all, not as slow work.
std::int64_t work_now_ns();
// A duration as the whole seconds a text shows (round_half_up).
std::int64_t whole_seconds(double seconds);
// Current system time in milliseconds since the epoch.
std::int64_t now_epoch_ms();

// "YYYY-MM-DDTHH:MM:SS+00:00" for any instant (proleptic Gregorian).
std::string format_utc_iso8601(std::int64_t epoch_seconds);
std::string now_utc_iso8601();
// Local wall-clock time now followed by the standard-time offset "+HH:MM".
std::string now_local_iso8601();

// Standard-time offset from UTC in seconds (UTC+8 gives 28800).
std::int64_t local_utc_offset_seconds();
// Standard-time zone name as UTF-8.
std::string local_zone_name();
// The offset as "+HHMM" / "-HHMM".
std::string format_utc_offset();

// "YYYY-MM-DD HH:MM:SS" in UTC+8; outside UTC+8 followed by "（", the local
// zone name, the local time in the same form and "）".
std::string format_utc8_time(std::int64_t epoch_seconds);

// Reads an ISO-8601 date or date-time with an optional offset ("Z", "+HH",
// "+HHMM", "+HH:MM"); without one the local standard offset applies. Empty
// for any malformed, out-of-range or impossible date.
std::optional<std::int64_t> parse_iso8601(const std::string& text);

// Nearest multiple of 0.001, halves to even (x × 1000 of exactly 62.5 gives
// 0.062); NaN and infinities unchanged. The rounding of the documents the
// integration channel writes.
double round_3_decimals_half_even(double value);
// Nearest multiple of 0.001, halves away from zero (0.0625 gives 0.063,
// -0.0625 gives -0.063). Only the desktop application's usage events and run
// timing record round so, and the figures they send keep that.
double round_3_decimals_half_away(double value);

}  // namespace mml
