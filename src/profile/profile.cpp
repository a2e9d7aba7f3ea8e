#include "profile/profile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "base/atomic_file.h"
#include "base/build_info.h"
#include "base/format.h"
#include "base/posix.h"
#include "base/strings.h"

namespace tessary::profile {

namespace {

constexpr std::string_view kEnvPrefix = "TAVIN";
// A profile holds a few dozen short values; a larger file is not one this program wrote.
constexpr std::size_t kMaxFileSize = std::size_t{1} << 20;
// Temporary files of the saves of earlier versions were this prefix and six random characters.
constexpr std::string_view kOldTempPrefix = ".profile-";
// How long a save waits for another run's save to finish.
constexpr std::chrono::seconds kLockWait{10};

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string cliDirName() { return std::string(build::Name) + "-cli"; }

// A copy of a YAML tree whose mapping keys are lower-cased at every level, so that keys compare
// without regard to case and are written in lower case.
YAML::Node normalize(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Map: {
      YAML::Node out(YAML::NodeType::Map);
      for (const auto& kv : node) {
        const std::string key =
            kv.first.IsScalar() ? AsciiLower(kv.first.Scalar()) : kv.first.as<std::string>("");
        out[key] = normalize(kv.second);
      }
      return out;
    }
    case YAML::NodeType::Sequence: {
      YAML::Node out(YAML::NodeType::Sequence);
      for (const auto& item : node) out.push_back(normalize(item));
      return out;
    }
    default:
      return YAML::Clone(node);
  }
}

// Writes a mapping key. YAML reads a key written in the short form ("key: value") only up to
// 1024 characters, and a key of control bytes or invalid UTF-8 is written escaped, up to ten
// characters for each byte; a key that could pass the limit is written in the long form
// ("? key" and ": value" on lines of their own), which has none.
void emitKey(YAML::Emitter& out, const std::string& key) {
  constexpr std::size_t kShortKeyBytes = 100;  // 1024 characters at ten for each byte
  out << YAML::Key;
  if (key.size() > kShortKeyBytes) out << YAML::LongKey;
  out << key << YAML::Value;
}

// Writes a node with the keys of every mapping in ascending order.
void emit(YAML::Emitter& out, const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Map: {
      std::map<std::string, YAML::Node> sorted;
      for (const auto& kv : node) sorted.emplace(kv.first.Scalar(), kv.second);
      out << YAML::BeginMap;
      for (const auto& [k, v] : sorted) {
        emitKey(out, k);
        emit(out, v);
      }
      out << YAML::EndMap;
      return;
    }
    case YAML::NodeType::Sequence:
      out << YAML::BeginSeq;
      for (const auto& item : node) emit(out, item);
      out << YAML::EndSeq;
      return;
    case YAML::NodeType::Scalar:
      // A scalar that was quoted in the file stays a string when read back.
      if (node.Tag() == "!") {
        out << YAML::DoubleQuoted << node.Scalar();
      } else {
        out << node.Scalar();
      }
      return;
    default:
      out << YAML::Null;
  }
}

// Whether a plain scalar with this text would read back as something other than a string (a
// boolean, a null or a number) in some YAML reader; such values are written quoted.
bool looksTyped(const std::string& text) {
  static const char* const kWords[] = {"y", "n", "yes", "no", "on", "off", "true", "false", "null", "~"};
  const std::string l = AsciiLower(text);
  for (const char* w : kWords) {
    if (l == w) return true;
  }
  if (text.empty()) return false;
  size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  const std::string_view rest = std::string_view(l).substr(i);
  if (rest == ".inf" || rest == ".nan" || rest.starts_with("0x") || rest.starts_with("0o") ||
      rest.starts_with("0b")) {
    return true;
  }
  bool digit = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (std::isdigit(static_cast<unsigned char>(c))) {
      digit = true;
    } else if (c != '.' && c != 'e' && c != 'E' && c != '-' && c != '+' && c != '_') {
      return false;
    }
  }
  return digit;
}

// Reads the profile file. Only a regular file of at most kMaxFileSize is read: a link to a device
// or a FIFO must neither exhaust memory nor block the run.
Result<std::string> readFile(const std::string& path, bool& missing) {
  missing = false;
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  const int fd = file.Get();
  if (fd < 0) {
    if (errno == ENOENT) {
      missing = true;
      return std::string();
    }
    return Fail(ErrnoError("open", path, errno));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(ErrnoError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return Fail(Error(Sprintf("%s: not a regular file", path)));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFileSize) {
    return Fail(Error(Sprintf("%s: larger than %d KiB", path, kMaxFileSize / 1024)));
  }
  std::string data;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoError("read", path, errno));
    }
    if (n == 0) break;
    // The file may grow after it was looked at.
    if (data.size() + static_cast<size_t>(n) > kMaxFileSize) {
      return Fail(Error(Sprintf("%s: larger than %d KiB", path, kMaxFileSize / 1024)));
    }
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

