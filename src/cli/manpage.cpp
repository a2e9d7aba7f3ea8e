#include "cli/manpage.h"

#include <algorithm>
#include <cctype>

#include "base/format.h"
#include "base/utf8.h"

namespace tessary::cli {
namespace {

bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// A "-" after one of these begins a word, and so an option name: "-f", "\"--remote\"", "(--all)".
bool startsOption(char prev) { return std::string_view(" \t\"'([`").find(prev) != std::string_view::npos; }

// Common punctuation gets the glyph names every output device knows; anything else outside ASCII
// is named by its code point, so the page is plain ASCII whatever the reader's locale.
std::string roffGlyph(char32_t cp) {
  switch (cp) {
    case U'\u2018':
      return "\\(oq";
    case U'\u2019':
      return "\\(cq";
    case U'\u201C':
      return "\\(lq";
    case U'\u201D':
      return "\\(rq";
    case U'\u2013':
      return "\\(en";
    case U'\u2014':
      return "\\(em";
    default:
      return Sprintf("\\[u%04X]", static_cast<unsigned>(cp));
  }
}

// Text for one roff line. Backslashes print as themselves; a word that starts with "-" is an
// option name, and its hyphens become "\-" so that the page shows minus signs a reader can copy
// into a command line (a hyphen inside an ordinary word stays a hyphen). `option_name` treats
// the whole text as one option name.
std::string roffText(std::string_view text, bool option_name = false) {
  std::string out;
  bool in_option = option_name;
  char prev = ' ';
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      // A byte that starts no valid sequence is shown as U+FFFD and skipped alone.
      char32_t cp = 0;
      const size_t len = utf8::Decode(text, i, cp);
      i += len == 0 ? 1 : len;
      out += roffGlyph(len == 0 ? U'\uFFFD' : cp);
      in_option = option_name;
      prev = 'x';
      continue;
    }
    ++i;
    if (c == '-') {
      if (startsOption(prev)) in_option = true;
      out += in_option ? "\\-" : "-";
    } else {
      if (!isWordChar(c)) in_option = option_name;
      if (c == '\\') {
        out += "\\e";
      } else {
        out += c;
      }
    }
    prev = c;
  }
  // A line that starts with a control character would be read as a request.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

std::string expandTabs(std::string_view line) {
  std::string out;
  for (char c : line) {
    if (c == '\t') {
      out.append(8 - out.size() % 8, ' ');
    } else {
      out += c;
    }
  }
  return out;
}

// Help texts are plain text with hard line breaks: a blank line separates paragraphs, an
// indented "- " starts a list item (more indented lines continue it) and any other indented line
// (a command to type) keeps its own line and indentation. Everything else is left to roff to
// fill, since the page's width is the reader's. `paragraph` is the macro that starts the next
// paragraph: ".PP" in a section, ".IP" inside an option's entry so that the entry's indentation
// is kept; list items only in a section, where ".IP" can indent them.
std::string roffBlock(std::string_view text, std::string_view paragraph, bool lists) {
  std::string out;
  bool no_fill = false;
  bool in_item = false;
  bool new_paragraph = false;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line = expandTabs(text.substr(start, end - start));
    start = end + 1;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    if (line.empty()) {
      new_paragraph = !out.empty();
      continue;
    }
    const size_t indent = line.find_first_not_of(' ');
    const std::string_view body = std::string_view(line).substr(indent);
    const bool new_item = lists && indent > 0 && body.starts_with("- ");
    const bool continues_item = lists && indent > 0 && in_item && !new_paragraph && !new_item;
    const bool verbatim = indent > 0 && !new_item && !continues_item;
    if (no_fill && (!verbatim || new_paragraph)) {
      out += ".fi\n";
      no_fill = false;
    }
    if (new_item) {
      out += ".IP \\- 4\n" + roffText(body.substr(2)) + "\n";
      in_item = true;
      new_paragraph = false;
      continue;
    }
    if (continues_item) {
      out += roffText(body) + "\n";
      continue;
    }
    // A paragraph after a blank line, or the text that follows a list.
    if (new_paragraph || in_item) out += std::string(paragraph) + "\n";
    new_paragraph = false;
    in_item = false;
    if (verbatim && !no_fill) {
      out += ".nf\n";
      no_fill = true;
    }
    out += roffText(verbatim ? std::string_view(line) : body) + "\n";
  }
  if (no_fill) out += ".fi\n";
  return out;
}

std::string oneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\t') c = ' ';
  return text;
}

