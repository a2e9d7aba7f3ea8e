#include "commands/logs/list.h"

namespace tessary::commands::logs {

using namespace cli::flags;

namespace {
constexpr std::string_view kDateFormat = "YYYY-MM-DD[THH:MM:SS.MMM±HHMM]";
}

std::vector<Flag> CommandList::Flags() {
  auto flags = ProjectInputFlags(inputs, "to list its logs");
  flags.push_back(NewStringSetFlag(&inputs.Types,
                                   StringSetOptions{.Meta = {.Name = "type",
                                                             .Usage = {.Description = "Specify the type(s) of logs to list"}},
                                                    .ValidValues = LogTypes,
                                                    .DeprecatedValues = {"graphql", "endpoint", "service"}}));
  flags.push_back(BoolFlag{Meta{.Name = "errors", .Usage = {.Description = "View your app's error logs"}}, &inputs.Errors});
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

Result<void> CommandList::Handler(const Context&, profile::Profile&, terminal::UI&, cli::Clients&) {
  return Fail(ErrNotImplemented());
}

}  // namespace tessary::commands::logs
