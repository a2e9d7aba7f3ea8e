/*
 * Lists an app's log entries, either once for an optional date range or again and again while
 * tailing. Each entry is printed as a header line followed by its messages. BeforeApp must run
 * before AppHandler: it records the start moment and turns --start and --end into zoned times,
 * which AppHandler then uses for its single request or as the first tail poll's start. The --type
 * values are expanded into service log types through a fixed table, and a second table maps
 * service types back to display names when printing. Tailing reuses the same request options and
 * moves Start forward after each poll.
 */
#include "commands/logs/list.h"

#include <ctime>
#include <map>
#include <optional>
#include <utility>

#include "cli/project_inputs.h"
#include "dosk/client.h"
#include "profile/profile.h"
#include "terminal/ui.h"

namespace tessary::commands::logs {

using namespace cli::flags;

namespace {

using namespace std::chrono;

constexpr std::string_view kDateFormat = "YYYY-MM-DD[THH:MM:SS.MMM±HHMM]";
constexpr char kEventListLogs[] = "LOGS.LIST";

// Maps each --type value to the service log types it expands to. One value can cover several
// service types; "sync", for example, covers seven.
const std::map<std::string, std::vector<std::string>, std::less<>>& typeMapping() {
  static const std::map<std::string, std::vector<std::string>, std::less<>> m = {
      {"auth", {"AUTH", "API_KEY"}},
      {"function", {"FUNCTION"}},
      {"push", {"PUSH"}},
      {"service", {"SERVICE_FUNCTION", "WEBHOOK", "SERVICE_STREAM_FUNCTION", "STREAM_FUNCTION"}},
      {"trigger", {"AUTH_TRIGGER", "DB_TRIGGER", "SCHEDULED_TRIGGER", "TRIGGER_FAILURE"}},
      {"graphql", {"GRAPHQL"}},
      {"sync",
       {"SYNC_CONNECTION_START", "SYNC_CONNECTION_END", "SYNC_SESSION_START", "SYNC_SESSION_END",
        "SYNC_CLIENT_WRITE", "SYNC_ERROR", "SYNC_OTHER"}},
      {"schema", {"SCHEMA_ADDITIVE_CHANGE", "SCHEMA_GENERATION", "SCHEMA_VALIDATION"}},
      {"trigger_error_handler", {"TRIGGER_ERROR_HANDLER"}},
      {"log_forwarder", {"LOG_FORWARDER"}},
      {"endpoint", {"ENDPOINT"}},
  };
  return m;
}

struct TypeDisplay {
  std::string_view Category;
  std::string_view SubType;  // empty: none
};

// The key is the service type and the value is its display name. A type missing from this table is
// shown with an empty type column.
const std::map<std::string, TypeDisplay, std::less<>>& typeDisplays() {
  static const std::map<std::string, TypeDisplay, std::less<>> m = {
      {"API", {"Other", ""}},
      {"AUTH", {"Authentication", ""}},
      {"PUSH", {"Push Notification", ""}},
      {"API_KEY", {"API Key", ""}},
      {"GRAPHQL", {"GraphQL", ""}},
      {"WEBHOOK", {"Webhook", ""}},
      {"ENDPOINT", {"Endpoint", ""}},
      {"FUNCTION", {"Function", ""}},
      {"DB_TRIGGER", {"Trigger", "Database"}},
      {"AUTH_TRIGGER", {"Trigger", "Auth"}},
      {"SCHEDULED_TRIGGER", {"Trigger", "Scheduled"}},
      {"TRIGGER_FAILURE", {"Trigger", "Failure"}},
      {"TRIGGER_ERROR_HANDLER", {"Trigger", "Error Handler"}},
      {"LOG_FORWARDER", {"Log Forwarder", ""}},
      {"STREAM_FUNCTION", {"Stream Function", ""}},
      {"SERVICE_FUNCTION", {"Function", "Service"}},
      {"SERVICE_STREAM_FUNCTION", {"Stream Function", "Service"}},
      {"SYNC_ERROR", {"Sync", "Error"}},
      {"SYNC_OTHER", {"Sync", "Other"}},
      {"SYNC_CLIENT_WRITE", {"Sync", "Write"}},
      {"SYNC_SESSION_START", {"Sync", "Session Start"}},
      {"SYNC_SESSION_END", {"Sync", "Session End"}},
      {"SYNC_CONNECTION_START", {"Sync", "Connection Start"}},
      {"SYNC_CONNECTION_END", {"Sync", "Connection End"}},
      {"SCHEMA_GENERATION", {"Schema", "Generation"}},
      {"SCHEMA_VALIDATION", {"Schema", "Validation"}},
      {"SCHEMA_ADDITIVE_CHANGE", {"Schema", "Additive Change"}},
  };
  return m;
}

// For example, DB_TRIGGER gives "Trigger -> Database" and AUTH gives "Authentication".
std::string typeDisplay(std::string_view type) {
  const auto& m = typeDisplays();
  auto it = m.find(type);
  if (it == m.end()) return "";
  if (it->second.SubType.empty()) return std::string(it->second.Category);
  return Sprintf("%s -> %s", it->second.Category, it->second.SubType);
}

// This returns a reference to one of its arguments, so the result must not outlive the strings
// passed in.
const std::string& orElse(const std::string& first, const std::string& second) {
  return first.empty() ? second : first;
}

// What the entry is about: the provider, function, trigger, webhook, route or forwarder.
std::string entryName(const dosk::Log& l) {
  // Types with no case below, such as PUSH, GRAPHQL or the SYNC_ types, get no name, and LogLine
  // then leaves out the name and its leading space.
  const std::string& t = l.Type;
  if (t == "AUTH") return l.AuthEvent.Provider;
  if (t == "WEBHOOK") return orElse(l.IncomingWebhookName, l.IncomingWebhookID);
  if (t == "ENDPOINT") return l.EndpointRoute;
  if (t == "FUNCTION") return orElse(l.FunctionName, l.FunctionID);
  if (t == "DB_TRIGGER" || t == "AUTH_TRIGGER" || t == "SCHEDULED_TRIGGER" || t == "TRIGGER_FAILURE" ||
      t == "TRIGGER_ERROR_HANDLER") {
    return orElse(l.EventSubscriptionName, l.EventSubscriptionID);
  }
  if (t == "LOG_FORWARDER") return l.LogForwarderName;
  if (t == "SERVICE_FUNCTION" || t == "SERVICE_STREAM_FUNCTION") return l.FunctionName;
  return "";
}

// Pads on the left to `width` characters; "µs" is one character wider than it is long.
std::string padLeft(const std::string& text, std::size_t width) {
  std::size_t chars = 0;
  // Only UTF-8 continuation bytes (10xxxxxx) are left uncounted, so the count is in code points.
  // "[1.5µs]" is 8 bytes and 7 characters, and padding it to 9 adds two spaces.
  for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
  return chars >= width ? text : std::string(width - chars, ' ') + text;
}

// 2024-05-01T10:00:00.123+0000, in the zone the time was given in.
std::string startTime(const dosk::ZonedTime& t) {
  // The offset is added to the instant, so calendar fields are computed in the entry's own zone.
  // With an offset of -18000 seconds, 03:00 UTC prints as the previous day's 22:00 with "-0500".
  auto local = floor<milliseconds>(t.Instant) + seconds(t.OffsetSeconds);
  auto day_start = floor<days>(local);
  year_month_day ymd{day_start};
  hh_mm_ss<milliseconds> tod{local - day_start};
  // The sign is printed separately and hours and minutes use the magnitude, so an offset of -5400
  // seconds prints as "-0130".
  int off = t.OffsetSeconds < 0 ? -t.OffsetSeconds : t.OffsetSeconds;
  return Sprintf("%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d%02d", static_cast<int>(ymd.year()),
                 static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), tod.hours().count(),
                 tod.minutes().count(), tod.seconds().count(), tod.subseconds().count(),
                 t.OffsetSeconds < 0 ? '-' : '+', off / 3600, off % 3600 / 60);
}

// `v` / 10^digits with the fraction's trailing zeros (and a bare point) dropped.
std::string withFraction(std::uint64_t v, int digits) {
  // Worked examples: v=1500 with digits=3 gives "1" and fraction "500", which trims to "1.5".
  // v=1050 gives "50", which is padded to "050" and trimmed to "05", giving "1.05". v=0 with
  // digits=9 pads to nine zeros and trims to empty, giving "0".
  std::uint64_t scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  std::string out = std::to_string(v / scale);
  std::string frac = std::to_string(v % scale);
  frac.insert(0, static_cast<std::size_t>(digits) - frac.size(), '0');
  frac.erase(frac.find_last_not_of('0') + 1);
  return frac.empty() ? out : out + "." + frac;
}

// The current time in the local zone, the zone a typed --start would most likely be in.
dosk::ZonedTime localNow() {
  auto t = system_clock::now();
  std::time_t secs = system_clock::to_time_t(t);
  std::tm tm{};
  // localtime_r with tm_gmtoff is POSIX with the common BSD and glibc extension. tm_gmtoff is in
  // seconds east of UTC, which is the OffsetSeconds convention used here.
  localtime_r(&secs, &tm);
  return dosk::ZonedTime{time_point_cast<nanoseconds>(t), static_cast<int>(tm.tm_gmtoff)};
}

Result<std::optional<dosk::ZonedTime>> fromDate(const cli::flags::Date& d, std::string_view flag) {
  // An unset flag means no bound, so the request carries no start or end.
  if (d.IsZero()) return std::optional<dosk::ZonedTime>();
  // The flag keeps its offset in minutes, and the zoned time takes seconds.
  auto t = dosk::ZonedFromMillis(d.Time(), d.OffsetMinutes() * 60);
  if (!t) {
    return Fail(Errorf("invalid --%s %s: log times lie in the years %d to %d", flag, d.String(),
                       dosk::kMinZonedYear, dosk::kMaxZonedYear));
  }
  return std::optional<dosk::ZonedTime>(*t);
}

std::string messageText(const nlohmann::json& m) {
  if (m.is_null()) return "";
  if (m.is_string()) return m.get<std::string>();
  // Objects, arrays, numbers and booleans are printed as single-line JSON. Invalid UTF-8 inside
  // strings is replaced rather than throwing, so one bad message cannot abort the listing.
  return m.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void printLogs(terminal::UI& ui, dosk::Logs batch) {
  // The batch arrives in the service's order and is sorted before printing. All entries of a batch
  // go to the UI in a single Print call.
  dosk::SortLogs(batch);
  std::vector<terminal::Log> out;
  out.reserve(batch.size());
  for (const dosk::Log& l : batch) {
    std::vector<terminal::Cell> items;
    items.reserve(l.Messages.size());
    for (const auto& m : l.Messages) items.emplace_back(messageText(m));
    out.push_back(terminal::NewListLog(LogLine(l), std::move(items)));
  }
  ui.Print(out);
}

// Prints what each poll finds until the command's context ends (Ctrl-C or SIGTERM: a normal end
// of tailing) or a poll fails. Every poll asks for what started since the previous poll began, so
// nothing that happened while a request was on its way, or while a batch was printed, is missed.
Result<void> tail(const Context& ctx, terminal::UI& ui, dosk::Client& client, const dosk::App& app,
                  dosk::LogsOptions opts) {
  // SleepFor comes first, so the first poll happens one kPollPeriod after the initial listing. The
  // loop ends as soon as the sleep reports that the context ended.
  while (ctx.SleepFor(kPollPeriod)) {
    // The time is taken before the request, not after it. Anything that starts while the request
    // or printing is under way falls into the next poll's window, at the cost of an entry possibly
    // appearing twice.
    const dosk::ZonedTime started = localNow();
    auto batch = client.Logs(ctx, app.GroupID, app.ID, opts);
    if (!batch) {
      // A poll cut short by the interrupt fails with the cancellation; that is the way out.
      if (ctx.Done()) return {};
      return Fail(batch.error());
    }
    printLogs(ui, std::move(*batch));
    opts.Start = started;
  }
  return {};
}

}  // namespace

// Unknown values add nothing, and repeated values add their service types again. For example,
// {"auth","push"} gives AUTH, API_KEY, PUSH.
std::vector<std::string> ServiceLogTypes(const std::vector<std::string>& types) {
  std::vector<std::string> out;
  for (const std::string& t : types) {
    if (auto it = typeMapping().find(t); it != typeMapping().end()) {
      out.insert(out.end(), it->second.begin(), it->second.end());
    }
  }
  return out;
}

std::string CompactDuration(nanoseconds d) {
  const bool negative = d.count() < 0;
  // Subtracting from 0 in unsigned arithmetic takes the magnitude even of the most negative count,
  // whose negation would overflow as a signed value.
  const std::uint64_t u =
      negative ? 0 - static_cast<std::uint64_t>(d.count()) : static_cast<std::uint64_t>(d.count());
  return CompactDuration(negative, u);
}

std::string CompactDuration(bool negative, std::uint64_t u) {
  if (u == 0) return "0s";
  std::string sign = negative ? "-" : "";
  if (u < 1'000) return sign + std::to_string(u) + "ns";
  if (u < 1'000'000) return sign + withFraction(u, 3) + "µs";
  if (u < 1'000'000'000) return sign + withFraction(u, 6) + "ms";
  // From one second up, the output is hours, minutes and fractional seconds. For example, 90e9 ns
  // gives 1 minute and "30s", so "1m30s". 7200e9 ns gives 120 minutes, so "2h0m0s". Hours are not
  // reduced further into days.
  std::string out = withFraction(u % 60'000'000'000, 9) + "s";
  std::uint64_t mins = u / 60'000'000'000;
  if (mins > 0) {
    out = std::to_string(mins % 60) + "m" + out;
    if (mins / 60 > 0) out = std::to_string(mins / 60) + "h" + out;
  }
  return sign + out;
}

std::string LogLine(const dosk::Log& l) {
  std::string name = entryName(l);
  // On failure, the error code is printed straight before the word "Error", followed by " - " and
  // the message.
  std::string status = l.Error.empty() ? "OK" : Sprintf("%sError - %s", l.ErrorCode, l.Error);
  const dosk::TimeSpan took = dosk::Between(l.Started, l.Completed);
  // The duration is padded to 9 characters and the type to 26, so the columns line up for typical
  // values. Longer text is kept whole and shifts the rest of the line.
  return startTime(l.Started) + " " + padLeft("[" + CompactDuration(took.Negative, took.Nanos) + "]", 9) +
         " " + padLeft(typeDisplay(l.Type), 26) + (name.empty() ? "" : " " + name) + ": " + status;
}

std::vector<Flag> CommandList::Flags() {
  auto flags = ProjectInputFlags(inputs, "to list its logs");
  // graphql, endpoint and service stay valid values but are marked deprecated. ServiceLogTypes
  // still expands them.
  flags.push_back(NewStringSetFlag(
      &inputs.Types,
      StringSetOptions{
          .Meta = {.Name = "type", .Usage = {.Description = "Specify the type(s) of logs to list"}},
          .ValidValues = LogTypes,
          .DeprecatedValues = {"graphql", "endpoint", "service"}}));
  flags.push_back(BoolFlag{Meta{.Name = "errors", .Usage = {.Description = "View your app's error logs"}},
                           &inputs.Errors});
  flags.push_back(CustomFlag{Meta{.Name = "start",
                                  .Usage = {.Description = "Specify when to begin listing logs",
                                            .AllowedFormat = std::string(kDateFormat),
                                            .DocsLink = DocsLink("logs#date-formats")}},
                             Borrow(inputs.Start)});
  flags.push_back(CustomFlag{Meta{.Name = "end",
                                  .Usage = {.Description = "Specify when to finish listing logs",
                                            .AllowedFormat = std::string(kDateFormat),
                                            .DocsLink = DocsLink("logs#date-formats")}},
                             Borrow(inputs.End)});
  flags.push_back(BoolFlag{Meta{.Name = "tail",
                                .Usage = {.Description = "View your app's logs in real-time",
                                          .Note = "\"--start\" and \"--end\" flags do not apply here"}},
                           &inputs.Tail});
  return flags;
}

Result<void> CommandList::BeforeApp(const Context&) {
  // Taken first, so that a tail's first poll covers everything since the command started.
  started_ = localNow();
  // Checked before anything is asked of the service.
  auto start = fromDate(inputs.Start, "start");
  if (!start) return Fail(start.error());
  auto end = fromDate(inputs.End, "end");
  if (!end) return Fail(end.error());
  start_ = *start;
  end_ = *end;
  return {};
}

Result<void> CommandList::AppHandler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                                     cli::Clients& clients, const dosk::App& app) {
  dosk::Client& client = *clients.Dosk;
  // Usage events are best effort: their outcome never changes what the command does.
  (void)client.TrackEvent(ctx, app.GroupID, app.ID, profile.Credentials().PublicAPIKey, kEventListLogs, {});

  // The type and error filters apply to the first listing and to every tail poll.
  dosk::LogsOptions opts{.ErrorsOnly = inputs.Errors, .Types = ServiceLogTypes(inputs.Types)};
  // A tail's first listing sends no date bounds. The dates parsed in BeforeApp are used only
  // without --tail.
  if (!inputs.Tail) {
    opts.Start = start_;
    opts.End = end_;
  }
  auto logs = client.Logs(ctx, app.GroupID, app.ID, opts);
  if (!logs) {
    // Ctrl-C ends a tail successfully, even before its first listing arrived.
    if (inputs.Tail && ctx.Done()) return {};
    return Fail(logs.error());
  }
  // The service sends the newest entries first.
  if (inputs.Tail && logs->size() > kTailLookBehind) logs->resize(kTailLookBehind);
  if (logs->empty()) {
    ui.Print(terminal::NewTextLog("No available logs to show"));
    return {};
  }
  printLogs(ui, std::move(*logs));
  if (!inputs.Tail) return {};

  // Polling resumes from the moment the command started, not from the last entry shown. Entries
  // after that moment may therefore appear in both the initial listing and the first poll.
  opts.Start = started_;
  // Tail polls are open-ended.
  opts.End.reset();
  return tail(ctx, ui, client, app, std::move(opts));
}

}  // namespace tessary::commands::logs
