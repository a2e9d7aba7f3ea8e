/*
 * Formats and parses timestamps for profile::Time. FormatTime writes local wall-clock time with a
 * trimmed fraction and the local zone offset, or Z when that offset is zero. ParseTime reads the
 * strict fixed-width form back into an instant and rejects trailing text or any out-of-range
 * field. ParseTimeDate uses ParseTime only as a check and then rereads the date as written, with
 * no shift to UTC. The digits and expect helpers share one cursor that each successful read
 * advances.
 */
#include <cctype>
#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "base/format.h"
#include "profile/profile.h"

namespace tessary::profile {

namespace {

constexpr int kMinYear = 1678;
constexpr int kMaxYear = 2261;

// Reads exactly n decimal digits at text[pos], advancing pos.
std::optional<int> digits(std::string_view text, size_t& pos, size_t n) {
  // On failure pos is left unchanged. With n at most 4 here, v stays at or below 9999, so it
  // cannot overflow.
  if (pos + n > text.size()) return std::nullopt;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  pos += n;
  return v;
}

bool expect(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::string FormatTime(Time t) {
  using namespace std::chrono;
  // floor rounds toward the past, so nanos is never negative: a time 0.25 s before the epoch gives
  // secs of -1 s and nanos of 750000000.
  const auto secs = floor<seconds>(t);
  const auto nanos = duration_cast<nanoseconds>(t - secs).count();
  const std::time_t tt = system_clock::to_time_t(time_point_cast<system_clock::duration>(secs));
  std::tm tm{};
  // tm_gmtoff is the local offset in effect at that instant, daylight saving included.
  localtime_r(&tt, &tm);

  std::string out = Sprintf("%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                            tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (nanos != 0) {
    // The fraction is padded to nine digits, then its trailing zeros are cut: 500000000 becomes
    // "5". The loop cannot empty the string because nanos is nonzero.
    std::string frac = Sprintf("%09d", nanos);
    while (frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  long offset = tm.tm_gmtoff;
  if (offset == 0) return out + "Z";
  const char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  out += sign;
  // An offset of 19800 s prints as 05:30 and -12600 s as -03:30. Any seconds in the offset are
  // dropped.
  out += Sprintf("%02d:%02d", offset / 3600, (offset / 60) % 60);
  return out;
}

std::optional<Time> ParseTime(std::string_view text) {
  using namespace std::chrono;
  size_t pos = 0;
  const auto y = digits(text, pos, 4);
  if (!y || !expect(text, pos, '-')) return std::nullopt;
  const auto mo = digits(text, pos, 2);
  if (!mo || !expect(text, pos, '-')) return std::nullopt;
  const auto d = digits(text, pos, 2);
  if (!d || !expect(text, pos, 'T')) return std::nullopt;
  const auto h = digits(text, pos, 2);
  if (!h || !expect(text, pos, ':')) return std::nullopt;
  const auto mi = digits(text, pos, 2);
  if (!mi || !expect(text, pos, ':')) return std::nullopt;
  const auto s = digits(text, pos, 2);
  if (!s) return std::nullopt;

  long long nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    size_t n = 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
      // Digits past the ninth are consumed but ignored, so the fraction is truncated, not rounded.
      if (n < 9) nanos = nanos * 10 + (text[pos] - '0');
      ++n;
      ++pos;
    }
    // A dot with no digits after it is rejected.
    if (n == 0) return std::nullopt;
    // Scales the fraction to nanoseconds: ".5" gives n = 1 and nanos = 5, which becomes 500000000.
    for (size_t i = n; i < 9; ++i) nanos *= 10;
  }

  long offset = 0;
  // Z leaves the offset at zero.
  if (expect(text, pos, 'Z')) {
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    const auto oh = digits(text, pos, 2);
    if (!oh || !expect(text, pos, ':')) return std::nullopt;
    const auto om = digits(text, pos, 2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    // The sign applies to both parts, so "-05:30" gives -19800.
    offset = sign * (*oh * 3600L + *om * 60L);
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;

  // Time counts nanoseconds in 64 bits, which spans the years 1677 to 2262; whole years inside
  // that span are accepted (a day of zone offset either way still fits).
  if (*y < kMinYear || *y > kMaxYear) return std::nullopt;
  const year_month_day ymd{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
  // ymd.ok() rejects days the month lacks, such as the 30th of February. A second of 60 is
  // refused.
  if (!ymd.ok() || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
  // Subtracting the offset converts local time to UTC: 10:00+02:00 becomes 08:00 UTC.
  const auto utc = sys_days{ymd} + hours{*h} + minutes{*mi} + seconds{*s} - seconds{offset};
  return time_point_cast<system_clock::duration>(utc + nanoseconds{nanos});
}

std::optional<std::chrono::year_month_day> ParseTimeDate(std::string_view text) {
  // The returned date is the one written, not the UTC one: 23:30-05:00 keeps its own day even
  // though the instant falls on the next UTC day.
  if (!ParseTime(text)) return std::nullopt;
  // ParseTime has checked the fields; the first ten characters are the date as written.
  size_t pos = 0;
  const auto y = digits(text, pos, 4);
  // Skips the '-' that ParseTime already checked.
  ++pos;
  const auto mo = digits(text, pos, 2);
  ++pos;
  const auto d = digits(text, pos, 2);
  return std::chrono::year_month_day{std::chrono::year{*y}, std::chrono::month{static_cast<unsigned>(*mo)},
                                     std::chrono::day{static_cast<unsigned>(*d)}};
}

}  // namespace tessary::profile
