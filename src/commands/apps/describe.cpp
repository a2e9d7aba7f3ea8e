#include "commands/apps/describe.h"

#include <string>

#include "commands/flag_builders.h"
#include "dosk/client.h"
#include "profile/profile.h"
#include "terminal/ui.h"

namespace tessary::commands::apps {

namespace {

constexpr char kEventDescribeApp[] = "APP.DESCRIBE_APP";

// Each warning ends with the address of the page that explains the retirement.
constexpr char kHostingGraphQLDeprecated[] =
    "Warning: GraphQL and Hosting are deprecated. Support for both services will be completely removed by "
    "September 30, 2025.\nSee docs for more information: ";
constexpr char kEndpointsDeprecated[] =
    "Warning: HTTPS Endpoints and Data API are deprecated. Support for both services will be completely "
    "removed by September 30, 2025.\nSee docs for more information: ";
constexpr char kServicesDeprecated[] =
    "Warning: Third Party Services are deprecated. Support for third party services will be completely "
    "removed by September 30, 2025.\nSee docs for more information: ";

bool usesHostingOrGraphQL(const dosk::AppDescription& d) {
  if (d.Hosting && (d.Hosting->Enabled || !d.Hosting->Status.empty() || !d.Hosting->URL.empty())) return true;
  return d.GraphQL && !d.GraphQL->URL.empty();
}

std::vector<terminal::Log> deprecationWarnings(const dosk::AppDescription& d) {
  std::vector<terminal::Log> logs;
  if (usesHostingOrGraphQL(d)) {
    logs.push_back(
        terminal::NewWarningLog(kHostingGraphQLDeprecated + DocsLink("deprecations/graphql-and-hosting")));
  }
  if (d.HTTPEndpoints) {
    logs.push_back(terminal::NewWarningLog(kEndpointsDeprecated +
                                           DocsLink("deprecations/https-endpoints-and-data-api")));
  }
  // The service sends the member only for apps that still carry such services, so its presence
  // alone (even as an empty list) deserves the warning.
  if (d.ServiceDescs) {
    logs.push_back(
        terminal::NewWarningLog(kServicesDeprecated + DocsLink("deprecations/third-party-services")));
  }
  return logs;
}

}  // namespace

std::vector<cli::flags::Flag> CommandDescribe::Flags() {
  return {
      cli::AppFlagWithContext(&inputs.App, "to describe"),
      cli::ProjectFlag(&inputs.Project),
      cli::ProductFlag(&inputs.Products),
  };
}

Result<void> CommandDescribe::AppHandler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                                         cli::Clients& clients, const dosk::App& app) {
  dosk::Client& client = *clients.Dosk;

  // Usage events are best effort: their outcome never changes what the command does.
  (void)client.TrackEvent(ctx, app.GroupID, app.ID, profile.Credentials().PublicAPIKey, kEventDescribeApp,
                          {});

  auto desc = client.AppDescription(ctx, app.GroupID, app.ID);
  if (!desc) return Fail(desc.error());

  std::vector<terminal::Log> logs = deprecationWarnings(*desc);
  logs.push_back(terminal::NewJSONLog("App description", dosk::AppDescriptionToJSON(*desc)));
  ui.Print(logs);
  return {};
}

}  // namespace tessary::commands::apps
