#pragma once
// The parsed form of the command table: a tree of nodes, each with its local and persistent
// flags, and the parser that walks a command line down that tree. Help and usage texts are
// rendered from the same nodes. Nothing here runs a command; the factory does that.
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "cli/command.h"
#include "cli/flags/flags.h"

namespace tessary::cli {

struct Node {
  enum class Kind {
    kRoot,        // the program itself: prints its help when invoked alone
    kGroup,       // holds subcommands only: prints its help when invoked alone
    kRunnable,    // a command of the table with a Command object
    kHelp,        // "help [command]"
    kCompletion,  // "completion <shell>" leaves
    kComplete,    // the hidden "__complete" that completion scripts call
  };

  Kind kind = Kind::kGroup;
  std::string use;
  std::vector<std::string> aliases;
  std::string short_desc;  // the description with the alias note
  std::string long_desc;
  bool hidden = false;
  std::string display;                    // name in messages and telemetry
  std::string version;                    // root only: enables -v/--version
  std::shared_ptr<cli::Command> command;  // Runnable only

  flags::FlagSet local;
  flags::FlagSet persistent;  // inherited by every descendant

  Node* parent = nullptr;
  std::vector<std::unique_ptr<Node>> children;  // in listing order

  Node* AddChild(std::unique_ptr<Node> child);
  // The child selected by `word` (its use or one of its aliases), or null.
  Node* Child(std::string_view word) const;
  // "tessary apps list".
  std::string Path() const;
  bool HasVisibleChildren() const;
};

// " (alias: a)", " (aliases: a, b)" or "".
std::string AliasNote(const std::vector<std::string>& aliases);

// The node for one table entry and its subcommands. Flags of runnable commands are registered
// from their CommandFlags; hooks are attached by the factory.
std::unique_ptr<Node> BuildNode(const CommandDefinition& def);

struct ParseResult {
  Node* command = nullptr;
  std::vector<std::string> args;  // positional words after the command's path
  bool help = false;              // -h/--help was given
  bool version = false;           // -v/--version was given on the root
  // "Flag --x has been deprecated, ..." for each deprecated flag used, in order.
  std::vector<std::string> notices;
};

// Walks `args` (without the program name) down the tree from `root`, setting flag values as it
// goes. Errors are the parser's own: unknown commands and flags, missing flag arguments and
// values that a flag's type refuses (with that type's message).
Result<ParseResult> Parse(Node& root, const std::vector<std::string>& args);

// The pieces of help that other renderings of it (the manual pages) share.

// One flag as help lists it.
struct FlagHelp {
  std::string shorthand;  // one letter, or empty
  std::string name;
  std::string type_name;  // the value's type as help shows it; empty for booleans
  std::string usage;      // may span lines
};
// The flags listed under "Flags:": the node's own, its persistent ones and the built-in -h and
// -v. Hidden flags are left out.
std::vector<FlagHelp> LocalFlagHelp(const Node& node);
// The flags listed under "Global Flags:": those the node's ancestors pass down, outermost first.
std::vector<FlagHelp> InheritedFlagHelp(const Node& node);
// "tessary apps list [flags]" for a command that runs, "tessary apps [command]" for one with
// visible subcommands; a node may have both.
std::vector<std::string> UsageLines(const Node& node);
// The text help starts with: the long description, else the short one, without trailing blanks.
std::string HelpDescription(const Node& node);

// The usage text: usage lines, aliases, visible subcommands, local and inherited flags. Ends with
// a line break.
std::string UsageText(const Node& node);
// The long description (or the short one) followed by the usage text.
std::string HelpText(const Node& node);

// Completion candidates for the words typed so far; the last word is the one being completed.
std::vector<std::string> CompletionCandidates(Node& root, const std::vector<std::string>& words);
// The completion script for "bash", "zsh" or "fish".
std::string CompletionScript(std::string_view shell, std::string_view program);

}  // namespace tessary::cli
