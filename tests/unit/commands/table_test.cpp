/*
 * Checks the command tree that Table() builds: the order of top-level commands and group members,
 * display names, aliases and hidden marks, help texts, each command's flags and usage, parse-time
 * value checks, and the extra telemetry field of app creation. The helpers locate definitions by
 * their Use words and read a command's flags by registering them into a fresh FlagSet. Where flag
 * values are set, the tree is rebuilt for each case, so a value set in one case cannot carry into
 * another.
 */
#include "commands/table.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "cli/flags/flags.h"
#include "telemetry/service.h"

namespace tessary::commands {
namespace {

using cli::CommandDefinition;

// The definition at a path of command words (aliases not followed), or nullptr.
const CommandDefinition* find(const std::vector<CommandDefinition>& table,
                              const std::vector<std::string>& path) {
  // Descends one level per word, matching Use only and never aliases. If a level held the same
  // word twice, the last match would win, and an empty path returns nullptr.
  const std::vector<CommandDefinition>* level = &table;
  const CommandDefinition* found = nullptr;
  for (const auto& word : path) {
    found = nullptr;
    for (const auto& def : *level) {
      if (def.Meta.Use == word) found = &def;
    }
    if (found == nullptr) return nullptr;
    level = &found->SubCommands;
  }
  return found;
}

std::vector<std::string> uses(const std::vector<CommandDefinition>& defs) {
  std::vector<std::string> out;
  for (const auto& d : defs) out.push_back(d.Meta.Use);
  return out;
}

// The flags a command registers, in order.
cli::flags::FlagSet flagsOf(const CommandDefinition& def) {
  cli::flags::FlagSet fs;
  // Only commands implementing CommandFlags contribute flags. A group, or a command without flags,
  // yields an empty set.
  if (auto* f = dynamic_cast<cli::CommandFlags*>(def.Command.get())) {
    for (const auto& flag : f->Flags()) flag.Register(fs);
  }
  return fs;
}

// Calls f(path, definition) for every definition of the tree.
template <class F>
void walk(const std::vector<CommandDefinition>& defs, const std::string& prefix, F&& f) {
  for (const auto& d : defs) {
    // Paths are space-joined Use words, such as "apps create". Each definition is visited before
    // its children, depth first.
    const std::string path = prefix.empty() ? d.Meta.Use : prefix + " " + d.Meta.Use;
    f(path, d);
    walk(d.SubCommands, path, f);
  }
}

TEST(Table, ListsTopLevelAndSubcommandsInHelpOrder) {
  const auto table = Table();
  // The expected order is the order in which help lists the commands, not alphabetical order.
  EXPECT_EQ(uses(table),
            (std::vector<std::string>{"whoami", "login", "logout", "push", "pull", "apps", "users", "secrets",
                                      "function", "logs", "schema", "accessList", "profiles", "deploy"}));
  struct Case {
    std::string group;
    std::vector<std::string> subcommands;
  } cases[] = {
      {"apps", {"init", "create", "list", "delete", "diff", "describe"}},
      {"users", {"create", "list", "disable", "enable", "revoke", "delete", "count"}},
      {"secrets", {"create", "list", "update", "delete"}},
      {"function", {"run", "list"}},
      {"logs", {"list"}},
      {"schema", {"datamodels", "generate", "validate"}},
      {"accessList", {"create", "list", "update", "delete"}},
      {"profiles", {"list"}},
      {"deploy", {"configure", "enable", "disable", "describe"}},
  };
  for (const auto& c : cases) {
    const auto* group = find(table, {c.group});
    ASSERT_NE(group, nullptr) << c.group;
    EXPECT_EQ(group->Command, nullptr) << c.group << " is a group and runs nothing itself";
    EXPECT_EQ(uses(group->SubCommands), c.subcommands) << c.group;
  }
}

TEST(Table, NamesAliasesAndHiddenMarks) {
  struct Case {
    std::vector<std::string> path;
    std::string display;  // the name used in messages
    std::vector<std::string> aliases;
    bool hidden;
  } cases[] = {
      {{"whoami"}, "whoami", {}, false},
      {{"apps"}, "apps", {"app"}, false},
      {{"apps", "init"}, "app init", {"initialize"}, false},
      {{"apps", "list"}, "apps list", {"ls"}, false},
      {{"users", "list"}, "list", {"ls"}, false},  // no display name of its own
      {{"users", "count"}, "user count", {}, false},
      {{"secrets", "update"}, "secret update", {}, false},
      {{"function"}, "function", {"functions"}, false},
      {{"function", "run"}, "run", {}, false},
      {{"schema", "datamodels"}, "schema datamodels", {"datamodel"}, false},
      {{"accessList"}, "accessList", {"accesslist", "access-list"}, false},
      {{"accessList", "create"}, "accesslist create", {}, false},
      {{"profiles"}, "profiles", {"profile"}, true},
      {{"profiles", "list"}, "profiles list", {"ls"}, false},
      {{"deploy", "configure"}, "configure", {}, false},
      {{"deploy", "enable"}, "deploy enable", {}, false},
  };
  const auto table = Table();
  for (const auto& c : cases) {
    const auto* def = find(table, c.path);
    ASSERT_NE(def, nullptr) << c.path.back();
    // The display name can differ from the path: "apps init" displays as "app init" and
    // "accessList create" as "accesslist create". A command with no display name of its own falls
    // back to its Use word, as "users list" shows "list".
    EXPECT_EQ(def->Meta.DisplayName(), c.display) << c.path.back();
    EXPECT_EQ(def->Meta.Aliases, c.aliases) << c.display;
    // The "profiles" group is hidden, while its "list" subcommand is not.
    EXPECT_EQ(def->Meta.Hidden, c.hidden) << c.display;
  }
}

// The parser cannot tell two commands apart when a word or alias is used twice at one level, and
// a command flag that reuses a global flag's name or shorthand would shadow it.
TEST(Table, WordsAndFlagsDoNotCollide) {
  // These are the root's own flags; no command flag may reuse their names or shorthands.
  const std::set<std::string> global_names = {"profile",       "telemetry",      "output-target",
                                              "output-format", "disable-colors", "yes",
                                              "vellor-url",    "tessary-url",    "help"};
  const std::set<std::string> global_shorthands = {"o", "f", "y", "h"};
  // Words and aliases share one set per level, so an alias equal to a sibling's Use word also
  // counts as a collision.
  auto check_level = [](const std::string& where, const std::vector<CommandDefinition>& defs) {
    std::set<std::string> words;
    for (const auto& d : defs) {
      EXPECT_TRUE(words.insert(d.Meta.Use).second) << where << ": " << d.Meta.Use;
      for (const auto& a : d.Meta.Aliases) EXPECT_TRUE(words.insert(a).second) << where << ": alias " << a;
    }
  };
  const auto table = Table();
  check_level("root", table);
  // Every definition needs a description. Groups are checked for colliding subcommand words and
  // skip the flag checks, while leaves must carry a command. An ASSERT inside the lambda returns
  // only from the lambda, ending the checks for that one definition.
  walk(table, "", [&](const std::string& path, const CommandDefinition& def) {
    EXPECT_FALSE(def.Meta.Description.empty()) << path;
    if (!def.SubCommands.empty()) {
      check_level(path, def.SubCommands);
      return;
    }
    ASSERT_NE(def.Command, nullptr) << path;
    std::set<std::string> names, shorthands;
    const auto fs = flagsOf(def);
    for (const auto& flag : fs.All()) {
      EXPECT_TRUE(names.insert(flag.name).second) << path << ": --" << flag.name;
      EXPECT_FALSE(global_names.contains(flag.name)) << path << ": --" << flag.name;
      if (flag.shorthand.empty()) continue;
      // Shorthands are single characters, so they are compared as whole strings.
      EXPECT_EQ(flag.shorthand.size(), 1u) << path << ": --" << flag.name;
      EXPECT_TRUE(shorthands.insert(flag.shorthand).second) << path << ": -" << flag.shorthand;
      EXPECT_FALSE(global_shorthands.contains(flag.shorthand)) << path << ": -" << flag.shorthand;
    }
  });
}

TEST(Table, HelpTexts) {
  const auto table = Table();
  EXPECT_EQ(find(table, {"logout"})->Meta.HelpText,
            "Ends the authenticated session and deletes cached auth tokens. To\n"
            "re-authenticate, you must call Login with your Vellor programmatic API Key.");
  EXPECT_EQ(find(table, {"apps", "list"})->Meta.HelpText, "Lists and filters your apps.");
  EXPECT_EQ(find(table, {"secrets", "delete"})->Meta.HelpText,
            "With this command, you can:\n"
            "  - Remove multiple Secrets at once with \"--secret\" flags. You can specify these\n"
            "    Secrets using their ID or Name values");
  // These definitions must have empty help text, whether they are groups or commands.
  for (const auto& empty : std::vector<std::vector<std::string>>{
           {"apps"}, {"profiles"}, {"profiles", "list"}, {"deploy", "enable"}, {"deploy", "describe"}}) {
    EXPECT_EQ(find(table, empty)->Meta.HelpText, "") << empty.back();
  }
  // whoami shows what a redacted key looks like: the groups but the last masked.
  const std::regex redacted_example(
      R"(\(e\.g\. \*{8}-\*{4}-\*{4}-\*{4}-[0-9a-f]{12}\)\. No session\ndata will be surfaced)");
  EXPECT_TRUE(std::regex_search(find(table, {"whoami"})->Meta.HelpText, redacted_example))
      << find(table, {"whoami"})->Meta.HelpText;
}

struct FlagCase {
  std::string name;
  std::string shorthand;
  bool hidden;
  std::string usage;  // empty: not checked
};

// Count, order, name, shorthand and hidden mark must all match. Usage is compared only where the
// expectation is non-empty, so "" leaves it unchecked.
void expectFlags(const std::vector<std::string>& path, const std::vector<FlagCase>& want) {
  const auto table = Table();
  const auto* def = find(table, path);
  ASSERT_NE(def, nullptr);
  const auto fs = flagsOf(*def);
  // Asserting the count first keeps the indexed loop below within both vectors.
  ASSERT_EQ(fs.All().size(), want.size()) << path.back();
  for (size_t i = 0; i < want.size(); ++i) {
    const auto& got = fs.All()[i];
    EXPECT_EQ(got.name, want[i].name) << path.back() << " flag #" << i;
    EXPECT_EQ(got.shorthand, want[i].shorthand) << "--" << got.name;
    EXPECT_EQ(got.hidden, want[i].hidden) << "--" << got.name;
    if (!want[i].usage.empty()) {
      EXPECT_EQ(got.usage, want[i].usage) << "--" << got.name;
    }
  }
}

TEST(Table, FlagsOfLogin) {
  expectFlags(
      {"login"},
      {{"auth-type", "", true,
        "Specify the auth provider type to login with (Note: The 'local' value is only useful with a "
        "locally running Tessary server)"},
       {"api-key", "", false,
        "Specify the public portion of your Vellor programmatic API Key (Note: Read from "
        "TESSARY_API_KEY when the flag is absent)"},
       {"private-api-key", "", false,
        "Specify the private portion of your Vellor programmatic API Key (Note: Read from "
        "TESSARY_PRIVATE_API_KEY when the flag is absent, which keeps the key out of the process list)"},
       {"username", "", true,
        "Specify the username of your local Tessary credentials (Note: This is only useful with a locally "
        "running Tessary server)"},
       {"password", "", true, ""},
       {"browser", "", false,
        "Direct browser to project access page to create a new API Key for logging into a project (Note: "
        "Can not be used in combination with login credentials)"}});
}

TEST(Table, FlagsOfPullAndAppCreate) {
  expectFlags({"pull"}, {{"local", "", false, ""},
                         {"remote", "", false, ""},
                         {"include-node-modules", "", false, ""},
                         {"include-package-json", "", false, ""},
                         {"include-hosting", "s", false,
                          "Pull and include app hosting files (Note: Static Hosting is DEPRECATED)"},
                         {"dry-run", "x", false, ""},
                         {"template", "t", false, ""},
                         {"project", "", false, "Specify the ID of a Ostrel Vellor project"},
                         {"config-version", "", true, "Specify the app config version to pull as"}});
  const auto table = Table();
  const auto create = flagsOf(*find(table, {"apps", "create"}));
  // Only app create's count of 18 flags and this one flag are checked. The usage check stops at a
  // prefix ending before the "Learn more" target.
  ASSERT_EQ(create.All().size(), 18u);
  const auto* model = create.Lookup("deployment-model");
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->shorthand, "d");
  EXPECT_TRUE(
      model->usage.starts_with("Select the app's deployment model (Default value: <none>; Allowed values: "
                               "\"GLOBAL\", \"LOCAL\") [Learn more: "))
      << model->usage;
}

// The app commands begin with the same flags in the same order: app, project and a hidden product.
// After their first appearance, their usage is left unchecked.
TEST(Table, FlagsSharedByTheAppCommands) {
  expectFlags(
      {"secrets", "delete"},
      {{"app", "a", false, "Specify the name or ID of an Tessary to delete its secrets"},
       {"project", "", false, "Specify the ID of a Ostrel Vellor project"},
       {"product", "", true, "Specify the Tessary product(s) (Allowed values: \"standard\", \"vellor\")"},
       {"secret", "s", false, "Specify the name or ID of the secret to delete"}});
  expectFlags(
      {"users", "revoke"},
      {{"app", "a", false, "Specify the name or ID of an Tessary to revoke its users' sessions"},
       {"project", "", false, ""},
       {"product", "", true, ""},
       {"user", "u", false, "Specify the app's users' ID(s) to revoke sessions for"},
       {"pending", "", false, "View the Tessary app's pending users"},
       {"state", "", false,
        "Filter the Tessary app's users by state (Default value: <none>; Allowed values: \"enabled\", "
        "\"disabled\")"},
       {"provider", "", false, ""}});
  expectFlags(
      {"deploy", "disable"},
      {{"app", "a", false, "Specify the name or ID of an Tessary on which to disable automatic deployment"},
       {"project", "", false, ""}});
}

// Values are checked as they are parsed, so a bad value rejects the command line.
TEST(Table, FlagValuesAreCheckedWhenParsed) {
  struct Case {
    std::vector<std::string> path;
    std::string flag;
    std::string value;
    std::string error;  // empty: accepted
  } cases[] = {
      {{"apps", "create"}, "deployment-model", "global", ""},
      {{"apps", "create"},
       "deployment-model",
       "regional",
       "unsupported deployment model, use one of [GLOBAL, LOCAL] instead"},
      {{"apps", "init"}, "config-version", "20210101", ""},
      {{"pull"},
       "config-version",
       "20200101",
       "unsupported config version, use one of [20210101, 20230101] instead"},
      {{"users", "list"}, "state", "enabled", ""},
      {{"users", "list"}, "state", "Enabled", "unsupported value, use one of [enabled, disabled] instead"},
      {{"users", "create"}, "type", "email", ""},
      {{"users", "create"}, "type", "phone", "unsupported value, use one of [api-key, email] instead"},
      {{"users", "list"}, "provider", "api-key,anon-user", ""},
      {{"users", "list"},
       "provider",
       "oauth2-github",
       "'oauth2-github' is an unsupported value, try instead one of ['local-userpass', 'api-key', "
       "'oauth2-facebook', 'oauth2-google', 'anon-user', 'custom-token', 'oauth2-apple', 'custom-function']"},
      {{"schema", "datamodels"}, "language", "TS", ""},
      {{"schema", "datamodels"},
       "language",
       "cobol",
       "'cobol' is not a recognized language, instead try: c_sharp, java, javascript, kotlin, objective_c, "
       "swift, "
       "typescript"},
      {{"logs", "list"}, "start", "2024-03-01T10:00+0200", ""},
      {{"logs", "list"}, "type", "trigger", ""},
  };
  // Each case builds a fresh tree and flag set, so an accepted value cannot affect a later case.
  // The cases show that matching differs per flag: deployment-model accepts "global" against
  // upper-case choices and language accepts "TS", but state rejects "Enabled". Provider accepts a
  // comma-separated list.
  for (const auto& c : cases) {
    const auto table = Table();
    const auto* def = find(table, c.path);
    ASSERT_NE(def, nullptr);
    auto* flags = dynamic_cast<cli::CommandFlags*>(def->Command.get());
    ASSERT_NE(flags, nullptr);
    cli::flags::FlagSet fs;
    for (const auto& f : flags->Flags()) f.Register(fs);
    auto* flag = fs.Lookup(c.flag);
    ASSERT_NE(flag, nullptr) << c.flag;
    // Setting a flag parses and validates in one step and returns the rejection as its error
    // result.
    auto r = flag->set(c.value);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.flag << "=" << c.value << ": " << r.error().Message();
    } else {
      ASSERT_FALSE(r) << c.flag << "=" << c.value;
      EXPECT_EQ(r.error().Message(), c.error);
    }
  }
}

