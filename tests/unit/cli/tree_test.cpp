/*
 * Tests the command tree: Parse walking arguments down the Nodes and writing flag values, the
 * usage and help text rendered from Nodes, alias notes, and shell completion. Fixture builds a
 * root "tool" with two persistent flags, a visible "apps" group holding the runnable "list" backed
 * by a Noop, and a hidden group. After parsing, tests read the Noop's fields and the Fixture's
 * output and yes to see where each argument landed. Each test makes a fresh Fixture because
 * parsing writes into those fields.
 */
#include "cli/tree.h"

#include <gtest/gtest.h>

#include "noop_command.h"

namespace tessary::cli {
namespace {

// The flags cover a string with a shorthand, a bool, a string slice, a deprecated flag and a
// hidden one; the last two both write into legacy. Neither of those two appears in the leaf help
// below.
class Noop : public NoopCommand {
 public:
  std::vector<flags::Flag> Flags() override {
    return {
        flags::StringFlag{
            .Meta = {.Name = "app", .Shorthand = "a", .Usage = {.Description = "Name of the app"}},
            .Value = &app},
        flags::BoolFlag{.Meta = {.Name = "all", .Usage = {.Description = "Everything"}}, .Value = &all},
        flags::StringSliceFlag{.Meta = {.Name = "tag", .Usage = {.Description = "Tags"}}, .Value = &tags},
        flags::StringFlag{
            .Meta = {.Name = "legacy", .Usage = {.Description = "Old"}, .Deprecate = "use --app"},
            .Value = &legacy},
        flags::StringFlag{.Meta = {.Name = "internal", .Usage = {.Description = "Internal"}, .Hidden = true},
                          .Value = &legacy},
    };
  }
  std::string app, legacy;
  bool all = false;
  std::vector<std::string> tags;
};

// A root like the program's: two global flags, a group with an aliased runnable command and a
// hidden group.
struct Fixture {
  // Shared with its Node so tests can read the values Parse wrote after going through the tree.
  std::shared_ptr<Noop> list = std::make_shared<Noop>();
  std::string output;
  bool yes = false;
  std::unique_ptr<Node> root;

  // Flags in root->persistent apply below the root too: they parse before or after command names
  // and show as "Global Flags" in leaf help.
  Fixture() {
    root = std::make_unique<Node>();
    root->kind = Node::Kind::kRoot;
    root->use = "tool";
    root->version = "1.0";
    flags::Flag(flags::StringFlag{.Meta = {.Name = "output-target",
                                           .Shorthand = "o",
                                           .Usage = {.Description = "Write output there"}},
                                  .Value = &output})
        .Register(root->persistent);
    flags::Flag(flags::BoolFlag{.Meta = {.Name = "yes", .Shorthand = "y", .Usage = {.Description = "Agree"}},
                                .Value = &yes})
        .Register(root->persistent);
    root->AddChild(BuildNode({.Meta = {.Use = "apps", .Aliases = {"app"}, .Description = "Manage apps"},
                              .SubCommands = {{.Meta = {.Use = "list",
                                                        .Aliases = {"ls", "l"},
                                                        .Description = "List apps",
                                                        .HelpText = "Lists."},
                                               .Command = list}}}));
    // A hidden group with no subcommands; it stays out of the root's command list.
    root->AddChild(BuildNode({.Meta = {.Use = "secretgroup", .Description = "Hidden", .Hidden = true}}));
  }
  // args start after the program name, so "tool" itself is never passed.
  Result<ParseResult> parse(std::vector<std::string> args) { return Parse(*root, args); }
};

// Aliases resolve to the canonical path, and display holds "list", not the "ls" typed. The slice
// flag splits "a,b" on commas and appends the later "c".
TEST(Parse, SelectsCommandsByNameOrAliasWithGlobalFlagsAnywhere) {
  Fixture f;
  auto r = f.parse({"-y", "app", "ls", "--app", "x", "-o", "out.txt", "--all", "--tag=a,b", "--tag", "c"});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->command->Path(), "tool apps list");
  EXPECT_EQ(r->command->display, "list");
  EXPECT_EQ(f.list->app, "x");
  EXPECT_EQ(f.output, "out.txt");
  EXPECT_TRUE(f.yes);
  EXPECT_TRUE(f.list->all);
  EXPECT_EQ(f.list->tags, (std::vector<std::string>{"a", "b", "c"}));
}

// In "-yoout", y is a bool and takes nothing, and o takes the rest of the word, "out"; "-a=v" and
// the split forms give the same values.
TEST(Parse, ShorthandForms) {
  for (std::vector<std::string> args : {std::vector<std::string>{"apps", "list", "-yoout", "-a=v"},
                                        std::vector<std::string>{"apps", "list", "-yo", "out", "-a", "v"}}) {
    Fixture f;
    auto r = f.parse(args);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_TRUE(f.yes);
    EXPECT_EQ(f.output, "out");
    EXPECT_EQ(f.list->app, "v");
  }
}

// The later value overrides, so the flag ends false.
TEST(Parse, BoolTakesExplicitFalse) {
  Fixture f;
  ASSERT_TRUE(f.parse({"apps", "list", "--all", "--all=false"}));
  EXPECT_FALSE(f.list->all);
}

// -h sets help instead of failing, and the deprecated flag still parses but adds a notice. A bare
// "-v" sets version with the root as the command.
TEST(Parse, HelpVersionAndDeprecationNotices) {
  Fixture f;
  auto r = f.parse({"apps", "list", "--legacy", "v", "-h"});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->help);
  EXPECT_EQ(r->notices, (std::vector<std::string>{"Flag --legacy has been deprecated, use --app"}));
  auto v = f.parse({"-v"});
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->version);
  EXPECT_EQ(v->command, f.root.get());
}

