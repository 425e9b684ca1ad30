// Clock, ISO-8601 time stamps, the UTC+8 user-facing time text and the
// three-decimal rounding of durations.
//
// UTC calendar arithmetic is done here on 64-bit day counts (proleptic
// Gregorian) so any instant formats; only local time goes to the runtime.
// Numbers are written by hand: the text must not depend on the locale.
#include "foundation/time_helpers.h"

#include "foundation/rounding.h"
#include "platform/local_time.h"
#include "platform/stopped_time.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <cstdlib>

namespace mml {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kUtc8Offset = 28800;

struct CivilTime {
  std::int64_t year;
  int month, day, hour, minute, second;
};

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CivilTime civil_from_epoch(std::int64_t seconds) {
  std::int64_t days = seconds / kSecondsPerDay;
  std::int64_t rest = seconds % kSecondsPerDay;
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t year = yoe + era * 400 + (month <= 2);
  return CivilTime{year, month, day, static_cast<int>(rest / 3600), static_cast<int>(rest % 3600 / 60),
                   static_cast<int>(rest % 60)};
}

CivilTime civil_from_tm(const std::tm& fields) {
  return CivilTime{static_cast<std::int64_t>(fields.tm_year) + 1900, fields.tm_mon + 1, fields.tm_mday,
                   fields.tm_hour, fields.tm_min, fields.tm_sec};
}

// printf's %0<width>d: zero-padded, the sign counting toward the width.
void append_padded(std::string& out, std::int64_t value, std::size_t width) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  const std::size_t used = digits.size() + (value < 0 ? 1 : 0);
  if (value < 0) out.push_back('-');
  if (used < width) out.append(width - used, '0');
  out += digits;
}

// "YYYY-MM-DD<sep>HH:MM:SS"
std::string format_civil(const CivilTime& t, char separator) {
  std::string out;
  append_padded(out, t.year, 4);
  out.push_back('-');
  append_padded(out, t.month, 2);
  out.push_back('-');
  append_padded(out, t.day, 2);
  out.push_back(separator);
  append_padded(out, t.hour, 2);
  out.push_back(':');
  append_padded(out, t.minute, 2);
  out.push_back(':');
  append_padded(out, t.second, 2);
  return out;
}

// Sign, hours and minutes of an offset, with sep between hours and minutes.
std::string format_offset(std::int64_t offset, const char* separator) {
  std::string out(1, offset >= 0 ? '+' : '-');
  const std::int64_t magnitude = std::llabs(offset);
  append_padded(out, magnitude / 3600, 2);
  out += separator;
  append_padded(out, magnitude % 3600 / 60, 2);
  return out;
}

CivilTime local_civil(std::int64_t epoch_seconds) {
  std::tm fields{};
  if (platform::local_breakdown(epoch_seconds, fields)) return civil_from_tm(fields);
  // Outside the runtime's range: standard time by arithmetic.
  return civil_from_epoch(epoch_seconds + local_utc_offset_seconds());
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value of text[at, at + count) when every byte is a digit.
std::optional<int> digits_at(const std::string& text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!is_digit(text[i])) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// "+HH", "+HHMM" or with colons anywhere; the offset in seconds.
std::optional<std::int64_t> parse_offset(const std::string& text, std::size_t at) {
  if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return std::nullopt;
  const bool negative = text[at] == '-';
  std::string digits;
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == ':') continue;
    if (!is_digit(text[i])) return std::nullopt;
    digits.push_back(text[i]);
  }
  if (digits.size() != 2 && digits.size() != 4) return std::nullopt;
  const int hours = (digits[0] - '0') * 10 + (digits[1] - '0');
  const int minutes = digits.size() == 4 ? (digits[2] - '0') * 10 + (digits[3] - '0') : 0;
  if (hours > 23 || minutes > 59) return std::nullopt;
  const std::int64_t offset = hours * 3600 + minutes * 60;
  return negative ? -offset : offset;
}

}  // namespace

std::chrono::sys_seconds now_seconds() {
  return std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
}

std::int64_t now_epoch_seconds() { return now_seconds().time_since_epoch().count(); }

double steady_now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double steady_seconds_since(std::int64_t start_ns) { return static_cast<double>(steady_now_ns() - start_ns) / 1e9; }

