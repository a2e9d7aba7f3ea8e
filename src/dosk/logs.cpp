// An app's logs: the query of a logs request, its answer, and the RFC 3339 times both carry.
#include "dosk/logs.h"

#include <algorithm>
#include <cctype>

#include "base/format.h"
#include "base/strings.h"
#include "dosk/client.h"
#include "dosk/internal.h"

namespace tessary::dosk {

namespace {

using namespace std::chrono;
using http::RecordReader;

// A time member of a log entry. The service always sends one; an absent member stays zero.
void readTime(RecordReader& r, std::string_view key, ZonedTime& out) {
  std::string text;
  r.Str(key, text);
  if (text.empty()) return;
  auto t = ParseRFC3339(text);
  // An empty string is treated the same as an absent member, and both leave `out` at its zero
  // value.
  if (!t) return r.SetError(Errorf("cannot decode log entry: %s is not an RFC 3339 time: %q", key, text));
  // The error is kept on the reader rather than returned, so decoding goes on and `decodeLog`
  // reports it through `Done`.
  out = *t;
}

Result<Log> decodeLog(const nlohmann::json& j) {
  RecordReader r(j, "log entry");
  Log l;
  if (const nlohmann::json* m = r.Get("messages")) {
    // A `messages` member that is present but not an array ends decoding at once, before any other
    // member is read.
    if (!m->is_array()) return Fail(Error("cannot decode log entry: messages is not an array"));
    // Each element is kept as raw JSON, whatever its type.
    l.Messages.assign(m->begin(), m->end());
  }
  r.Str("type", l.Type);
  readTime(r, "started", l.Started);
  readTime(r, "completed", l.Completed);
  r.Int64("mem_time_usage", l.MemTimeUsage);
  r.Str("error", l.Error);
  r.Str("error_code", l.ErrorCode);
  if (const nlohmann::json* ev = r.Get("auth_event")) {
    // The auth event gets its own reader, so its errors name "log auth event", and its `Done` is
    // checked before the remaining members are read.
    RecordReader er(*ev, "log auth event");
    er.Bool("failed", l.AuthEvent.Failed);
    er.Str("type", l.AuthEvent.Type);
    er.Str("provider", l.AuthEvent.Provider);
    if (auto d = er.Done(); !d) return Fail(d.error());
  }
  r.Str("event_subscription_id", l.EventSubscriptionID);
  r.Str("event_subscription_name", l.EventSubscriptionName);
  r.Str("function_id", l.FunctionID);
  r.Str("function_name", l.FunctionName);
  r.Str("incoming_webhook_id", l.IncomingWebhookID);
  r.Str("incoming_webhook_name", l.IncomingWebhookName);
  r.Str("log_forwarder_name", l.LogForwarderName);
  r.Str("endpoint_route", l.EndpointRoute);
  // `Done` turns any failure recorded by the reads above into the result.
  if (auto d = r.Done(); !d) return Fail(d.error());
  return l;
}

}  // namespace

std::optional<ZonedTime> ParseRFC3339(std::string_view s) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  std::size_t pos = 0;
  // The date needs fixed digit counts: "2024-05-01" gives y=2024, mo=5, d=1.
  if (!ConsumeDigits(s, pos, 4, y) || !ConsumeChar(s, pos, '-') || !ConsumeDigits(s, pos, 2, mo) ||
      !ConsumeChar(s, pos, '-') || !ConsumeDigits(s, pos, 2, d)) {
    return std::nullopt;
  }
  // The separator may be "T" or "t"; a space is not accepted.
  if (pos >= s.size() || (s[pos] != 'T' && s[pos] != 't')) return std::nullopt;
  ++pos;
  if (!ConsumeDigits(s, pos, 2, h) || !ConsumeChar(s, pos, ':') || !ConsumeDigits(s, pos, 2, mi) ||
      !ConsumeChar(s, pos, ':') || !ConsumeDigits(s, pos, 2, sec)) {
    return std::nullopt;
  }
  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    // Each digit is worth a tenth of the one before it: ".123" gives 100000000+20000000+3000000 =
    // 123000000 ns. From the tenth digit on, `scale` is 0, so further digits are accepted but add
    // nothing.
    std::int64_t scale = 100'000'000;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
      nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    // A point with no digits after it is rejected.
    if (pos == start) return std::nullopt;
  }
  int offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    int oh = 0, om = 0;
    if (!ConsumeDigits(s, pos, 2, oh) || !ConsumeChar(s, pos, ':') || !ConsumeDigits(s, pos, 2, om) ||
        oh > 23 || om > 59) {
      return std::nullopt;
    }
    // For example, "-05:30" gives -(5*3600+30*60) = -19800.
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  // Trailing text is rejected; a seconds value of 60 passes here as a leap second.
  if (pos != s.size() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  // Outside these years the instant would not fit its count of nanoseconds.
  if (y < kMinZonedYear || y > kMaxZonedYear) return std::nullopt;
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // This rejects dates that do not exist, such as month 13 or February 30.
  if (!ymd.ok()) return std::nullopt;
  // A leap second is taken as the last instant of its minute.
  auto local = sys_days(ymd) + hours(h) + minutes(mi) + seconds(std::min(sec, 59)) + nanoseconds(nanos);
  // The wall time minus its offset gives UTC: 10:00+02:00 is stored as 08:00 UTC, with offset
  // 7200.
  return ZonedTime{local - seconds(offset), offset};
}

