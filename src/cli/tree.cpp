/*
 * Builds the command tree from definitions and runs it through parsing, help and shell completion.
 * BuildNode turns each CommandDefinition into a Node and registers that command's flags. Parse
 * walks the arguments down the tree, choosing subcommands, setting long and short flags and noting
 * the built-in help and version. UsageText and HelpText render help from the same nodes.
 * CompletionCandidates repeats the walk for a partial command line, and CompletionScript emits
 * shell glue that calls back into the program. Flag lookup in every path searches the node's own
 * flags, then its persistent ones, then its ancestors' persistent ones.
 */
#include "cli/tree.h"

#include <algorithm>

#include "base/format.h"

namespace tessary::cli {
namespace {

// This is the minimum width of the command-name column under "Available Commands"; a longer name
// widens the column.
constexpr size_t kMinNamePadding = 11;

// Flags a node accepts, most specific first: its own, then its persistent ones, then those its
// ancestors pass down.
std::vector<flags::FlagSet*> flagSetsOf(Node& node) {
  // Order matters: lookups stop at the first set that has the name, so a local flag shadows a
  // persistent or inherited one of the same name.
  std::vector<flags::FlagSet*> sets{&node.local, &node.persistent};
  for (Node* p = node.parent; p != nullptr; p = p->parent) sets.push_back(&p->persistent);
  return sets;
}

flags::FlagSpec* findLong(Node& node, std::string_view name) {
  for (auto* fs : flagSetsOf(node))
    if (auto* f = fs->Lookup(name)) return f;
  return nullptr;
}

flags::FlagSpec* findShort(Node& node, std::string_view shorthand) {
  for (auto* fs : flagSetsOf(node))
    if (auto* f = fs->LookupShorthand(shorthand)) return f;
  return nullptr;
}

// The built-in flags are not in any FlagSet; a command's own flag of the same name wins.
enum class Builtin { kNone, kHelp, kVersion };

Builtin builtinLong(const Node& node, std::string_view name) {
  if (name == "help") return Builtin::kHelp;
  // --version is built in only where the node has a version string; elsewhere it is an unknown
  // flag.
  if (name == "version" && !node.version.empty()) return Builtin::kVersion;
  return Builtin::kNone;
}

Builtin builtinShort(const Node& node, char c) {
  if (c == 'h') return Builtin::kHelp;
  if (c == 'v' && !node.version.empty()) return Builtin::kVersion;
  return Builtin::kNone;
}

std::string flagNames(const flags::FlagSpec& f) {
  // For example, "-a, --app", or "--project" when there is no shorthand.
  if (f.shorthand.empty()) return "--" + f.name;
  return "-" + f.shorthand + ", --" + f.name;
}

Result<void> setFlag(flags::FlagSpec& f, std::string_view value, ParseResult& out) {
  // A flag with no setter is only marked as changed.
  if (f.set) {
    if (auto r = f.set(value); !r) {
      // For example: invalid argument "x" for "-n, --num" flag: followed by the setter's error.
      return Fail(Errorf("invalid argument %q for %q flag: %w", value, flagNames(f), r.error()));
    }
  }
  // changed is set only after a successful set, so a rejected value leaves the flag unchanged.
  f.changed = true;
  if (!f.deprecated.empty()) {
    // The notice is collected for the caller instead of being printed. Each use adds one, so a
    // repeated deprecated flag gives repeated notices.
    out.notices.push_back(Sprintf("Flag --%s has been deprecated, %s", f.name, f.deprecated));
  }
  return {};
}

void collectFlagHelp(const flags::FlagSet& fs, std::vector<FlagHelp>& out) {
  for (const auto& f : fs.All()) {
    if (f.hidden) continue;
    // Bool flags show no type name, because they take no value.
    out.push_back({f.shorthand, f.name, f.is_bool ? "" : f.type_name, f.usage});
  }
}

std::string flagLeft(const FlagHelp& f) {
  // The six spaces put "--" in the same column as the "--" after "-x, ", so long names line up.
  std::string left = f.shorthand.empty() ? "      --" + f.name : "  -" + f.shorthand + ", --" + f.name;
  if (!f.type_name.empty()) left += " " + f.type_name;
  return left;
}

std::string renderFlagLines(const std::vector<FlagHelp>& flags) {
  std::vector<std::string> lefts;
  size_t width = 0;
  for (const auto& f : flags) width = std::max(width, lefts.emplace_back(flagLeft(f)).size());
  std::string out;
  for (size_t i = 0; i < flags.size(); ++i) {
    out += lefts[i];
    // For example, with lefts "  -a, --app string" (18) and "      --project string" (22), the
    // width is 22. The first line gets 7 spaces, the second 3, so both usages start in the same
    // column.
    out.append(width - lefts[i].size() + 3, ' ');
    // Continuation lines of a multi-line usage stay in the usage column.
    for (char c : flags[i].usage) {
      out += c;
      // After a newline, width+3 spaces bring the next line back to the usage column.
      if (c == '\n') out.append(width + 3, ' ');
    }
    out += '\n';
  }
  return out;
}

std::string trimTrailing(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' || s.back() == '\r')) {
    s.pop_back();
  }
  return s;
}

// substr clamps to the string's size, so a prefix longer than `s` just compares unequal.
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

Node* Node::AddChild(std::unique_ptr<Node> child) {
  // parent is set before the node is stored, so Path and the inherited-flag lookups see it.
  child->parent = this;
  children.push_back(std::move(child));
  return children.back().get();
}

Node* Node::Child(std::string_view word) const {
  for (const auto& c : children) {
    // Children are checked in insertion order, and the first whose use or alias matches wins.
    if (c->use == word) return c.get();
    for (const auto& a : c->aliases)
      if (a == word) return c.get();
  }
  return nullptr;
}

std::string Node::Path() const {
  // For example, "tessary apps create": the root contributes its use alone.
  if (parent == nullptr) return use;
  return parent->Path() + " " + use;
}

bool Node::HasVisibleChildren() const {
  return std::any_of(children.begin(), children.end(), [](const auto& c) { return !c->hidden; });
}

std::string AliasNote(const std::vector<std::string>& aliases) {
  if (aliases.empty()) return "";
  // For example, " (alias: ls)" for one alias and " (aliases: ls, l)" for two.
  if (aliases.size() == 1) return Sprintf(" (alias: %s)", aliases[0]);
  std::string joined;
  for (size_t i = 0; i < aliases.size(); ++i) {
    if (i > 0) joined += ", ";
    joined += aliases[i];
  }
  return Sprintf(" (aliases: %s)", joined);
}

std::vector<FlagHelp> LocalFlagHelp(const Node& node) {
  std::vector<FlagHelp> flags;
  collectFlagHelp(node.local, flags);
  // A node's own persistent flags (the root's global flags) are listed with its local ones.
  collectFlagHelp(node.persistent, flags);
  // The help line is added unless the node declares its own --help locally.
  if (node.local.Lookup("help") == nullptr) flags.push_back({"h", "help", "", "help for " + node.use});
  if (!node.version.empty() && node.local.Lookup("version") == nullptr) {
    flags.push_back({"v", "version", "", "version for " + node.use});
  }
  return flags;
}

std::vector<FlagHelp> InheritedFlagHelp(const Node& node) {
  std::vector<const Node*> ancestors;
  for (const Node* p = node.parent; p != nullptr; p = p->parent) ancestors.push_back(p);
  std::vector<FlagHelp> flags;
  // Outermost first, so global flags read in the order they were declared.
  for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) collectFlagHelp((*it)->persistent, flags);
  return flags;
}