std::int64_t work_now_ns() {
  // The stopped time grows by the whole of a late tick at once, once it is
  // half a second late: the clock holds still across that step rather than
  // go back, so no duration read on it comes out negative.
  // A stop that lands between the readings of the two clocks would count
  // once on one side only: the stopped time is read around the steady
  // clock, and read again when it moved by more than a reading takes.
  static std::atomic<std::int64_t> latest{std::numeric_limits<std::int64_t>::min()};
  double stopped = platform::stopped_seconds();
  std::int64_t steady = steady_now_ns();
  for (double after = platform::stopped_seconds(); after - stopped > 0.01; after = platform::stopped_seconds()) {
    stopped = after;
    steady = steady_now_ns();
  }
  const std::int64_t now = steady - static_cast<std::int64_t>(stopped * 1e9);
  std::int64_t seen = latest.load(std::memory_order_relaxed);
  while (seen < now && !latest.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
  return std::max(seen, now);
}

double work_now_seconds() { return static_cast<double>(work_now_ns()) / 1e9; }

std::int64_t whole_seconds(double seconds) { return round_half_up(seconds); }

std::int64_t now_epoch_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string format_utc_iso8601(std::int64_t epoch_seconds) {
  return format_civil(civil_from_epoch(epoch_seconds), 'T') + "+00:00";
}

std::string now_utc_iso8601() { return format_utc_iso8601(now_epoch_seconds()); }

std::string now_local_iso8601() {
  const std::int64_t now = now_epoch_seconds();
  // The offset written is the standard one even while daylight saving is in
  // effect: documents written so far carry it that way.
  return format_civil(local_civil(now), 'T') + format_offset(local_utc_offset_seconds(), ":");
}

std::int64_t local_utc_offset_seconds() {
  const std::int64_t now = now_epoch_seconds();
  std::tm fields{};
  if (!platform::utc_breakdown(now, fields)) return 0;
  fields.tm_isdst = 0;
  const auto as_local = platform::local_standard_to_epoch(fields);
  return as_local ? now - *as_local : 0;
}

std::string local_zone_name() { return platform::standard_zone_name(); }

std::string format_utc_offset() { return format_offset(local_utc_offset_seconds(), ""); }

std::string format_utc8_time(std::int64_t epoch_seconds) {
  std::string out = format_civil(civil_from_epoch(epoch_seconds + kUtc8Offset), ' ');
  if (local_utc_offset_seconds() != kUtc8Offset) {
    out += "\xEF\xBC\x88";  // U+FF08 fullwidth left parenthesis
    out += local_zone_name();
    out += format_civil(local_civil(epoch_seconds), ' ');
    out += "\xEF\xBC\x89";  // U+FF09 fullwidth right parenthesis
  }
  return out;
}

std::optional<std::int64_t> parse_iso8601(const std::string& input) {
  std::string text;
  text.reserve(input.size() + 8);
  for (const char c : input) {
    if (c == 'Z') {
      text += "+00:00";
    } else {
      text.push_back(c);
    }
  }
  if (text.size() < 10) return std::nullopt;
  const auto year = digits_at(text, 0, 4);
  const auto month = digits_at(text, 5, 2);
  const auto day = digits_at(text, 8, 2);
  if (!year || !month || !day || text[4] != '-' || text[7] != '-') return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;

  int hour = 0, minute = 0, second = 0;
  std::optional<std::int64_t> offset;
  if (text.size() > 10) {
    if (text.size() < 19) return std::nullopt;
    // Byte 10 separates date and time; any byte is taken.
    const auto h = digits_at(text, 11, 2);
    const auto m = digits_at(text, 14, 2);
    const auto s = digits_at(text, 17, 2);
    if (!h || !m || !s || text[13] != ':' || text[16] != ':') return std::nullopt;
    if (*h > 23 || *m > 59 || *s > 59) return std::nullopt;
    hour = *h;
    minute = *m;
    second = *s;
    std::size_t at = 19;
    if (at < text.size() && text[at] == '.') {
      ++at;
      const std::size_t fraction_start = at;
      while (at < text.size() && is_digit(text[at])) ++at;  // dropped, not rounded
      if (at == fraction_start) return std::nullopt;
    }
    if (at < text.size()) {
      offset = parse_offset(text, at);
      if (!offset) return std::nullopt;
    }
  }
  if (*day > days_in_month(*year, *month)) return std::nullopt;
  if (!offset) offset = local_utc_offset_seconds();
  const std::int64_t wall = days_from_civil(*year, *month, *day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  return wall - *offset;
}

double round_3_decimals_half_even(double value) {
  if (std::isnan(value) || std::isinf(value)) return value;
  return std::nearbyint(value * 1000.0) / 1000.0;
}

double round_3_decimals_half_away(double value) { return std::round(value * 1000.0) / 1000.0; }

}  // namespace mml