std::string optionsSection(std::string_view title, const std::vector<FlagHelp>& flags) {
  if (flags.empty()) return "";
  std::string out = Sprintf(".SH %s\n", title);
  for (const auto& f : flags) {
    out += ".TP\n";
    if (!f.shorthand.empty()) out += "\\fB" + roffText("-" + f.shorthand, true) + "\\fR, ";
    out += "\\fB" + roffText("--" + f.name, true) + "\\fR";
    if (!f.type_name.empty()) out += " \\fI" + roffText(f.type_name) + "\\fR";
    out += "\n" + roffBlock(f.usage, ".IP", false);
  }
  return out;
}

// The variables the program reads, for the root page. No help text lists them, so this is their
// one description besides the README's table.
struct EnvironmentVariable {
  std::string_view name;
  std::string_view effect;
};
constexpr EnvironmentVariable kEnvironment[] = {
    {"TESSARY_PROFILE", "The profile to use when --profile is not given; the flag wins."},
    {"NO_COLOR", "Any non-empty value turns styling off, as --disable-colors does."},
    {"DO_NOT_TRACK",
     "Any value but 0 or false sends no usage events in this run, as --telemetry off would, without "
     "changing the profile; an explicit --telemetry wins."},
    {"HTTPS_PROXY, HTTP_PROXY, NO_PROXY",
     "The proxy of every request, by the scheme of its address, and the hosts reached directly. "
     "The lower-case forms win over these; loopback addresses are always reached directly."},
    {"SSL_CERT_FILE, SSL_CERT_DIR",
     "A file and directories of certificate authorities to verify servers against, for networks that "
     "re-sign TLS with their own. Verification is never turned off."},
    {"TESSARY_DEBUG",
     "api: one line per HTTP request on standard error (method, address, status, duration, bytes), "
     "with every credential shown as [redacted]."},
    {"TESSARY_API_KEY, TESSARY_PRIVATE_API_KEY",
     "The public and the private part of the API key that login signs in with when --api-key and "
     "--private-api-key are not given; the flags win. Unlike the command line, the environment is "
     "not visible to other users in the process list. The private key is never printed."},
    {"TESSARY_HOSTING_CONCURRENCY",
     "How many hosting files are uploaded or downloaded at once, from 1 to 64; 4 when unset. More help "
     "on a link where each request waits long for its answer."},
    {"XDG_CONFIG_HOME, XDG_CACHE_HOME", "Where profiles and the hosting hash cache live; see FILES."},
};

std::string environmentSection() {
  std::string out = ".SH ENVIRONMENT\n";
  for (const auto& v : kEnvironment) {
    out += ".TP\n\\fB" + roffText(v.name) + "\\fR\n" + roffText(v.effect) + "\n";
  }
  return out;
}

// The exit status every command shares.
std::string exitStatusSection() {
  return ".SH EXIT STATUS\n.TP\n\\fB0\\fR\n" +
         roffText(
             "The command succeeded. A command that acts on several items (deleting apps, secrets or "
             "access list entries, changing users) ends with 0 even when some items failed; its table "
             "shows the outcome of each.") +
         "\n.TP\n\\fB1\\fR\n" +
         roffText(
             "The command failed, or was given a wrong flag or argument; the reason is printed on "
             "standard error. A question that cannot be asked because standard input is not a "
             "terminal fails too, naming the flag that answers it (--yes for confirmations).") +
         "\n";
}

// Where the tool keeps its state; the same for every command.
std::string filesSection(std::string_view tool) {
  const std::string dir = std::string(tool) + "-cli";
  return ".SH FILES\n.TP\n\\fB" + roffText("$XDG_CONFIG_HOME/" + dir + "/") + "\\fIprofile\\fB.yaml\\fR\n" +
         roffText(
             "One file per profile (--profile, default \"default\"): the API key pair, the session "
             "tokens, custom server addresses and the telemetry choice. Readable by its owner only "
             "(0600, in a 0700 directory). When XDG_CONFIG_HOME is unset, ~/.config stands for it.") +
         "\n.TP\n\\fB" + roffText("$XDG_CACHE_HOME/" + dir + "/hosting-assets/") +
         "\\fIprofile\\fB.json\\fR\n" +
         roffText(
             "The hashes of the hosting files last transferred with this profile, so that a push reads "
             "only the files that changed. Removing it is safe. When XDG_CACHE_HOME is unset, "
             "~/.cache stands for it.") +
         "\n";
}

std::string examplesSection(const std::vector<ManExample>& examples) {
  std::string out = ".SH EXAMPLES\n";
  for (const auto& e : examples) {
    out += ".PP\n" + roffText(e.description) + "\n.PP\n.RS 4\n.nf\n\\fB" + roffText(e.command) +
           "\\fR\n.fi\n.RE\n";
  }
  return out;
}

