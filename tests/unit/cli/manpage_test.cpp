#include "cli/manpage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "noop_command.h"

namespace tessary::cli {
namespace {

class Noop : public NoopCommand {
 public:
  std::vector<flags::Flag> Flags() override {
    return {flags::BoolFlag{
        .Meta = {.Name = "dry-run", .Usage = {.Description = "Show what would change;\nsee --remote"}},
        .Value = &dry_run}};
  }
  bool dry_run = false;
};

// A root with a visible group, a runnable command whose help uses every construct help texts
// have (paragraphs, a list, a command line, text that roff would misread), and a hidden group.
struct Fixture {
  std::unique_ptr<Node> root = std::make_unique<Node>();

  Fixture() {
    root->kind = Node::Kind::kRoot;
    root->use = "tool";
    root->version = "1.0";
    root->short_desc = "Manage things";
    root->AddChild(
        BuildNode({.Meta = {.Use = "apps", .Description = "Manage apps"},
                   .SubCommands = {{.Meta = {.Use = "create",
                                             .Description = "Create an app",
                                             .HelpText = "Creates an app from a built-in template.\n"
                                                         "\n"
                                                         "Steps:\n"
                                                         "  - pick a name\n"
                                                         "    that is unique\n"
                                                         "  - pick a region\n"
                                                         "\n"
                                                         "Run:\n"
                                                         "  tool apps create --name x\n"
                                                         "\n"
                                                         ".env files are read from C:\\work, see --remote.\n"
                                                         "Caf\u00e9 \u2019quoted\u2019"},
                                    .Command = std::make_shared<Noop>()}}}));
    root->AddChild(BuildNode({.Meta = {.Use = "internal", .Description = "Hidden", .Hidden = true},
                              .SubCommands = {{.Meta = {.Use = "secret", .Description = "Hidden too"},
                                               .Command = std::make_shared<Noop>()}}}));
  }

  std::string page(const std::string& name) const {
    for (const auto& p : ManPages(*root)) {
      if (p.name == name) return p.text;
    }
    ADD_FAILURE() << "no page " << name;
    return "";
  }
};

// Every one of `wants` stands somewhere in `text`.
void expectAll(const std::string& text, std::initializer_list<const char*> wants) {
  for (const char* want : wants) {
    EXPECT_NE(text.find(want), std::string::npos) << "missing:\n" << want << "\nin:\n" << text;
  }
}

TEST(ManPages, OneForEachVisibleCommandParentsFirst) {
  Fixture f;
  std::vector<std::string> names;
  for (const auto& p : ManPages(*f.root)) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"tool", "tool-apps", "tool-apps-create"}));

  const std::string group = f.page("tool-apps");
  EXPECT_NE(group.find(".TH \"TOOL\\-APPS\" \"1\" \"\" \"tool 1.0\" \"\"\n"), std::string::npos) << group;
  EXPECT_NE(group.find(".SH SEE ALSO\n.BR tool (1),\n.BR tool\\-apps\\-create (1)\n"), std::string::npos)
      << group;
  EXPECT_EQ(group.find("internal"), std::string::npos) << group;
}

TEST(ManPages, HelpTextBecomesParagraphsListsAndCommandLines) {
  const std::string text = Fixture().page("tool-apps-create");
  expectAll(text,
            {
                ".PP\nCreates an app from a built-in template.\n",
                ".PP\nSteps:\n.IP \\- 4\npick a name\nthat is unique\n.IP \\- 4\npick a region\n.PP\nRun:\n",
                // A command line keeps its line and indentation.
                "Run:\n.nf\n  tool apps create \\-\\-name x\n.fi\n",
            });
}

