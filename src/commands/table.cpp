/*
 * Builds the CLI's command tree. Table() returns the top-level commands in a fixed order: five
 * leaf commands, then nine groups, each group holding its own subcommands. leaf creates one shared
 * command object from its constructor arguments. group holds only metadata and children, with no
 * command object. Several leaves reuse one command class with a different constructor argument, so
 * one class serves enable, disable, revoke and delete for users, and another serves enable and
 * disable for deploy.
 */
#include "commands/table.h"

#include <memory>
#include <string>

#include "commands/accesslist/create.h"
#include "commands/accesslist/delete.h"
#include "commands/accesslist/list.h"
#include "commands/accesslist/update.h"
#include "commands/apps/create.h"
#include "commands/apps/delete.h"
#include "commands/apps/describe.h"
#include "commands/apps/diff.h"
#include "commands/apps/init.h"
#include "commands/apps/list.h"
#include "commands/deploy/configure.h"
#include "commands/deploy/describe.h"
#include "commands/deploy/enable_disable.h"
#include "commands/function/list.h"
#include "commands/function/run.h"
#include "commands/login/login.h"
#include "commands/logout/logout.h"
#include "commands/logs/list.h"
#include "commands/profiles/list.h"
#include "commands/pull/pull.h"
#include "commands/push/push.h"
#include "commands/schema/datamodels.h"
#include "commands/schema/generate.h"
#include "commands/schema/validate.h"
#include "commands/secrets/create.h"
#include "commands/secrets/delete.h"
#include "commands/secrets/list.h"
#include "commands/secrets/update.h"
#include "commands/users/change.h"
#include "commands/users/count.h"
#include "commands/users/create.h"
#include "commands/users/list.h"
#include "commands/whoami/whoami.h"

