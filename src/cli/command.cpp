/*
 * Runs an app command in three steps: BeforeApp, which does nothing unless overridden, then the
 * app lookup built from the project inputs' meta and filter, then AppHandler with that app.
 */
#include "cli/command.h"

#include "cli/project_inputs.h"

namespace tessary::cli {

Result<void> AppCommand::BeforeApp(const Context&) { return {}; }

Result<void> AppCommand::Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                                 Clients& clients) {
  if (auto r = BeforeApp(ctx); !r) return r;
  const ProjectInputs& in = Project();
  auto app = ResolveApp(ctx, ui, *clients.Dosk, AppOptions{.Meta = in.Meta, .Filter = in.Filter()});
  if (!app) return Fail(app.error());
  return AppHandler(ctx, profile, ui, clients, *app);
}

}  // namespace tessary::cli
