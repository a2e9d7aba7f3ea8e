// What answers each question the commands ask when there is no terminal to type into.
#include <array>
#include <mutex>
#include <string>

#include "base/format.h"
#include "terminal/prompt.h"

namespace tessary::terminal {

namespace {

// This is a string_view constant, so the entries of the constexpr table can share it for every
// yes/no confirmation that --yes answers.
constexpr std::string_view kYes = "--yes";

// One entry per question text; a command whose flag differs from the others' has its own entry
// before the general one. Questions that only a person can answer (a choice among what the
// service lists, with no flag to name it) have an empty flag.
constexpr std::array kPromptFlags = std::to_array<PromptFlag>({
    // app and project selection, shared by most commands
    {"App ID or Name", "", "--app"},
    {"Select App", "pull", "--remote"},
    {"Select App", "push", "--remote"},
    {"Select App", "apps diff", "--remote"},
    {"Select App", "apps create", "--remote"},
    {"Select App", "apps init", "--remote"},
    {"Select App", "", "--app"},
    {"Vellor Project", "", "--project"},
    {"Are you sure you want to delete?", "", kYes},

    // login
    {"Public API Key", "", "--api-key or set TESSARY_API_KEY"},
    {"Private API Key", "", "--private-api-key or set TESSARY_PRIVATE_API_KEY"},
    {"Username", "", "--username"},
    {"Password", "", "--password"},
    {"This action will terminate the existing session for user: %s (%s), would you like to proceed?", "",
     kYes},

    // pull
    {"Would you like to downgrade to view third party services? ('No' will not display third party services)",
     "", kYes},
    {"Directory '%s' already exists, do you still wish to proceed?", "", kYes},

    // push: under --yes the new app takes its settings from the local configuration
    {"Do you wish to create a new app?", "", kYes},
    {"App Name", "push", kYes},
    {"App Deployment Model", "", kYes},
    {"Cloud Provider", "", kYes},
    {"App Region", "", kYes},
    {"App Environment", "", kYes},
    {"Please confirm the new app details shown above", "", kYes},
    {"There is a conflicting draft. Would you like to discard the old draft in favor of your current changes "
     "to "
     "continue?",
     "", kYes},
    {"Would you like to proceed with pushing the rest of your app?", "", kYes},
    {"Please confirm the changes shown above", "", kYes},

    // apps create, init, diff
    {"App Name", "", "--name"},
    {"App Name (This name cannot be changed later)", "", "--name"},
    {"Select deployment model (default: LOCAL)", "", "--deployment-model"},
    {"Would you still like to write app contents to './%s'? ('No' will prompt you to provide another "
     "destination)",
     "", kYes},
    {"Local Path", "", "--local"},
    {"Would you still like to create the app?", "", kYes},
    {"Select a cluster to link to your application:", "", "--cluster"},
    {"App will be created in provider region %s. Do you wish to proceed?", "", kYes},
    {"Select a provider region to deploy your app in:", "", "--provider-region"},
    {"Select App(s)", "", "--app"},
    {"App filepath (local)", "", "--local"},

    // users
    {"Which auth provider type are you creating a user for?", "", "--type"},
    {"New Email", "", "--email"},
    {"New Password", "", "--password"},
    {"API Key Name", "", "--name"},
    {"Which user(s) would you like to %s?", "", "--user"},

    // secrets
    {"Secret Name", "", "--name"},
    {"Secret Value", "", "--value"},
    {"Which secret(s) would you like to delete?", "", "--secret"},
    {"Which secret would you like to update?", "", "--secret"},

    // access list
    {"IP Address", "", "--ip"},
    {"Which IP Address(es) and/or CIDR block(s) would you like to delete?", "", "--ip"},
    {"Select an IP address or CIDR block to update", "", "--ip"},

    // function run
    {"Select a user to run the function as:", "", "--user"},
    {"Select Function", "", "--name"},
    {"Local app is not up to date with deployed app. Changes deployed after pulling local app will not be "
     "reflected in the function run. Do you wish to proceed?",
     "", kYes},

    // schema
    {"Select data source", "", "--datasource"},
    {"Select database", "", "--database"},
    {"Database Name", "", "--database"},
    {"Select collection", "", "--collection"},
    {"Collection Name", "", "--collection"},
    {"Do you want to save this schema to your local app?", "", "--save or --yes"},
    {"Schema already exists. Do you want to overwrite this schema?", "", "--save or --yes"},
    {"Select the language you would like to generate data models in", "", "--language"},
    {"Would you like to omit imports?", "", "--no-imports"},
    {"Would you like group all generated data models together?", "", "--flat"},

    // deploy configure: the repository, branch and directory come from what the account lists
    {"Ostrel Vellor Tessary has been installed", "", kYes},
    {"Select Repository", "", ""},
    {"Select Branch", "", ""},
    {"Select Directory", "", ""},
    {"Enable Automatic Deployment", "", kYes},
});

// Whether `text` is `pattern` with each %s, %d or %q of the pattern standing for any text.
bool matches(std::string_view pattern, std::string_view text) {
  // The first hole is a '%' followed by s, d or q. Any other '%' is skipped and stays a literal
  // character of the pattern.
  size_t hole = pattern.find('%');
  while (hole != std::string_view::npos && hole + 1 < pattern.size() &&
         std::string_view("sdq").find(pattern[hole + 1]) == std::string_view::npos) {
    hole = pattern.find('%', hole + 1);
  }
  // With no hole, or only a '%' as the last character, the pattern must equal the text exactly.
  if (hole == std::string_view::npos || hole + 1 >= pattern.size()) return pattern == text;
  std::string_view head = pattern.substr(0, hole);
  if (!text.starts_with(head)) return false;
  // The text after the hole must match the rest of the pattern at some offset. Every offset from 0
  // to the text's end is tried, and the rest is matched recursively, so a hole may stand for empty
  // text and later holes are handled in turn. For example, take the pattern "Which user(s) would
  // you like to %s?" and the text "Which user(s) would you like to enable?". The head matches,
  // leaving "enable?", and the rest "?" matches at skip 6.
  std::string_view rest = pattern.substr(hole + 2);
  text.remove_prefix(head.size());
  for (size_t skip = 0; skip <= text.size(); ++skip) {
    if (matches(rest, text.substr(skip))) return true;
  }
  return false;
}

// command_mu guards the command name, because SetPromptCommand and ErrPromptNoAnswer may run on
// different threads. The name is a function-local static, so it exists on first use whatever the
// order of static initialisation.
std::mutex command_mu;
std::string& currentCommand() {
  static std::string command;
  return command;
}

}  // namespace

// This is a view over the static table and stays valid for the whole run.
std::span<const PromptFlag> PromptFlags() { return kPromptFlags; }

// The lookup makes one pass over the table. A matching entry for this exact command returns at
// once, wherever it sits. Otherwise the first matching general entry is kept and returned at the
// end. For example, "Select App" asked by "push" gives --remote, while asked by "apps delete" it
// falls back to --app. An empty `command` never equals a named entry's command, so only general
// entries can answer it.
const PromptFlag* FindPromptFlag(std::string_view question, std::string_view command) {
  const PromptFlag* general = nullptr;
  for (const PromptFlag& entry : kPromptFlags) {
    if (!matches(entry.question, question)) continue;
    if (!entry.command.empty() && entry.command == command) return &entry;
    if (entry.command.empty() && general == nullptr) general = &entry;
  }
  return general;
}

// Everything up to and including the first space is dropped. "tessary apps create" becomes "apps
// create". A path without a space, the tool's name alone, leaves the command empty, so only
// general entries apply.
void SetPromptCommand(std::string_view path) {
  size_t blank = path.find(' ');
  std::lock_guard lock(command_mu);
  currentCommand() =
      std::string(blank == std::string_view::npos ? std::string_view() : path.substr(blank + 1));
}

// The command is copied under the lock, and the lock is released before the lookup and the
// formatting.
Error ErrPromptNoAnswer(std::string_view question) {
  std::string command;
  {
    std::lock_guard lock(command_mu);
    command = currentCommand();
  }
  const PromptFlag* entry = FindPromptFlag(question, command);
  // Entries whose flag is empty, such as "Select Repository", get the terminal-only message, the
  // same as questions missing from the table. The flag text goes in verbatim after "pass", so for
  // "Public API Key" the message reads "(pass --api-key or set TESSARY_API_KEY, or run in a
  // terminal)".
  if (entry == nullptr || entry->flag.empty()) {
    return Error(Sprintf("no answer to %q on standard input (run in a terminal)", std::string(question)),
                 PromptEOF{});
  }
  return Error(Sprintf("no answer to %q on standard input (pass %s, or run in a terminal)",
                       std::string(question), std::string(entry->flag)),
               PromptEOF{});
}

}  // namespace tessary::terminal