namespace tessary::commands {

namespace {

using cli::CommandDefinition;
using cli::CommandMeta;

// Builds a command entry whose handler is a new C made from the forwarded arguments, with an empty
// subcommand list. Each call makes its own object held by shared_ptr, so two leaves of the same
// class, such as user disable and user enable, share no state. Args are perfectly forwarded, so an
// enum value like deploy::Enabled::kYes, or the value returned by users::DisableUsers(), reaches
// C's constructor as the caller wrote it.
template <class C, class... Args>
CommandDefinition leaf(CommandMeta meta, Args&&... args) {
  // meta is taken by value and moved, so the strings of each temporary metadata literal are not
  // copied a second time.
  return CommandDefinition{std::move(meta), std::make_shared<C>(std::forward<Args>(args)...), {}};
}

// A group holds a null command pointer and the children passed in; in the definitions built here,
// that null pointer is what sets a group apart from a leaf.
CommandDefinition group(CommandMeta meta, std::vector<CommandDefinition> subcommands) {
  // subcommands is moved in, so the leaves built by the caller become owned by this definition
  // without copying their shared pointers.
  return CommandDefinition{std::move(meta), nullptr, std::move(subcommands)};
}

// An example of what a redacted API key looks like.
constexpr std::string_view kRedactedKeyExample = "********-****-****-****-a1b2c3d4e5f6";

// The apps group answers to "apps" or "app" and holds six leaves in this order: init, create,
// list, delete, diff and describe. The help texts of init and create each point to the other: init
// only saves local configuration, while create also deploys.
CommandDefinition appsGroup() {
  return group(
      {.Use = "apps",
       .Aliases = {"app"},
       .Description = "Manage the Tessary Apps associated with the current user"},
      {
          leaf<apps::CommandInit>(
              {.Use = "init",
               .Display = "app init",
               .Aliases = {"initialize"},
               .Description = "Initialize an Tessary App in your current working directory",
               .HelpText =
                   "Initializes a new Tessary App by saving your configuration files in your \n"
                   "current working directory.\n\n"
                   "You can specify a \"--remote\" flag to initialize an Tessary App from an \n"
                   "existing app; if you do not specify a \"--remote\" flag, the CLI will initialize a\n"
                   "default Tessary App.\n\n"
                   "NOTE: To create a new Tessary App and have it deployed, use \"app create\"."}),
          leaf<apps::CommandCreate>(
              {.Use = "create",
               .Display = "app create",
               .Description =
                   "Create a new app (or a template app) from your current working directory and deploy "
                   "it to the Tessary server",
               .HelpText = "Creates a new app by saving your configuration files in a local directory and \n"
                           "deploying the new app to the Tessary server. This command will create a new\n"
                           "directory for your project.\n\n"
                           "You can specify a \"--remote\" flag to create an app from an existing app;\n"
                           "if you do not specify a \"--remote\" flag, the CLI will create a default app.\n\n"
                           "NOTE: To create an app without deploying it, use \"app init\"."}),
          leaf<apps::CommandList>({.Use = "list",
                                   .Display = "apps list",
                                   .Aliases = {"ls"},
                                   .Description = "List the apps you have access to",
                                   .HelpText = "Lists and filters your apps."}),
          leaf<apps::CommandDelete>(
              {.Use = "delete",
               .Display = "app delete",
               .Description = "Delete an app",
               .HelpText = "If you have more than one app, you will be prompted to select one or multiple \n"
                           "app(s) that you would like to delete from a list of all your apps. The list \n"
                           "includes apps from all projects associated with your user profile."}),
          leaf<apps::CommandDiff>(
              {.Use = "diff",
               .Display = "app diff",
               .Description = "Show differences between your local directory and your app",
               .HelpText = "Displays file-by-file differences between your local directory and the latest\n"
                           "version of your app. If you have more than one app, you will be prompted to \n"
                           "select an app to view."}),
          leaf<apps::CommandDescribe>(
              {.Use = "describe",
               .Display = "app describe",
               .Description = "Displays information about your app",
               .HelpText =
                   "View all of the aspects of your app to see what is configured and enabled (e.g.\n"
                   "services, functions, etc.). If you have more than one app, you will be prompted \n"
                   "to select an app to view."}),
      });
}

// Four of the seven leaves use the same users::CommandChange class, told apart only by the value
// passed after the metadata: DisableUsers, EnableUsers, RevokeSessions or DeleteUsers. The list
// leaf sets no Display, while the others do.
CommandDefinition usersGroup() {
  return group(
      {.Use = "users", .Aliases = {"user"}, .Description = "Manage the Users of your app"},
      {
          leaf<users::CommandCreate>(
              {.Use = "create",
               .Display = "user create",
               .Description = "Create an application user for your app",
               .HelpText = "Adds a new User to your app. You can create a User for the following enabled\n"
                           "Auth Providers: \"Email/Password\", or \"API Key\"."}),
          leaf<users::CommandList>(
              {.Use = "list",
               .Aliases = {"ls"},
               .Description = "List the application users of your app",
               .HelpText = "Displays a list of your app's Users' details. The list is grouped by Auth\n"
                           "Provider type and sorted by Last Authentication Date."}),
          leaf<users::CommandChange>(
              {.Use = "disable",
               .Display = "user disable",
               .Description = "Disable an application User of your app",
               .HelpText = "Deactivates a User on your app. A User that has been disabled will not be\n"
                           "allowed to log in, even if they provide valid credentials."},
              users::DisableUsers()),
          leaf<users::CommandChange>(
              {.Use = "enable",
               .Display = "user enable",
               .Description = "Enable an application User of your app",
               .HelpText = "Activates a User on your app. A User that has been enabled will have no\n"
                           "restrictions with logging in."},
              users::EnableUsers()),
          leaf<users::CommandChange>(
              {.Use = "revoke",
               .Display = "user revoke",
               .Description = "Revoke an application User’s sessions from your app",
               .HelpText = "Logs a User out of your app. A revoked User can log in again if they provide\n"
                           "valid credentials."},
              users::RevokeSessions()),
          leaf<users::CommandChange>(
              {.Use = "delete",
               .Display = "user delete",
               .Description = "Delete an application user from your app",
               .HelpText = "You can remove multiple Users at once with the \"--user\" flag. You can only\n"
                           "specify these Users using their ID values."},
              users::DeleteUsers()),
          leaf<users::CommandCount>(
              {.Use = "count",
               .Display = "user count",
               .Description = "Displays the total count of application users of your app.",
               .HelpText = "Displays the number of total application users of your app, across all Auth "
                           "Provider types."}),
      });
}

// Registers the four secrets commands defined above: create, list, update and delete, each built
// with no extra arguments. update and delete derive from AppCommand with kNo for the app prompt,
// while create and list are declared as plain commands.
CommandDefinition secretsGroup() {
  return group(
      {.Use = "secrets", .Aliases = {"secret"}, .Description = "Manage the Secrets of your app"},
      {
          leaf<secrets::CommandCreate>(
              {.Use = "create",
               .Display = "secrets create",
               .Description = "Create a Secret for your app",
               .HelpText = "You will be prompted to name your Secret and define the value of your Secret."}),
          leaf<secrets::CommandList>(
              {.Use = "list",
               .Display = "secrets list",
               .Aliases = {"ls"},
               .Description = "List the Secrets in your app",
               .HelpText = "This will display the IDs and Names of the Secrets in your app."}),
          leaf<secrets::CommandUpdate>(
              {.Use = "update",
               .Display = "secret update",
               .Description = "Update a Secret in your app",
               .HelpText = "NOTE: The Name of the Secret cannot be modified. In order to do so, you will\n"
                           "need to delete and re-create the Secret."}),
          leaf<secrets::CommandDelete>(
              {.Use = "delete",
               .Display = "secrets delete",
               .Description = "Delete a Secret from your app",
               .HelpText =
                   "With this command, you can:\n"
                   "  - Remove multiple Secrets at once with \"--secret\" flags. You can specify these\n"
                   "    Secrets using their ID or Name values"}),
      });
}

// The group answers to "function" or "functions"; neither leaf sets Display or Aliases, and run is
// listed before list.
CommandDefinition functionGroup() {
  return group(
      {.Use = "function", .Aliases = {"functions"}, .Description = "Interact with the Functions of your app"},
      {
          leaf<function::CommandRun>(
              {.Use = "run",
               .Description = "Run a Function from your app",
               .HelpText = "Functions allow you to define and execute server-side logic for your app. Once \n"
                           "you select and run a Function for your app, the following will be displayed:\n"
                           "  - A list of logs, if present\n"
                           "  - The function result as a document\n"
                           "  - A list of error logs, if present"}),
          leaf<function::CommandList>(
              {.Use = "list",
               .Description = "List the functions of your app",
               .HelpText =
                   "Displays a list of your app’s functions and their directories. Test files will not "
                   "be taken into account. Navigate to a function’s directory to access its source and "
                   "view its arguments."}),
      });
}

// Along with profiles, one of only two groups with a single leaf; list also takes "ls".
CommandDefinition logsGroup() {
  return group(
      {.Use = "logs", .Aliases = {"log"}, .Description = "Interact with the Logs of your app"},
      {
          leaf<logs::CommandList>(
              {.Use = "list",
               .Display = "logs list",
               .Aliases = {"ls"},
               .Description = "Lists the Logs in your app",
               .HelpText = "Displays a list of your app’s Logs sorted by recentness, with most recent Logs\n"
                           "appearing towards the bottom. You can specify a \"--tail\" flag to monitor your\n"
                           "Logs and follow any newly created Logs in real-time."}),
      });
}

// Holds datamodels, generate and validate. validate is the CommandValidate declared in validate.h,
// whose inputs include UseLocalApp alongside Datasource, Database and Collection. The local schema
// path quoted in its help text is built from those same three names.
CommandDefinition schemaGroup() {
  return group(
      {.Use = "schema", .Aliases = {"schemas"}, .Description = "Manage the Schemas of your app"},
      {
          leaf<schema::CommandDatamodels>(
              {.Use = "datamodels",
               .Display = "schema datamodels",
               .Aliases = {"datamodel"},
               .Description = "Generate data models based on your Schema",
               .HelpText =
                   "Translates your Schema’s objects into Tessary data models. The data models\n"
                   "define your data as native objects, which can be easily integrated into your own\n"
                   "repo to use with Lattix.\n\n"
                   "NOTE: You must have a valid JSON Schema before using this command.\n\n"
                   "With this command, you can:\n"
                   "  - Specify the language with a \"--language\" flag\n"
                   "  - Filter which Schema objects you’d like to include in your output with \"--name\" "
                   "flags\n"
                   "  - Combine your Schema objects into a single output with a \"--flat\" flag\n"
                   "  - Omit import groups from your model with a \"--no-imports\" flag"}),
          leaf<schema::CommandGenerate>(
              {.Use = "generate",
               .Display = "schema generate",
               .Description =
                   "Generate a schema based on a sample set of documents in a collection or from a "
                   "single JSON file",
               .HelpText =
                   "When run with a selected database and collection, generates a schema based on a "
                   "sample of documents; when run with the “--path” flag, generates a schema based on "
                   "the JSON file at the provided path."}),
          leaf<schema::CommandValidate>(
              {.Use = "validate",
               .Display = "schema validate",
               .Description = "Validate a given schema against documents of a collection",
               .HelpText =
                   "Validates a collection's documents, using the deployed schema by default.  \n"
                   "If the \"--use-local-app\" flag is passed in, validate using the local version of "
                   "the schema in the pulled app found at \"data_sources/<data source name>/<database "
                   "name>/<collection name>/schema.json\".\n"
                   "Different filters can be added to determine which documents should be validated."}),
      });
}

// Answers to three spellings: the Use name "accessList" plus the aliases "accesslist" and
// "access-list", so both letter case and a hyphen vary. Its four leaves follow the same create,
// list, update, delete order as the secrets group.
CommandDefinition accessListGroup() {
  return group(
      {.Use = "accessList",
       .Aliases = {"accesslist", "access-list"},
       .Description = "Manage the allowed IP addresses and CIDR blocks of your app"},
      {
          leaf<accesslist::CommandCreate>(
              {.Use = "create",
               .Display = "accesslist create",
               .Description = "Create an IP address or CIDR block in the Access List for your app",
               .HelpText =
                   "You will be prompted to input an IP address or CIDR block if none is provided in\n"
                   "the initial command."}),
          leaf<accesslist::CommandList>(
              {.Use = "list",
               .Display = "accesslist list",
               .Aliases = {"ls"},
               .Description = "List the allowed entries in the Access List of your app",
               .HelpText = "This will display the IP addresses and/or CIDR blocks in the Access List of \n"
                           "your app"}),
          leaf<accesslist::CommandUpdate>(
              {.Use = "update",
               .Display = "accesslist update",
               .Description = "Modify an IP address or CIDR block in the Access List of your app",
               .HelpText = "Changes an existing entry from the Access List of your app. You will be\n"
                           "prompted to select an IP address or CIDR block to update if neither is\n"
                           "specified."}),
          leaf<accesslist::CommandDelete>(
              {.Use = "delete",
               .Display = "accesslist delete",
               .Description = "Delete an IP address or CIDR block from the Access List of your app",
               .HelpText = "Removes an existing entry from the Access List of your app. You will be\n"
                           "prompted to select an IP address or CIDR block if none are provided in the\n"
                           "initial command."}),
      });
}

// The only definition built here with Hidden set; it holds a single leaf, list.
CommandDefinition profilesGroup() {
  return group(
      {.Use = "profiles",
       .Aliases = {"profile"},
       .Description = "Manage the profiles of your local CLI environment",
       .Hidden = true},
      {
          leaf<profiles::CommandList>({.Use = "list",
                                       .Display = "profiles list",
                                       .Aliases = {"ls"},
                                       .Description = "List the profiles of your local CLI environment"}),
      });
}

// enable and disable are both deploy::CommandEnableDisable, set apart by deploy::Enabled::kYes or
// kNo forwarded through leaf. configure is the only one of the four leaves without a Display.
CommandDefinition deployGroup() {
  return group(
      {.Use = "deploy", .Description = "Manage automatic deployments of your app"},
      {
          leaf<deploy::CommandConfigure>(
              {.Use = "configure",
               .Description = "Configure the settings for automatic deployment",
               .HelpText = "Walks you through configuring automatic deployment for your app"}),
          leaf<deploy::CommandEnableDisable>(
              {.Use = "enable", .Display = "deploy enable", .Description = "Enable automatic deployments"},
              deploy::Enabled::kYes),
          leaf<deploy::CommandEnableDisable>(
              {.Use = "disable", .Display = "deploy disable", .Description = "Disable automatic deployments"},
              deploy::Enabled::kNo),
          leaf<deploy::CommandDescribe>(
              {.Use = "describe",
               .Display = "deploy describe",
               .Description = "Displays automatic deployment configuration details for your app"}),
      });
}

}  // namespace

// Builds a new vector on each call, with nothing cached, so every call creates new command
// objects. The order of entries is the order they are pushed: the five top-level leaves first,
// then the nine groups.
std::vector<CommandDefinition> Table() {
  std::vector<CommandDefinition> table;
  // Adjacent literals join first, and adding std::string to the result makes the + chain legal, so
  // the whoami help text can embed the redacted-key sample kept in one constant; two bare string
  // literals cannot be added.
  table.push_back(leaf<whoami::CommandWhoami>(
      {.Use = "whoami",
       .Description = "Display information about the current user",
       .HelpText = "Displays a table that includes your Public and redacted Private Vellor\n"
                   "programmatic API Key (e.g. " +
                   std::string(kRedactedKeyExample) +
                   "). No session\ndata will be surfaced if you are not logged in.\n\n"
                   "NOTE: To log in and authenticate your session, use \"tessary login\""}));
  // login and logout are two separate leaves with their own classes; per logout's help text, a new
  // login needs the API key again.
  table.push_back(leaf<login::CommandLogin>(
      {.Use = "login",
       .Description = "Log the CLI into Tessary using a Ostrel Cloud API Key",
       .HelpText = "Begins an authenticated session with Tessary. To get a Ostrel Cloud API \n"
                   "Key, open your app in the Tessary UI. Navigate to \"Deployment\" in the left \n"
                   "navigation menu, and select the \"Export App\" tab. From there, create a \n"
                   "programmatic API Key to authenticate your tessary session."}));
  table.push_back(leaf<logout::CommandLogout>(
      {.Use = "logout",
       .Description = "Log the CLI out of Tessary",
       .HelpText = "Ends the authenticated session and deletes cached auth tokens. To\n"
                   "re-authenticate, you must call Login with your Vellor programmatic API Key."}));
  // push and pull sit at the top level next to the session commands, not inside a group.
  table.push_back(leaf<push::CommandPush>(
      {.Use = "push",
       .Description = "Pushes and deploys changes from your local directory to your app",
       .HelpText = "Updates a remote Tessary App with your local directory. First, input an \n"
                   "app that you would like changes pushed to. This input can be either the \n"
                   "application Client App ID of an existing app you would like to update, or the \n"
                   "Name of a new app you would like to create. Changes pushed are automatically \n"
                   "deployed."}));
  table.push_back(leaf<pull::CommandPull>(
      {.Use = "pull",
       .Description = "Pulls the latest version of your app into your local directory",
       .HelpText = "Pulls changes from your remote app into your local directory. If applicable, \n"
                   "Hosting Files and/or Dependencies associated with your app will be pulled as \n"
                   "well."}));
  // Groups follow the leaves; each helper returns its definition by value, and it is moved into
  // the table.
  table.push_back(appsGroup());
  table.push_back(usersGroup());
  table.push_back(secretsGroup());
  table.push_back(functionGroup());
  table.push_back(logsGroup());
  table.push_back(schemaGroup());
  table.push_back(accessListGroup());
  table.push_back(profilesGroup());
  // deploy is pushed last, so it is the final entry in the returned vector.
  table.push_back(deployGroup());
  return table;
}

}  // namespace tessary::commands