// Refuses anchors and aliases before the document is built: an alias expands to a copy of what
// it names, so a small file of nested aliases becomes gigabytes, and an anchor that names itself
// never ends. Nothing this program writes uses either.
class NoAliases : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override { check(mark, anchor); }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t) override { refuse(mark); }
  void OnScalar(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                const std::string&) override {
    check(mark, anchor);
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    check(mark, anchor);
  }
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    check(mark, anchor);
  }
  void OnMapEnd() override {}
  void OnAnchor(const YAML::Mark& mark, const std::string&) override { refuse(mark); }

 private:
  static void check(const YAML::Mark& mark, YAML::anchor_t anchor) {
    if (anchor != YAML::NullAnchor) refuse(mark);
  }
  [[noreturn]] static void refuse(const YAML::Mark& mark) {
    throw YAML::ParserException(mark, "anchors and aliases are not allowed in a profile");
  }
};

// Parses a profile file into its top-level entries, keys lower-cased at every level.
Result<std::map<std::string, YAML::Node>> parseFile(const std::string& path, const std::string& data) {
  std::map<std::string, YAML::Node> loaded;
  try {
    {
      std::istringstream in(data);
      YAML::Parser parser(in);
      NoAliases check;
      parser.HandleNextDocument(check);
    }
    const YAML::Node root = YAML::Load(data);
    if (root.IsDefined() && !root.IsNull()) {
      if (!root.IsMap()) return Fail(Error(Sprintf("%s: the top level is not a mapping", path)));
      for (const auto& kv : root) {
        if (!kv.first.IsScalar())
          return Fail(Error(Sprintf("%s: a top-level key is not a plain value", path)));
        loaded[AsciiLower(kv.first.Scalar())] = normalize(kv.second);
      }
    }
  } catch (const std::exception& e) {
    return Fail(Error(Sprintf("%s: %s", path, e.what())));
  }
  return loaded;
}

// The scalar at entries[profile][key], if there is one.
std::optional<std::string> scalarAt(const std::map<std::string, YAML::Node>& entries,
                                    const std::string& profile, const std::string& key) {
  auto it = entries.find(profile);
  if (it == entries.end() || !it->second.IsMap()) return std::nullopt;
  // Looked up by walking the mapping: indexing a const node with a missing key throws.
  for (const auto& kv : it->second) {
    if (kv.first.IsScalar() && kv.first.Scalar() == key) {
      if (!kv.second.IsScalar()) return std::nullopt;
      return kv.second.Scalar();
    }
  }
  return std::nullopt;
}

// An exclusive lock on the profile directory, held while a save reads the current file and
// replaces it. The directory rather than the file is locked because a save replaces the file:
// a lock on the old file would not exclude a run that opens the new one.
class DirLock {
 public:
  static Result<DirLock> Take(const std::string& dir) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.Valid()) return Fail(ErrnoError("open", dir, errno));
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    while (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      if (err != EWOULDBLOCK && err != EINTR) return Fail(ErrnoError("lock", dir, err));
      if (std::chrono::steady_clock::now() >= deadline) {
        return Fail(
            Error(Sprintf("lock %s: another run kept the profile locked for %ds", dir, kLockWait.count())));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return DirLock(std::move(fd));
  }

 private:
  explicit DirLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;  // closing it releases the lock
};

// Temporary files of saves that were killed before their rename; they hold the profile's keys.
// Called under the directory lock, when no save of another run is in progress.
void removeStaleTemps(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (const dirent* e = ::readdir(d)) {
    std::string_view name(e->d_name);
    if (IsTempFileName(name) ||
        (name.size() == kOldTempPrefix.size() + 6 && name.starts_with(kOldTempPrefix))) {
      (void)::unlinkat(::dirfd(d), e->d_name, 0);
    }
  }
  ::closedir(d);
}

// Creates dir and its missing parents with owner-only permissions.
Result<void> mkdirAll(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(Error(Sprintf("mkdir %s: not a directory", dir)));
  }
  if (errno != ENOENT) return Fail(ErrnoError("stat", dir, errno));
  const auto slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto r = mkdirAll(dir.substr(0, slash)); !r) return r;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Fail(ErrnoError("mkdir", dir, errno));
  return {};
}