std::vector<std::string> UsageLines(const Node& node) {
  std::vector<std::string> lines;
  // Roots and groups get no "[flags]" line, because they run nothing themselves.
  bool runnable = node.kind != Node::Kind::kRoot && node.kind != Node::Kind::kGroup;
  if (runnable) lines.push_back(node.Path() + " [flags]");
  if (node.HasVisibleChildren()) lines.push_back(node.Path() + " [command]");
  return lines;
}

std::string HelpDescription(const Node& node) {
  // Nodes made by BuildNode never have an empty long_desc, since it always contains "\n\n". With
  // an empty HelpText, the trim reduces it to the description alone.
  return trimTrailing(node.long_desc.empty() ? node.short_desc : node.long_desc);
}

std::unique_ptr<Node> BuildNode(const CommandDefinition& def) {
  auto node = std::make_unique<Node>();
  const CommandMeta& m = def.Meta;
  node->use = m.Use;
  node->aliases = m.Aliases;
  // short_desc is the text shown in the parent's "Available Commands" list, so the alias note
  // appears there.
  node->short_desc = m.Description + AliasNote(m.Aliases);
  node->long_desc = m.Description + "\n\n" + m.HelpText;
  node->hidden = m.Hidden;
  node->display = m.DisplayName();
  if (def.Command) {
    node->kind = Node::Kind::kRunnable;
    node->command = def.Command;
    // Only commands that implement CommandFlags register flags; any other command gets none.
    if (auto* cf = dynamic_cast<CommandFlags*>(def.Command.get())) {
      for (const auto& f : cf->Flags()) f.Register(node->local);
    }
  } else {
    // A node with no Command becomes a group, and Parse rejects a stray word under it.
    node->kind = Node::Kind::kGroup;
  }
  for (const auto& sub : def.SubCommands) node->AddChild(BuildNode(sub));
  return node;
}