std::optional<ZonedTime> ZonedFromMillis(sys_time<milliseconds> t, int offset_seconds) {
  // Whole days first: a millisecond count reaches far past the years a ZonedTime holds, and the
  // day count of any of them fits an int.
  const int y = static_cast<int>(year_month_day{floor<days>(t + seconds(offset_seconds))}.year());
  // The year is checked at the wall time in `offset_seconds`, not in UTC. Once it passes, the cast
  // to nanoseconds cannot overflow.
  if (y < kMinZonedYear || y > kMaxZonedYear) return std::nullopt;
  return ZonedTime{time_point_cast<nanoseconds>(t), offset_seconds};
}

TimeSpan Between(const ZonedTime& a, const ZonedTime& b) {
  // Unsigned arithmetic wraps instead of overflowing, and the true distance fits 64 bits.
  const auto x = static_cast<std::uint64_t>(a.Instant.time_since_epoch().count());
  const auto y = static_cast<std::uint64_t>(b.Instant.time_since_epoch().count());
  if (b.Instant < a.Instant) return TimeSpan{true, x - y};
  return TimeSpan{false, y - x};
}

std::string FormatLogQueryTime(const ZonedTime& t) {
  auto local = t.Instant + seconds(t.OffsetSeconds);
  // `floor` rounds toward earlier days, so times before 1970 still give a non-negative time of
  // day.
  auto day_start = floor<days>(local);
  year_month_day ymd{day_start};
  hh_mm_ss<nanoseconds> tod{local - day_start};
  std::string out = Sprintf("%04d-%02d-%02dT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                            static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                            tod.hours().count(), tod.minutes().count(), tod.seconds().count());
  // The fraction is truncated, not rounded: .1239 s gives 123 ms, and .5 s gives "500", which is
  // cut to "5".
  auto millis = duration_cast<milliseconds>(tod.subseconds()).count();
  if (millis != 0) {
    std::string frac = Sprintf("%03d", millis);
    // `millis` is nonzero here, so `find_last_not_of` always finds a digit.
    frac.erase(frac.find_last_not_of('0') + 1);
    out += "." + frac;
  }
  if (t.OffsetSeconds == 0) return out + "Z";
  int off = t.OffsetSeconds < 0 ? -t.OffsetSeconds : t.OffsetSeconds;
  // Only whole minutes of the offset are written: -19800 gives "-05:30".
  return out + Sprintf("%c%02d:%02d", t.OffsetSeconds < 0 ? '-' : '+', off / 3600, off % 3600 / 60);
}

std::map<std::string, std::string> LogsQuery(const LogsOptions& opts) {
  std::map<std::string, std::string> q;
  if (!opts.Types.empty()) {
    std::string joined;
    // {"FUNCTION","AUTH"} becomes "FUNCTION,AUTH"; duplicates are kept as given.
    for (const std::string& t : opts.Types) joined += (joined.empty() ? "" : ",") + t;
    q["type"] = joined;
  }
  if (opts.ErrorsOnly) q["errors_only"] = "true";
  if (opts.Start) q["start_date"] = FormatLogQueryTime(*opts.Start);
  if (opts.End) q["end_date"] = FormatLogQueryTime(*opts.End);
  return q;
}

void SortLogs(Logs& logs) {
  std::stable_sort(logs.begin(), logs.end(),
                   [](const Log& a, const Log& b) { return a.Started.Instant < b.Started.Instant; });
}

Result<dosk::Logs> Client::Logs(const Context& ctx, std::string_view g, std::string_view a,
                                const LogsOptions& opts) {
  // The answer must have status 200 and be a JSON object whose entries sit under "logs".
  auto j = detail::ExpectJSON(
      Do(ctx, "GET", detail::appPath(g, a) + "/logs", RequestOptions{.Query = LogsQuery(opts)}), 200,
      "get logs");
  if (!j) return Fail(j.error());
  RecordReader r(*j, "logs");
  dosk::Logs out;
  // Each element is decoded by `decodeLog`.
  r.List("logs", out, decodeLog);
  if (auto d = r.Done(); !d) return Fail(d.error());
  return out;
}

}  // namespace tessary::dosk