// A profile name becomes a file name; a slash would let it point anywhere on disk.
Result<void> checkName(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    return Fail(Errorf("invalid profile name %q: it must not contain \"/\"", name));
  }
  return {};
}

}  // namespace

// ---- Mode

Result<Mode> Mode::Parse(std::string_view value) {
  if (value == kEmpty || value == kOn || value == kOff || value == kStdout) return Mode(std::string(value));
  // "stdout" is for checking what would be sent and is deliberately left out of the hint.
  return Fail(Errorf("unsupported value, use one of [%s] instead", Sprintf("%s, %s", kOn, kOff)));
}

Result<void> Mode::Set(std::string_view value) {
  auto m = Parse(value);
  if (!m) return Fail(m.error());
  *this = std::move(*m);
  return {};
}

// ---- environment and directories

Getenv ProcessEnv() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
}

namespace {

// The XDG base directory rules: an absolute value of the variable, else a directory under HOME.
Result<std::string> xdgDir(const Getenv& getenv, const std::string& var, std::string_view under_home) {
  if (getenv) {
    if (auto v = getenv(var); v && !v->empty() && v->front() == '/') return *v;
    if (auto home = getenv("HOME"); home && !home->empty()) return *home + "/" + std::string(under_home);
  }
  return Fail(Errorf("neither $%s nor $HOME are defined", var));
}

}  // namespace

Result<std::string> UserConfigDir(const Getenv& getenv) {
  return xdgDir(getenv, "XDG_CONFIG_HOME", ".config");
}

Result<std::string> UserCacheDir(const Getenv& getenv) { return xdgDir(getenv, "XDG_CACHE_HOME", ".cache"); }

Result<std::string> HomeDir() {
  auto dir = UserConfigDir(ProcessEnv());
  if (!dir) return Fail(dir.error());
  return *dir + "/" + cliDirName();
}

Result<std::unique_ptr<Profile>> NewProfile(std::string name) {
  const Getenv env = ProcessEnv();
  auto config = UserConfigDir(env);
  if (!config) return Fail(Errorf("failed to create CLI profile: %w", config.error()));

  std::string wd;
  {
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr) {
      return Fail(Errorf("failed to get current working directory: %w", Error(ErrnoText(errno))));
    }
    wd = cwd;
    std::free(cwd);
  }

  // Without a cache directory only the hosting cache is lost, which is not worth failing for.
  auto cache = UserCacheDir(env);
  return std::make_unique<Profile>(std::move(name),
                                   Environment{*config, cache ? *cache : std::string(), wd, env});
}

Result<std::unique_ptr<Profile>> NewDefaultProfile() { return NewProfile(std::string(kDefaultName)); }

// ---- Profile

struct Profile::Store {
  // Top-level entries of the file as this run last read or wrote it, keys lower-cased; the
  // profile's own mapping is one. A save compares the values set in this run with these to tell
  // which keys the run changed.
  std::map<std::string, YAML::Node> loaded;
  // Values set during this run: lower-cased profile name, then lower-cased key.
  std::map<std::string, std::map<std::string, std::string>> set;
};

Profile::Profile(std::string name, Environment env)
    : name_(std::move(name)),
      env_(std::move(env)),
      dir_(env_.config_dir + "/" + cliDirName()),
      store_(std::make_unique<Store>()) {}

Profile::~Profile() = default;

std::string Profile::Name() const {
  std::lock_guard lock(mu_);
  return name_;
}

void Profile::SetName(std::string name) {
  std::lock_guard lock(mu_);
  name_ = std::move(name);
}

std::string Profile::Dir() const { return dir_; }

std::string Profile::Path() const {
  std::lock_guard lock(mu_);
  return dir_ + "/" + name_ + ".yaml";
}

std::string Profile::CacheDir() const {
  // The environment is fixed when the profile is made, so no lock is needed.
  if (env_.cache_dir.empty()) return std::string();
  return env_.cache_dir + "/" + cliDirName();
}

Result<std::string> Profile::HostingAssetCachePath() const {
  std::lock_guard lock(mu_);
  if (env_.cache_dir.empty()) return std::string();
  return env_.cache_dir + "/" + cliDirName() + "/hosting-assets/" + name_ + ".json";
}

std::string Profile::getLocked(std::string_view key) const {
  const std::string k = AsciiLower(key);
  const std::string p = AsciiLower(name_);

  if (auto it = store_->set.find(p); it != store_->set.end()) {
    if (auto kv = it->second.find(k); kv != it->second.end()) return kv->second;
  }
  if (env_.getenv) {
    // An empty variable counts as unset, so that exporting nothing never blanks a stored key.
    const std::string var = std::string(kEnvPrefix) + "_" + upper(name_) + "." + upper(key);
    if (auto v = env_.getenv(var); v && !v->empty()) return *v;
  }
  if (auto it = store_->loaded.find(p); it != store_->loaded.end() && it->second.IsMap()) {
    const YAML::Node value = it->second[k];
    if (value.IsScalar()) return value.Scalar();
  }
  return "";
}