// Text that roff would take as a request, an escape or a hyphen must print as the help prints it.
TEST(ManPages, TextIsEscapedForRoff) {
  const std::string text = Fixture().page("tool-apps-create");
  expectAll(text, {
                      // A leading dot would start a request; a backslash would start an escape.
                      "\n\\&.env files are read from C:\\ework, see \\-\\-remote.\n",
                      // Characters outside ASCII by glyph name or code point, so the page is plain ASCII.
                      "\nCaf\\[u00E9] \\(cqquoted\\(cq\n",
                      // Option names get minus signs; a flag's usage keeps its entry's indentation.
                      ".TP\n\\fB\\-\\-dry\\-run\\fR\nShow what would change;\nsee \\-\\-remote\n",
                  });
  // A hyphen inside a word stays a hyphen.
  EXPECT_NE(text.find("built-in"), std::string::npos);
  EXPECT_TRUE(
      std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
}

TEST(ManPages, OnlyTheRootPageDescribesTheEnvironment) {
  Fixture f;
  for (const auto& p : ManPages(*f.root)) {
    const bool has = p.text.find(".SH ENVIRONMENT\n") != std::string::npos;
    EXPECT_EQ(has, p.name == "tool") << p.name;
    if (has) {
      for (const char* var : {"NO_COLOR", "DO_NOT_TRACK", "TESSARY_PROFILE", "TESSARY_DEBUG", "SSL_CERT_FILE",
                              "NO_PROXY", "TESSARY_API_KEY, TESSARY_PRIVATE_API_KEY",
                              "TESSARY_HOSTING_CONCURRENCY", "XDG_CONFIG_HOME, XDG_CACHE_HOME"}) {
        EXPECT_NE(p.text.find(var), std::string::npos) << var;
      }
    }
  }
}

TEST(ManPages, EveryPageEndsWithExitStatusFilesAndSeeAlsoInThatOrder) {
  Fixture f;
  for (const auto& p : ManPages(*f.root)) {
    SCOPED_TRACE(p.name);
    const size_t options = p.text.find(".SH GLOBAL OPTIONS\n");
    const size_t exit_status = p.text.find(".SH EXIT STATUS\n");
    const size_t files = p.text.find(".SH FILES\n");
    const size_t see_also = p.text.find(".SH SEE ALSO\n");
    ASSERT_NE(exit_status, std::string::npos) << p.text;
    ASSERT_NE(files, std::string::npos) << p.text;
    if (options != std::string::npos) EXPECT_LT(options, exit_status);
    EXPECT_LT(exit_status, files);
    EXPECT_LT(files, see_also);
    expectAll(p.text, {".TP\n\\fB0\\fR\n", ".TP\n\\fB1\\fR\n", "naming the flag that answers it (\\-\\-yes",
                       // the directories are named after the tool, with the variables that move them
                       "\\fB$XDG_CONFIG_HOME/tool-cli/\\fIprofile\\fB.yaml\\fR\n",
                       "\\fB$XDG_CACHE_HOME/tool-cli/hosting-assets/\\fIprofile\\fB.json\\fR\n",
                       "~/.config stands for it", "~/.cache stands for it"});
    EXPECT_EQ(p.text.find(".SH EXAMPLES\n"), std::string::npos) << "no examples were given";
  }
}

TEST(ManPages, ExamplesAreShownAsCommandLinesOnTheirCommandsPage) {
  Fixture f;
  const ManExamples examples = {
      {"tool apps create",
       {{"Create an app named shop:", "tool apps create --name shop"},
        {"Take the name from a variable:", "tool apps create --name \"$NAME\" -y"}}},
  };
  std::map<std::string, std::string> pages;
  for (auto& p : ManPages(*f.root, examples)) pages[p.name] = p.text;
  const std::string& text = pages["tool-apps-create"];
  expectAll(text, {".SH EXAMPLES\n.PP\nCreate an app named shop:\n.PP\n.RS 4\n.nf\n"
                   "\\fBtool apps create \\-\\-name shop\\fR\n.fi\n.RE\n"
                   ".PP\nTake the name from a variable:\n",
                   "\\fBtool apps create \\-\\-name \"$NAME\" \\-y\\fR\n"});
  // After FILES, before SEE ALSO.
  EXPECT_LT(text.find(".SH FILES\n"), text.find(".SH EXAMPLES\n"));
  EXPECT_LT(text.find(".SH EXAMPLES\n"), text.find(".SH SEE ALSO\n"));
  EXPECT_EQ(pages["tool-apps"].find(".SH EXAMPLES\n"), std::string::npos);
}

TEST(ManPages, MissingAndUnusedExamplesAreNamed) {
  Fixture f;
  // The group and the root need none; the hidden command is not in the manual.
  EXPECT_EQ(MissingExamples(*f.root, {}), std::vector<std::string>{"tool apps create"});
  const ManExamples examples = {{"tool apps create", {{"Create:", "tool apps create"}}},
                                {"tool internal secret", {{"Hidden:", "tool internal secret"}}},
                                {"tool apps remove", {{"Gone:", "tool apps remove"}}}};
  EXPECT_TRUE(MissingExamples(*f.root, examples).empty());
  EXPECT_EQ(UnusedExamples(*f.root, examples),
            (std::vector<std::string>{"tool apps remove", "tool internal secret"}));
  // An empty list is as good as none.
  EXPECT_EQ(MissingExamples(*f.root, {{"tool apps create", {}}}),
            std::vector<std::string>{"tool apps create"});
}

}  // namespace
}  // namespace tessary::cli