Result<ParseResult> Parse(Node& root, const std::vector<std::string>& args) {
  ParseResult out;
  Node* cur = &root;
  bool only_args = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-", an empty word and every word after "--" are treated as words, not flags.
    if (only_args || a == "-" || a.empty() || a[0] != '-') {
      // Subcommands match only before the first positional argument. In "apps create foo",
      // "create" selects a command; a later word equal to a command name stays an argument.
      if (!only_args && out.args.empty()) {
        if (Node* child = cur->Child(a)) {
          cur = child;
          continue;
        }
      }
      out.args.push_back(a);
      continue;
    }
    if (a == "--") {
      only_args = true;
      continue;
    }
    if (startsWith(a, "--")) {
      std::string_view body = std::string_view(a).substr(2);
      size_t eq = body.find('=');
      std::string name(body.substr(0, eq));
      flags::FlagSpec* f = findLong(*cur, name);
      if (f == nullptr) {
        // The built-ins are reached only when no flag set has the name, so a command's own --help
        // or --version wins.
        switch (builtinLong(*cur, name)) {
          case Builtin::kHelp:
            out.help = true;
            continue;
          case Builtin::kVersion:
            out.version = true;
            continue;
          case Builtin::kNone:
            return Fail(Errorf("unknown flag: --%s", name));
        }
      }
      std::string value;
      // "--name=value" wins first, and a bool flag becomes "true" without taking a word. Otherwise
      // the next word is the value even if it starts with "-", so "--output -" takes "-".
      if (eq != std::string_view::npos) {
        value = std::string(body.substr(eq + 1));
      } else if (f->is_bool) {
        value = "true";
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        return Fail(Errorf("flag needs an argument: --%s", name));
      }
      if (auto r = setFlag(*f, value, out); !r) return Fail(r.error());
      continue;
    }
    // One or more shorthands: "-y", "-yf json", "-fjson", "-f=json".
    std::string_view shorts = std::string_view(a).substr(1);
    while (!shorts.empty()) {
      char c = shorts[0];
      std::string sh(1, c);
      shorts.remove_prefix(1);
      flags::FlagSpec* f = findShort(*cur, sh);
      if (f == nullptr) {
        switch (builtinShort(*cur, c)) {
          case Builtin::kHelp:
            out.help = true;
            // continue moves on to the next character of the cluster, so "-hv" sets both help and
            // version.
            continue;
          case Builtin::kVersion:
            out.version = true;
            continue;
          case Builtin::kNone:
            return Fail(Errorf("unknown shorthand flag: '%c' in %s", c, a));
        }
      }
      std::string value;
      // Examples: "-f=json" and "-fjson" give "json"; in "-yf json", bool y becomes "true" and f
      // takes the next word.
      if (!shorts.empty() && shorts[0] == '=') {
        value = std::string(shorts.substr(1));
        shorts = {};
      } else if (f->is_bool) {
        value = "true";
      } else if (!shorts.empty()) {
        value = std::string(shorts);
        shorts = {};
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        return Fail(Errorf("flag needs an argument: '%c' in -%s", c, sh));
      }
      if (auto r = setFlag(*f, value, out); !r) return Fail(r.error());
    }
  }
  // A word that selects no subcommand of a command that only holds subcommands is a typo, not
  // an argument.
  if (!out.args.empty() && !cur->children.empty() && cur->kind != Node::Kind::kRunnable) {
    return Fail(Errorf("unknown command %q for %q", out.args[0], cur->Path()));
  }
  // command is the deepest node the words reached.
  out.command = cur;
  return out;
}

std::string UsageText(const Node& node) {
  std::string out = "Usage:";
  for (const auto& line : UsageLines(node)) out += "\n  " + line;
  if (!node.aliases.empty()) {
    out += "\n\nAliases:\n  " + node.use;
    for (const auto& a : node.aliases) out += ", " + a;
  }
  if (node.HasVisibleChildren()) {
    size_t pad = kMinNamePadding;
    // Hidden children's names count towards the padding too, so a long hidden name widens the
    // column.
    for (const auto& c : node.children) pad = std::max(pad, c->use.size());
    out += "\n\nAvailable Commands:";
    for (const auto& c : node.children) {
      if (c->hidden) continue;
      std::string name = c->use;
      name.resize(std::max(pad, name.size()), ' ');
      out += "\n  " + name + " " + c->short_desc;
    }
  }
  auto local = LocalFlagHelp(node);
  // Trimming drops the rendered block's final newline, so sections are separated only by the
  // "\n\n" before each heading.
  if (!local.empty()) out += "\n\nFlags:\n" + trimTrailing(renderFlagLines(local));
  auto inherited = InheritedFlagHelp(node);
  if (!inherited.empty()) out += "\n\nGlobal Flags:\n" + trimTrailing(renderFlagLines(inherited));
  if (node.HasVisibleChildren()) {
    out += Sprintf("\n\nUse \"%s [command] --help\" for more information about a command.", node.Path());
  }
  out += "\n";
  return out;
}

