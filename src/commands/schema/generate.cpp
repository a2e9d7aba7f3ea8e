#include "commands/schema/generate.h"

namespace tessary::commands::schema {

using namespace cli::flags;

namespace {

Flag stringFlag(std::string name, std::string shorthand, std::string description, std::string* value) {
  return StringFlag{Meta{.Name = std::move(name), .Shorthand = std::move(shorthand), .Usage = {.Description = std::move(description)}},
                    value};
}

Flag jsonFlag(std::string name, std::string description, std::string format, std::string* value) {
  return StringFlag{Meta{.Name = std::move(name), .Usage = {.Description = std::move(description), .AllowedFormat = std::move(format)}},
                    value};
}

}  // namespace

std::vector<Flag> CommandGenerate::Flags() {
  return {
      AppFlagWithContext(&inputs.App, "on which to generate a schema"),
      ProjectFlag(&inputs.Project),
      stringFlag("local", "", "Specify the local filepath of an app to generate a schema", &inputs.LocalPath),
      stringFlag("datasource", "s", "Specify the name or ID of the datasource to sample from", &inputs.Datasource),
      stringFlag("database", "d", "Specify the name of the database to sample from", &inputs.Database),
      stringFlag("collection", "c", "Specify the name or ID of the collection to sample from", &inputs.Collection),
      stringFlag("path", "", "Specify the path to the JSON file to generate a schema from", &inputs.Path),
      StringFlag{Meta{.Name = "title",
                      .Usage = {.Description = "Specify a title to name the generated schema",
                                .Note = "Title can only be used with the path flag"}},
                 &inputs.Title},
      IntFlag{Meta{.Name = "limit", .Shorthand = "l", .Usage = {.Description = "Specify the maximum number of documents to sample from"}},
              &inputs.Limit, kDefaultSampleLimit},
      IntFlag{Meta{.Name = "skip", .Usage = {.Description = "Specify the numbers of documents to skip"}}, &inputs.Skip, 0},
      jsonFlag("filter", "Specify a filter document to sample from a subset of the data", "'{\"field\": \"value\"}'",
               &inputs.Filter),
      jsonFlag("projection", "Specify which fields to return in the schema", "'{\"field\": 1}'", &inputs.Projection),
      jsonFlag("sort", "Specify the sort order of the returned documents", "'{\"field\": -1}'", &inputs.Sort),
      BoolFlag{Meta{.Name = "save",
                    .Usage = {.Description = "Automatically save the schema to the filesystem",
                              .Note = "The --save flag will automatically save the schema to the corresponding "
                                      "data_sources/datasource/database/collection folder, and prompt for the "
                                      "datasource, database, and collection if not given"}},
               &inputs.Save},
  };
}

Result<void> CommandGenerate::Handler(const Context&, profile::Profile&, terminal::UI&, cli::Clients&) {
  return Fail(ErrNotImplemented());
}

}  // namespace tessary::commands::schema
