#include "terminal/stdlog.h"

#include <unistd.h>

#include <ctime>

#include "base/format.h"
#include "terminal/style.h"

namespace tessary::terminal {

std::string StandardLogLine(std::chrono::system_clock::time_point t, std::string_view message) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  std::string line = Sprintf("%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                             tm.tm_hour, tm.tm_min, tm.tm_sec);
  line += Visible(message);
  if (line.back() != '\n') line += '\n';
  return line;
}

void StandardLog(std::string_view message) {
  std::string line = StandardLogLine(std::chrono::system_clock::now(), message);
  std::string_view rest = line;
  // One write per line so that concurrent loggers do not interleave within a line.
  while (!rest.empty()) {
    ssize_t put = write(STDERR_FILENO, rest.data(), rest.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return;  // standard error is gone: nowhere left to report to
    }
    rest.remove_prefix(static_cast<size_t>(put));
  }
}

}  // namespace tessary::terminal