std::vector<const Node*> visibleChildren(const Node& node) {
  std::vector<const Node*> out;
  for (const auto& c : node.children)
    if (!c->hidden) out.push_back(c.get());
  return out;
}

std::string pageText(const Node& node, std::string_view source, const ManExamples& examples) {
  const std::string name = ManPageName(node);
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto children = visibleChildren(node);

  std::string out =
      ".\\\" Generated from the command table at build time; change the command's help instead.\n";
  out += Sprintf(".TH \"%s\" \"1\" \"\" \"%s\" \"\"\n", roffText(upper, true), roffText(source));
  // Left-aligned and unhyphenated, as help prints it: flag and command names stay whole.
  out += ".nh\n.ad l\n";
  out += ".SH NAME\n" + roffText(name, true) + " \\- " + roffText(oneLine(node.short_desc)) + "\n";

  out += ".SH SYNOPSIS\n.nf\n";
  const std::string path = node.Path();
  for (const auto& line : UsageLines(node)) {
    // Every usage line starts with the command's path, which is what the reader types.
    out += "\\fB" + roffText(path) + "\\fR" + roffText(std::string_view(line).substr(path.size())) + "\n";
  }
  out += ".fi\n";

  if (auto desc = HelpDescription(node); !desc.empty())
    out += ".SH DESCRIPTION\n" + roffBlock(desc, ".PP", true);

  if (!children.empty()) {
    out += ".SH COMMANDS\n";
    for (const Node* c : children) {
      out += ".TP\n\\fB" + roffText(c->use) + "\\fR\n" + roffText(oneLine(c->short_desc)) + "\n";
    }
  }
  out += optionsSection("OPTIONS", LocalFlagHelp(node));
  out += optionsSection("GLOBAL OPTIONS", InheritedFlagHelp(node));
  out += exitStatusSection();
  if (node.parent == nullptr) out += environmentSection();
  const Node* root = &node;
  while (root->parent != nullptr) root = root->parent;
  out += filesSection(root->use);
  if (auto it = examples.find(path); it != examples.end() && !it->second.empty())
    out += examplesSection(it->second);

  std::vector<const Node*> related;
  if (node.parent != nullptr) related.push_back(node.parent);
  related.insert(related.end(), children.begin(), children.end());
  if (!related.empty()) {
    out += ".SH SEE ALSO\n";
    for (size_t i = 0; i < related.size(); ++i) {
      out += ".BR " + roffText(ManPageName(*related[i]), true) + " (1)" +
             (i + 1 < related.size() ? "," : "") + "\n";
    }
  }
  return out;
}

void collectPages(const Node& node, std::string_view source, const ManExamples& examples,
                  std::vector<ManPage>& pages) {
  pages.push_back({ManPageName(node), pageText(node, source, examples)});
  for (const Node* c : visibleChildren(node)) collectPages(*c, source, examples, pages);
}

void collectVisible(const Node& node, std::vector<const Node*>& out) {
  out.push_back(&node);
  for (const Node* c : visibleChildren(node)) collectVisible(*c, out);
}

}  // namespace

std::string ManPageName(const Node& node) {
  std::string name = node.Path();
  for (char& c : name)
    if (c == ' ') c = '-';
  return name;
}

std::vector<ManPage> ManPages(const Node& root, const ManExamples& examples) {
  std::vector<ManPage> pages;
  const std::string source = root.version.empty() ? root.use : root.use + " " + root.version;
  collectPages(root, source, examples, pages);
  return pages;
}

std::vector<std::string> MissingExamples(const Node& root, const ManExamples& examples) {
  std::vector<const Node*> nodes;
  collectVisible(root, nodes);
  std::vector<std::string> missing;
  for (const Node* n : nodes) {
    if (n->kind == Node::Kind::kRoot || n->kind == Node::Kind::kGroup) continue;
    auto it = examples.find(n->Path());
    if (it == examples.end() || it->second.empty()) missing.push_back(n->Path());
  }
  return missing;
}

std::vector<std::string> UnusedExamples(const Node& root, const ManExamples& examples) {
  std::vector<const Node*> nodes;
  collectVisible(root, nodes);
  std::vector<std::string> unused;
  for (const auto& [path, _] : examples) {
    if (std::none_of(nodes.begin(), nodes.end(), [&](const Node* n) { return n->Path() == path; })) {
      unused.push_back(path);
    }
  }
  return unused;
}

}  // namespace tessary::cli
