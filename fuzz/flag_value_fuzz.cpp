// The values of flags the user types: dates, string sets, the telemetry mode and the output
// format. The first byte picks the parser.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/flags/flags.h"
#include "dosk/logs.h"
#include "profile/profile.h"
#include "terminal/log.h"

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      cli::flags::Date d;
      if (d.Set(text)) {
        cli::flags::Date again;
        (void)again.Set(d.String());
        // The form `logs list --start` sends the date in.
        if (auto z = dosk::ZonedFromMillis(d.Time(), d.OffsetMinutes() * 60))
          (void)dosk::FormatLogQueryTime(*z);
      }
      break;
    }
    case 1: {
      std::vector<std::string> target;
      cli::flags::StringSetValue set(&target, {"read", "write", "admin"});
      (void)set.Set(text);
      (void)set.String();
      std::vector<std::string> any;
      cli::flags::StringSetValue open(&any, {});
      (void)open.Set(text);
      (void)open.String();
      break;
    }
    case 2:
      (void)profile::Mode::Parse(text);
      break;
    default:
      (void)terminal::OutputFormat::Parse(text);
      break;
  }
  return 0;
}
