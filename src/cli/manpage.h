#pragma once
// Manual pages for the command tree: one page per visible command, in roff with the man macros.
// Every text comes from the same nodes and the same functions that print --help, so a page can
// never say something the help does not.
#include <map>
#include <string>
#include <vector>

#include "cli/tree.h"

namespace tessary::cli {

// One entry of a page's EXAMPLES: what it does, then the command line to type.
struct ManExample {
  std::string description;
  std::string command;
};
// Examples by command path ("tessary apps create").
using ManExamples = std::map<std::string, std::vector<ManExample>>;

struct ManPage {
  std::string name;  // "tessary-apps-create"; the file is the name with ".1"
  std::string text;  // the page's roff source
};

// The page name of a command: the words of its path joined with "-".
std::string ManPageName(const Node& node);

// The pages of `root` and of every command below it that help lists (hidden commands and
// everything under them are left out), each parent before its children. Section 1; the footer
// names the root's version. Every page has EXIT STATUS and FILES (the profile and the hosting hash
// cache, which every command may read); a page whose path has examples has EXAMPLES.
std::vector<ManPage> ManPages(const Node& root, const ManExamples& examples = {});

// The paths of the visible commands that run something (not groups) and have no examples, and the
// paths with examples that name no visible command: both must be empty for a complete manual.
std::vector<std::string> MissingExamples(const Node& root, const ManExamples& examples);
std::vector<std::string> UnusedExamples(const Node& root, const ManExamples& examples);

}  // namespace tessary::cli