std::string HelpText(const Node& node) {
  std::string head = HelpDescription(node);
  std::string out;
  // With no description, the help starts directly at "Usage:".
  if (!head.empty()) out = head + "\n\n";
  return out + UsageText(node);
}

std::vector<std::string> CompletionCandidates(Node& root, const std::vector<std::string>& words) {
  // No words count as one empty partial word, which lists everything available at the root.
  if (words.empty()) return CompletionCandidates(root, {""});
  Node* cur = &root;
  bool value_expected = false;
  // Every word but the last is context; the last is the partial word being completed.
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    const std::string& w = words[i];
    if (value_expected) {
      value_expected = false;
      continue;
    }
    if (startsWith(w, "--")) {
      std::string_view body = std::string_view(w).substr(2);
      // "--name=value" carries its value inside the word, so the next word is not a value.
      if (body.find('=') != std::string_view::npos) continue;
      auto* f = findLong(*cur, body);
      value_expected = f != nullptr && !f->is_bool;
      continue;
    }
    // Only a single shorthand such as "-f" can expect a value here; clusters are skipped.
    if (startsWith(w, "-") && w.size() == 2) {
      auto* f = findShort(*cur, w.substr(1));
      value_expected = f != nullptr && !f->is_bool;
      continue;
    }
    // A word that names no child, such as a positional argument, leaves the current node
    // unchanged.
    if (Node* child = cur->Child(w)) cur = child;
  }
  // A flag's value: leave it to the shell's own (file name) completion.
  if (value_expected) return {};
  const std::string& partial = words.back();
  std::vector<std::string> out;
  if (startsWith(partial, "-")) {
    // A name declared in several flag sets is offered once per set.
    for (auto* fs : flagSetsOf(*cur)) {
      for (const auto& f : fs->All()) {
        std::string name = "--" + f.name;
        if (!f.hidden && startsWith(name, partial)) out.push_back(name);
      }
    }
    // --help is offered as a built-in; --version is not.
    if (startsWith("--help", partial)) out.push_back("--help");
    return out;
  }
  for (const auto& c : cur->children) {
    // Nodes of kind kComplete are never offered.
    if (!c->hidden && c->kind != Node::Kind::kComplete && startsWith(c->use, partial)) out.push_back(c->use);
  }
  return out;
}

std::string CompletionScript(std::string_view shell, std::string_view program) {
  // Each script asks the program itself for candidates ("__complete" with the words typed so
  // far), so the scripts never go stale when commands or flags change.
  std::string p(program);
  if (shell == "bash") {
    return Sprintf(
        "# bash completion for %s\n"
        "_%s_complete() {\n"
        "  local cur=\"${COMP_WORDS[COMP_CWORD]}\"\n"
        "  local IFS=$'\\n'\n"
        "  local candidates\n"
        "  candidates=$(\"${COMP_WORDS[0]}\" __complete \"${COMP_WORDS[@]:1:COMP_CWORD}\" 2>/dev/null)\n"
        "  COMPREPLY=( $(compgen -W \"${candidates}\" -- \"${cur}\") )\n"
        "}\n"
        "complete -o default -F _%s_complete %s\n",
        p, p, p, p);
  }
  if (shell == "zsh") {
    return Sprintf(
        "#compdef %s\n"
        "# zsh completion for %s\n"
        "_%s() {\n"
        "  local -a candidates\n"
        "  candidates=(\"${(@f)$(${words[1]} __complete \"${(@)words[2,CURRENT]}\" 2>/dev/null)}\")\n"
        "  if (( ${#candidates} )) && [[ -n \"${candidates[1]}\" ]]; then\n"
        "    compadd -a candidates\n"
        "  else\n"
        "    _files\n"
        "  fi\n"
        "}\n"
        "compdef _%s %s\n",
        p, p, p, p, p);
  }
  if (shell == "fish") {
    return Sprintf(
        "# fish completion for %s\n"
        "function __%s_complete\n"
        "    set -l tokens (commandline -opc)\n"
        "    set -l cur (commandline -ct)\n"
        "    set -l prog $tokens[1]\n"
        "    set -e tokens[1]\n"
        "    $prog __complete $tokens \"$cur\" 2>/dev/null\n"
        "end\n"
        "complete -c %s -f -a '(__%s_complete)'\n",
        p, p, p, p);
  }
  // An unknown shell gives an empty string; what that means is up to the caller.
  return "";
}

}  // namespace tessary::cli
