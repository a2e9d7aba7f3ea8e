#include "cli/manpage.h"

#include <gtest/gtest.h>

#include <algorithm>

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
    root->kind = Node::Kind::Root;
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
      for (const char* var :
           {"NO_COLOR", "DO_NOT_TRACK", "TESSARY_PROFILE", "TESSARY_DEBUG", "SSL_CERT_FILE", "NO_PROXY"}) {
        EXPECT_NE(p.text.find(var), std::string::npos) << var;
      }
    }
  }
}

}  // namespace
}  // namespace tessary::cli
