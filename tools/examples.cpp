/*
 * Keeps a table of example commands, one entry per command path, each with an ordered list of
 * pairs: a sentence that describes an example, then the command line it shows. Entries run from
 * the bare tool name through session, copy and deploy, apps, users, secrets, access list, logs,
 * functions, schema, automatic deployment and shell completion. The table is built once inside
 * Examples and is only ever handed out as a const reference. Callers can read it but cannot change
 * it, and no caller ever owns it.
 */
#include "examples.h"

namespace tessary::tools {

// The function-local static is built on the first call. The language runs that initialisation
// exactly once, even if several threads make the first call together, and later calls skip it.
// Each key spells the whole command path with single spaces between the words, starting with the
// tool's own name. In each pair the first string ends in a colon and introduces the second.
// Examples that need a private key, password, token or secret value read it from a shell variable
// such as "$KEY" or "$TOKEN", inside escaped quotes, so the value never appears in the text.
const cli::ManExamples& Examples() {
  // Apps, projects and keys are invented; every address is a placeholder.
  static const cli::ManExamples examples = {
      {"tessary",
       {{"Sign in, copy an app into a new directory, change it and deploy the change:",
         "tessary login && tessary pull --remote shop --local ./shop && tessary push --local ./shop"},
        {"Run in a script or CI, with the key pair from the environment and every confirmation answered:",
         "TESSARY_API_KEY=abcdefgh TESSARY_PRIVATE_API_KEY=\"$KEY\" tessary login && tessary push --yes"}}},

      // session
      {"tessary login",
       {{"Sign in with an API key pair; the private key is asked for and not echoed:",
         "tessary login --api-key abcdefgh"},
        {"Sign in without putting the private key on the command line, as CI should:",
         "TESSARY_API_KEY=abcdefgh TESSARY_PRIVATE_API_KEY=\"$KEY\" tessary login"},
        {"Keep a second identity in its own profile:",
         "tessary login --profile staging --api-key ijklmnop"}}},
      {"tessary logout",
       {{"Forget the credentials and the session of the default profile:", "tessary logout"}}},
      {"tessary whoami",
       {{"Show who is signed in, with the projects the key can reach:", "tessary whoami --show-projects"}}},

      // pull, push, apps
      {"tessary pull",
       {{"Copy an app into a new directory:", "tessary pull --remote shop --local ./shop"},
        {"Update the local copy in the current app directory, hosting files included:",
         "tessary pull --include-hosting"},
        {"See what would be written, changing nothing:", "tessary pull --remote shop --dry-run"}}},
      {"tessary push",
       {{"Deploy the app directory you are in, after reviewing the changes:", "tessary push"},
        {"Deploy another directory with its hosting files and dependencies, without questions:",
         "tessary push --local ./shop --include-hosting --include-node-modules --yes"},
        {"Only show the changes:", "tessary push --dry-run"}}},
      {"tessary apps create",
       {{"Create an app and its local directory:", "tessary apps create --name shop"},
        {"Create an app linked to a cluster, in a given region:",
         "tessary apps create --name shop --cluster Cluster0 --provider-region aws-us-east-1"},
        {"Clone an existing app:", "tessary apps create --remote shop --name shop-copy"}}},
      {"tessary apps init",
       {{"Write the files of a new app into the current directory without creating it on the service:",
         "tessary apps init --name shop"}}},
      {"tessary apps list",
       {{"List every app you can reach:", "tessary apps list"},
        {"List the apps of one project whose name starts with shop:",
         "tessary apps list --project 5f0000000000000000000001 --app shop"}}},
      {"tessary apps describe",
       {{"Show an app's settings and resources:", "tessary apps describe --app shop"}}},
      {"tessary apps delete",
       {{"Delete two apps after confirming:", "tessary apps delete --app shop --app cart"},
        {"Delete without the confirmation, in a script:", "tessary apps delete --app shop --yes"}}},
      {"tessary apps diff",
       {{"Show how the app directory you are in differs from the deployed app:", "tessary apps diff"},
        {"Compare another directory, hosting files included:",
         "tessary apps diff --local ./shop --remote shop --include-hosting"}}},

      // users
      {"tessary users list",
       {{"List an app's users:", "tessary users list --app shop"},
        {"List the disabled users who sign in with email and password:",
         "tessary users list --app shop --state disabled --provider local-userpass"}}},
      {"tessary users count", {{"Count an app's users:", "tessary users count --app shop"}}},
      {"tessary users create",
       {{"Create an email and password user:",
         "tessary users create --app shop --type email --email ada@example.com --password \"$PASSWORD\""},
        {"Create an API key; its value is shown once:",
         "tessary users create --app shop --type api-key --name ci"}}},
      {"tessary users delete",
       {{"Delete one user by ID:", "tessary users delete --app shop --user 5f00000000000000000000aa"},
        {"Choose the users to delete from a list:", "tessary users delete --app shop"}}},
      {"tessary users enable",
       {{"Enable a user:", "tessary users enable --app shop --user 5f00000000000000000000aa"}}},
      {"tessary users disable",
       {{"Disable a user:", "tessary users disable --app shop --user 5f00000000000000000000aa"}}},
      {"tessary users revoke",
       {{"End a user's sessions:", "tessary users revoke --app shop --user 5f00000000000000000000aa"}}},

      // secrets
      {"tessary secrets list",
       {{"List an app's secrets (their values are never shown):", "tessary secrets list --app shop"}}},
      {"tessary secrets create",
       {{"Create a secret, taking its value from a variable:",
         "tessary secrets create --app shop --name apiToken --value \"$TOKEN\""}}},
      {"tessary secrets update",
       {{"Give a secret a new value:",
         "tessary secrets update --app shop --secret apiToken --value \"$TOKEN\""}}},
      {"tessary secrets delete",
       {{"Delete a secret:", "tessary secrets delete --app shop --secret apiToken"}}},

      // access list
      {"tessary accessList list",
       {{"List the addresses allowed to reach an app:", "tessary accessList list --app shop"}}},
      {"tessary accessList create",
       {{"Allow a block of addresses, with a comment:",
         "tessary accessList create --app shop --ip 192.0.2.0/24 --comment office"},
        {"Allow the address you connect from:", "tessary accessList create --app shop --use-current"}}},
      {"tessary accessList update",
       {{"Replace an allowed address:",
         "tessary accessList update --app shop --ip 192.0.2.0/24 --new-ip 198.51.100.7"}}},
      {"tessary accessList delete",
       {{"Remove an allowed address:", "tessary accessList delete --app shop --ip 198.51.100.7"}}},

      // logs
      {"tessary logs list",
       {{"Show an app's recent logs:", "tessary logs list --app shop"},
        {"Follow the function logs as they come, until Ctrl-C:",
         "tessary logs list --app shop --type function --tail"},
        {"Show the errors of one day:",
         "tessary logs list --app shop --errors --start 2026-12-01 --end 2026-12-02"}}},

      // functions
      {"tessary function list",
       {{"List the deployed functions of the app directory you are in beside the local ones:",
         "tessary function list"}}},
      {"tessary function run",
       {{"Run a deployed function as the system user with two arguments:",
         "tessary function run --app shop --name sum --args 1 --args 2"},
        {"Run the local source of a function as it is now, in a draft that is discarded afterwards:",
         "tessary function run --local ./shop --use-local-app --name sum --args 1 --args 2"}}},

      // schema
      {"tessary schema datamodels",
       {{"Print the data models of an app's schemas in one language:",
         "tessary schema datamodels --app shop --language typescript"}}},
      {"tessary schema generate",
       {{"Generate a schema from a sample of a collection's documents and save it in the local app:",
         "tessary schema generate --app shop --datasource cluster --database store --collection orders "
         "--save"},
        {"Generate a schema from a JSON file:",
         "tessary schema generate --path ./order.json --title Order"}}},
      {"tessary schema validate",
       {{"Validate a collection's documents against its schema, writing the failures to a file:",
         "tessary schema validate --app shop --datasource cluster --database store --collection orders "
         "--error-path ./validation_errors.json"}}},

      // automatic deployment
      {"tessary deploy configure",
       {{"Connect an app to a GitHub repository for automatic deployment:",
         "tessary deploy configure --app shop"}}},
      {"tessary deploy describe",
       {{"Show an app's automatic deployment settings:", "tessary deploy describe --app shop"}}},
      {"tessary deploy enable", {{"Turn automatic deployment on:", "tessary deploy enable --app shop"}}},
      {"tessary deploy disable", {{"Turn automatic deployment off:", "tessary deploy disable --app shop"}}},

      // the shell
      {"tessary help", {{"Show the help of a command:", "tessary help apps create"}}},
      {"tessary completion bash",
       {{"Load the completion into the current bash:", "source <(tessary completion bash)"}}},
      {"tessary completion zsh",
       {{"Install the completion where zsh finds it:", "tessary completion zsh > \"${fpath[1]}/_tessary\""}}},
      {"tessary completion fish",
       {{"Install the completion for fish:",
         "tessary completion fish > ~/.config/fish/completions/tessary.fish"}}},
  };
  // Returns the static itself, not a copy. The object lives until the program exits, so a caller
  // may keep the reference, or pointers into the table, across calls.
  return examples;
}

}  // namespace tessary::tools
