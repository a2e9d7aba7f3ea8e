#pragma once
// Manual pages for the command tree: one page per visible command, in roff with the man macros.
// Every text comes from the same nodes and the same functions that print --help, so a page can
// never say something the help does not.
#include <string>
#include <vector>

#include "cli/tree.h"

namespace tessary::cli {

struct ManPage {
  std::string name;  // "tessary-apps-create"; the file is the name with ".1"
  std::string text;  // the page's roff source
};

// The page name of a command: the words of its path joined with "-".
std::string ManPageName(const Node& node);

// The pages of `root` and of every command below it that help lists (hidden commands and
// everything under them are left out), each parent before its children. Section 1; the footer
// names the root's version.
std::vector<ManPage> ManPages(const Node& root);

}  // namespace tessary::cli
