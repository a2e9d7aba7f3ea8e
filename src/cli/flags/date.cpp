#include <cctype>

#include "base/format.h"
#include "base/strings.h"
#include "cli/flags/flags.h"

namespace tessary::cli::flags {
namespace {

using namespace std::chrono;

struct Parsed {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
  int offset_minutes = 0;
};

// The accepted forms are exactly: a date, optionally followed by "T" and hours, then optionally
// ":minutes", then (only after minutes) ":seconds", then (only after seconds) a fraction, and
// finally an optional "+hhmm"/"-hhmm" offset. That grammar is the union of the ten forms; a
// fraction of any length is taken after the seconds, as the usual layout-based parsers do, and
// kept to milliseconds.
std::optional<Parsed> parse(std::string_view s) {
  Parsed p;
  size_t pos = 0;
  if (!ConsumeDigits(s, pos, 4, p.year) || !ConsumeChar(s, pos, '-') || !ConsumeDigits(s, pos, 2, p.month) ||
      !ConsumeChar(s, pos, '-') || !ConsumeDigits(s, pos, 2, p.day)) {
    return std::nullopt;
  }
  if (pos < s.size() && s[pos] == 'T') {
    ++pos;
    if (!ConsumeDigits(s, pos, 2, p.hour)) return std::nullopt;
    if (pos < s.size() && s[pos] == ':') {
      ++pos;
      if (!ConsumeDigits(s, pos, 2, p.minute)) return std::nullopt;
      if (pos < s.size() && s[pos] == ':') {
        ++pos;
        if (!ConsumeDigits(s, pos, 2, p.second)) return std::nullopt;
        if (pos < s.size() && s[pos] == '.') {
          ++pos;
          size_t start = pos;
          int scale = 100;
          while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
            p.millis += (s[pos] - '0') * scale;
            scale /= 10;
            ++pos;
          }
          if (pos == start) return std::nullopt;
        }
      }
    }
  }
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    int hh = 0, mm = 0;
    if (!ConsumeDigits(s, pos, 2, hh) || !ConsumeDigits(s, pos, 2, mm) || hh > 23 || mm > 59)
      return std::nullopt;
    p.offset_minutes = sign * (hh * 60 + mm);
  }
  if (pos != s.size()) return std::nullopt;
  if (p.hour > 23 || p.minute > 59 || p.second > 59) return std::nullopt;
  year_month_day ymd{year{p.year}, month{static_cast<unsigned>(p.month)}, day{static_cast<unsigned>(p.day)}};
  if (!ymd.ok()) return std::nullopt;
  return p;
}

}  // namespace

Result<void> Date::Set(std::string_view text) {
  auto p = parse(text);
  if (!p) return Fail(Errorf("unrecognized date string: %s", text));
  year_month_day ymd{year{p->year}, month{static_cast<unsigned>(p->month)},
                     day{static_cast<unsigned>(p->day)}};
  // The written clock time is local to the offset; the instant is that minus the offset.
  TimePoint local =
      sys_days(ymd) + hours(p->hour) + minutes(p->minute) + seconds(p->second) + milliseconds(p->millis);
  time_ = local - minutes(p->offset_minutes);
  offset_minutes_ = p->offset_minutes;
  set_ = true;
  return {};
}

std::string Date::String() const {
  if (!set_) return "";
  TimePoint local = time_ + minutes(offset_minutes_);
  auto day_start = floor<days>(local);
  year_month_day ymd{day_start};
  hh_mm_ss<milliseconds> tod{local - day_start};
  int off = offset_minutes_ < 0 ? -offset_minutes_ : offset_minutes_;
  return Sprintf("%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d%02d", static_cast<int>(ymd.year()),
                 static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), tod.hours().count(),
                 tod.minutes().count(), tod.seconds().count(), tod.subseconds().count(),
                 offset_minutes_ < 0 ? '-' : '+', off / 60, off % 60);
}

}  // namespace tessary::cli::flags