void Profile::setLocked(std::string_view key, std::string value) {
  store_->set[AsciiLower(name_)][AsciiLower(key)] = std::move(value);
}

std::string Profile::GetString(std::string_view key) const {
  std::lock_guard lock(mu_);
  return getLocked(key);
}

void Profile::SetString(std::string_view key, std::string value) {
  std::lock_guard lock(mu_);
  setLocked(key, std::move(value));
}

Result<void> Profile::Load() {
  std::lock_guard lock(mu_);
  return loadLocked();
}

Result<void> Profile::loadLocked() {
  // Before --profile is resolved the name is empty and there is no file to read.
  if (name_.empty()) return {};
  auto wrap = [](Error e) { return Errorf("failed to load CLI profile: %w", e); };
  if (auto r = checkName(name_); !r) return Fail(wrap(r.error()));

  const std::string path = dir_ + "/" + name_ + ".yaml";
  bool missing = false;
  auto data = readFile(path, missing);
  if (!data) return Fail(wrap(data.error()));
  if (missing) return {};

  auto parsed = parseFile(path, *data);
  if (!parsed) return Fail(wrap(parsed.error()));
  std::map<std::string, YAML::Node> loaded = std::move(*parsed);
  // The profile's own entry holds its keys; anything but a mapping there would be overwritten
  // by the next save.
  if (auto it = loaded.find(AsciiLower(name_));
      it != loaded.end() && !it->second.IsMap() && !it->second.IsNull()) {
    return Fail(wrap(Error(Sprintf("%s: %q is not a mapping of keys", path, name_))));
  }
  store_->loaded = std::move(loaded);
  return {};
}

Result<void> Profile::ResolveFlags() {
  std::lock_guard lock(mu_);
  if (name_.empty()) {
    name_ = std::string(kDefaultName);
    if (auto r = loadLocked(); !r) return r;
  }
  if (flags.TelemetryMode.Empty()) flags.TelemetryMode = Mode(getLocked(keys::TelemetryMode));
  setLocked(keys::TelemetryMode, flags.TelemetryMode.String());
  if (!flags.DoskBaseURL.empty()) setLocked(keys::DoskBaseURL, flags.DoskBaseURL);
  if (!flags.VellorBaseURL.empty()) setLocked(keys::VellorBaseURL, flags.VellorBaseURL);
  return saveLocked();
}

Result<void> Profile::Save() {
  std::lock_guard lock(mu_);
  return saveLocked();
}

Result<void> Profile::saveLocked() {
  auto wrap = [](Error e) { return Errorf("failed to save CLI profile: %w", e); };
  if (auto r = checkName(name_); !r) return Fail(wrap(r.error()));
  if (auto r = mkdirAll(dir_); !r) return Fail(wrap(r.error()));
  auto lock = DirLock::Take(dir_);
  if (!lock) return Fail(wrap(lock.error()));
  removeStaleTemps(dir_);

  // Other runs may have saved since this one read the file (a logout while a command refreshes
  // its session): their keys stay, and only what this run changed is written over them.
  const std::string path = dir_ + "/" + name_ + ".yaml";
  std::map<std::string, YAML::Node> current;
  {
    bool missing = false;
    auto data = readFile(path, missing);
    auto parsed =
        data ? parseFile(path, *data) : Result<std::map<std::string, YAML::Node>>(Fail(data.error()));
    // A file that became unreadable is replaced by what this run knows.
    current = parsed ? std::move(*parsed) : store_->loaded;
  }

  std::string text;
  std::map<std::string, YAML::Node> out;
  try {
    for (const auto& [k, v] : current) out[k] = YAML::Clone(v);
    for (const auto& set_of : store_->set) {
      // Named references rather than a structured binding: clang, which builds the fuzz
      // targets, does not let a lambda capture a binding.
      const auto& profile = set_of.first;
      const auto& values = set_of.second;
      auto changed = [&](const std::string& key) {
        auto it = values.find(key);
        return it != values.end() && scalarAt(store_->loaded, profile, key) != it->second;
      };
      // A refreshed access token belongs to the session it refreshed; once another run has
      // ended or replaced that session, writing the token would sign the user in again.
      const std::string access(keys::AccessToken), refresh(keys::RefreshToken);
      const bool stale_refresh =
          changed(access) && !changed(refresh) &&
          scalarAt(current, profile, refresh) != scalarAt(store_->loaded, profile, refresh);
      YAML::Node& entry = out[profile];
      if (!entry.IsMap()) entry = YAML::Node(YAML::NodeType::Map);
      for (const auto& [k, v] : values) {
        if (k == access && stale_refresh) continue;
        // An unchanged key keeps whatever the file holds now.
        if (!changed(k) && scalarAt(current, profile, k).has_value()) continue;
        YAML::Node value(v);
        if (looksTyped(v)) value.SetTag("!");
        entry[k] = value;
      }
    }
    YAML::Emitter emitter;
    emitter << YAML::BeginMap;
    for (const auto& [k, v] : out) {
      emitKey(emitter, k);
      emit(emitter, v);
    }
    emitter << YAML::EndMap;
    if (!emitter.good()) return Fail(wrap(Error(emitter.GetLastError())));
    text = std::string(emitter.c_str()) + "\n";
    // The file this run read must stay readable: what would not load again is not written.
    if (auto again = parseFile(path, text); !again) {
      return Fail(wrap(Errorf("the profile would not read back: %w", again.error())));
    }
  } catch (const std::exception& e) {
    return Fail(wrap(Error(e.what())));
  }

  // Owner-only whatever it was before, and synced before the rename: the file holds the only copy
  // of the keys and tokens.
  if (auto r = WriteFileAtomic(
          path, text, {.mode = 0600, .permissions = Permissions::kExactly, .durability = Durability::kSync});
      !r)
    return Fail(wrap(r.error()));
  // What was written is what later saves compare this run's values with.
  store_->loaded = std::move(out);
  return {};
}