// Flags are looked up only among those of the commands selected so far, which is why --app fails
// before "apps list".
TEST(Parse, Errors) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  const Case cases[] = {
      {{"nope"}, "unknown command \"nope\" for \"tool\""},
      {{"apps", "nope"}, "unknown command \"nope\" for \"tool apps\""},
      {{"--nope"}, "unknown flag: --nope"},
      {{"apps", "list", "-z"}, "unknown shorthand flag: 'z' in -z"},
      // --version belongs to the root only
      {{"apps", "-v"}, "unknown shorthand flag: 'v' in -v"},
      // a command's own flag is unknown before its name
      {{"--app", "x", "apps", "list"}, "unknown flag: --app"},
      {{"apps", "list", "--app"}, "flag needs an argument: --app"},
      {{"apps", "list", "--all=maybe"},
       "invalid argument \"maybe\" for \"--all\" flag: parsing \"maybe\": invalid syntax"},
      {{"apps", "list", "-a"}, "flag needs an argument: 'a' in -a"},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto r = f.parse(c.args);
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error().Message(), c.want);
  }
}

// "--" ends both flag and command parsing; everything after it goes to args as typed.
TEST(Parse, ArgumentsAfterDoubleDashAreNotCommands) {
  Fixture f;
  auto r = f.parse({"apps", "list", "--", "--app", "apps"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->args, (std::vector<std::string>{"--app", "apps"}));
  EXPECT_EQ(f.list->app, "");
}

// One alias gives "alias:", several give "aliases:" joined by ", ". long_desc is the description,
// two newlines, then the help text, and Child accepts an alias such as "l".
TEST(Build, AliasNoteAndLongDescription) {
  EXPECT_EQ(AliasNote({}), "");
  EXPECT_EQ(AliasNote({"ls"}), " (alias: ls)");
  EXPECT_EQ(AliasNote({"accesslist", "access-list"}), " (aliases: accesslist, access-list)");
  Fixture f;
  const Node* apps = f.root->Child("apps");
  EXPECT_EQ(apps->short_desc, "Manage apps (alias: app)");
  // the two line breaks stay even without help text
  EXPECT_EQ(apps->long_desc, "Manage apps\n\n");
  EXPECT_EQ(apps->Child("l")->long_desc, "List apps\n\nLists.");
}

// The hidden group is absent, help and version are added, and flag descriptions align to the
// widest flag column.
TEST(Usage, RootListsVisibleCommandsInOrderAndItsFlags) {
  Fixture f;
  EXPECT_EQ(UsageText(*f.root),
            "Usage:\n"
            "  tool [command]\n"
            "\n"
            "Available Commands:\n"
            "  apps        Manage apps (alias: app)\n"
            "\n"
            "Flags:\n"
            "  -o, --output-target string   Write output there\n"
            "  -y, --yes                    Agree\n"
            "  -h, --help                   help for tool\n"
            "  -v, --version                version for tool\n"
            "\n"
            "Use \"tool [command] --help\" for more information about a command.\n");
}

// Aliases list the name first. Hidden and deprecated flags are left out, and a slice flag shows
// its type as "strings".
TEST(Usage, LeafHelpShowsLongTextAliasesLocalAndGlobalFlags) {
  Fixture f;
  const Node* list = f.root->Child("apps")->Child("list");
  EXPECT_EQ(HelpText(*list),
            "List apps\n"
            "\n"
            "Lists.\n"
            "\n"
            "Usage:\n"
            "  tool apps list [flags]\n"
            "\n"
            "Aliases:\n"
            "  list, ls, l\n"
            "\n"
            "Flags:\n"
            "  -a, --app string    Name of the app\n"
            "      --all           Everything\n"
            "      --tag strings   Tags\n"
            "  -h, --help          help for list\n"
            "\n"
            "Global Flags:\n"
            "  -o, --output-target string   Write output there\n"
            "  -y, --yes                    Agree\n");
}

// Commands and flags complete by prefix, and an alias in the path still resolves. An empty list
// after a flag that takes a value leaves completion to the shell. bash, zsh and fish scripts call
// back through "__complete", and an unsupported shell gets "".
TEST(Completion, CandidatesFollowTheTree) {
  Fixture f;
  EXPECT_EQ(CompletionCandidates(*f.root, {"a"}), (std::vector<std::string>{"apps"}));
  EXPECT_EQ(CompletionCandidates(*f.root, {""}), (std::vector<std::string>{"apps"}));
  EXPECT_EQ(CompletionCandidates(*f.root, {"app", "-y", ""}), (std::vector<std::string>{"list"}));
  EXPECT_EQ(CompletionCandidates(*f.root, {"apps", "list", "--a"}),
            (std::vector<std::string>{"--app", "--all"}));
  // after a flag that takes a value, the shell completes file names
  EXPECT_TRUE(CompletionCandidates(*f.root, {"apps", "list", "-o", ""}).empty());
  for (const char* shell : {"bash", "zsh", "fish"}) {
    std::string script = CompletionScript(shell, "tool");
    EXPECT_NE(script.find("__complete"), std::string::npos) << shell;
  }
  EXPECT_EQ(CompletionScript("powershell", "tool"), "");
}

}  // namespace
}  // namespace tessary::cli