// app create tags its usage events with the template it was asked to use, and only then.
TEST(Table, AppCreateTracksTheChosenTemplate) {
  // The empty template runs first and shows that nothing is tracked by default. Each iteration
  // rebuilds the table, so the earlier template value cannot leak into the next.
  for (const std::string template_id : {"", "web.todo"}) {
    const auto table = Table();
    const auto* def = find(table, {"apps", "create"});
    ASSERT_NE(def, nullptr);
    auto* tracker = dynamic_cast<cli::AdditionalTracker*>(def->Command.get());
    ASSERT_NE(tracker, nullptr);
    cli::flags::FlagSet fs;
    // The tracked fields are read from the same command object whose flag was set. The value must
    // therefore reach the command's own inputs through the registered flag.
    for (const auto& f : dynamic_cast<cli::CommandFlags&>(*def->Command).Flags()) f.Register(fs);
    if (!template_id.empty()) {
      ASSERT_TRUE(fs.Lookup("template")->set(template_id));
    }

    const auto fields = tracker->AdditionalTrackedFields();
    if (template_id.empty()) {
      EXPECT_TRUE(fields.empty());
      continue;
    }
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].Key, "templateId");
    // The field's value is a variant, and the template ID is held in it as a string.
    EXPECT_EQ(std::get<std::string>(fields[0].Value), template_id);
  }
}

}  // namespace
}  // namespace tessary::commands