Credentials Profile::Credentials() const {
  std::lock_guard lock(mu_);
  return {getLocked(keys::PublicAPIKey), getLocked(keys::PrivateAPIKey), getLocked(keys::Username),
          getLocked(keys::Password)};
}

void Profile::SetCredentials(const tessary::profile::Credentials& c) {
  std::lock_guard lock(mu_);
  setLocked(keys::PublicAPIKey, c.PublicAPIKey);
  setLocked(keys::PrivateAPIKey, c.PrivateAPIKey);
  setLocked(keys::Username, c.Username);
  setLocked(keys::Password, c.Password);
}

void Profile::ClearCredentials() { SetCredentials({}); }

Session Profile::Session() const {
  std::lock_guard lock(mu_);
  return {getLocked(keys::AccessToken), getLocked(keys::RefreshToken)};
}

void Profile::SetSession(const tessary::profile::Session& s) {
  std::lock_guard lock(mu_);
  setLocked(keys::AccessToken, s.AccessToken);
  setLocked(keys::RefreshToken, s.RefreshToken);
}

void Profile::ClearSession() { SetSession({}); }

std::string Profile::DoskBaseURL() const {
  std::string url = GetString(keys::DoskBaseURL);
  return url.empty() ? std::string(build::DefaultDoskURL) : url;
}

void Profile::SetDoskBaseURL(std::string url) { SetString(keys::DoskBaseURL, std::move(url)); }

std::string Profile::VellorBaseURL() const {
  std::string url = GetString(keys::VellorBaseURL);
  return url.empty() ? std::string(build::DefaultVellorURL) : url;
}

void Profile::SetVellorBaseURL(std::string url) { SetString(keys::VellorBaseURL, std::move(url)); }

Mode Profile::TelemetryMode() const { return Mode(GetString(keys::TelemetryMode)); }

namespace {
Time parseStored(const std::string& text) { return ParseTime(text).value_or(Time{}); }
}  // namespace

Time Profile::LastVersionCheck() const { return parseStored(GetString(keys::LastVersionCheck)); }

void Profile::SetLastVersionCheck(Time t) {
  std::lock_guard lock(mu_);
  setLocked(keys::LastVersionCheck, FormatTime(t));
  (void)saveLocked();  // a missed save only repeats the check next time
}

std::optional<std::chrono::year_month_day> Profile::LastVersionCheckDate() const {
  return ParseTimeDate(GetString(keys::LastVersionCheck));
}

std::optional<std::chrono::year_month_day> Profile::LastCLIInfoCheckDate() const {
  return ParseTimeDate(GetString(keys::LastCLIInfoCheck));
}

Time Profile::LastCLIInfoCheck() const { return parseStored(GetString(keys::LastCLIInfoCheck)); }

void Profile::SetLastCLIInfoCheck(Time t) {
  std::lock_guard lock(mu_);
  setLocked(keys::LastCLIInfoCheck, FormatTime(t));
  (void)saveLocked();
}

}  // namespace tessary::profile
