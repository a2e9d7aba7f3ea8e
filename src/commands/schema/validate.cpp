#include "commands/schema/validate.h"

namespace tessary::commands::schema {

using namespace cli::flags;

namespace {

Flag stringFlag(std::string name, std::string shorthand, std::string description, std::string* value) {
  return StringFlag{Meta{.Name = std::move(name), .Shorthand = std::move(shorthand), .Usage = {.Description = std::move(description)}},
                    value};
}

}  // namespace

std::vector<Flag> CommandValidate::Flags() {
  return {
      AppFlagWithContext(&inputs.Project.App, "on which to validate a schema"),
      ProjectFlag(&inputs.Project.Project),
      stringFlag("datasource", "s", "Specify the name or ID of a datasource", &inputs.Datasource),
      stringFlag("error-path", "e", "Specify the filepath for validation error details", &inputs.ErrorPath),
      stringFlag("database", "d", "Specify the name of a database", &inputs.Database),
      stringFlag("collection", "c", "Specify the name of a collection", &inputs.Collection),
      IntFlag{Meta{.Name = "limit", .Shorthand = "l", .Usage = {.Description = "Specify the maximum number of documents to return"}},
              &inputs.Limit, 500},
      IntFlag{Meta{.Name = "skip", .Usage = {.Description = "Specify the numbers of documents to skip"}}, &inputs.Skip, 0},
      StringFlag{Meta{.Name = "filter", .Usage = {.Description = "Specify a filter", .AllowedFormat = "'{\"field\": \"value\"}'"}},
                 &inputs.Filter},
      StringFlag{Meta{.Name = "sort",
                      .Usage = {.Description = "Specify the sort order of the returned documents",
                                .AllowedFormat = "'{\"field\": -1}'"}},
                 &inputs.Sort},
      stringFlag("local", "", "Specify the local filepath of an tessary project", &inputs.LocalPath),
      BoolFlag{Meta{.Name = "use-local-app", .Usage = {.Description = "Use local version of schema"}}, &inputs.UseLocalApp},
  };
}

Result<void> CommandValidate::Handler(const Context&, profile::Profile&, terminal::UI&, cli::Clients&) {
  return Fail(ErrNotImplemented());
}

}  // namespace tessary::commands::schema
