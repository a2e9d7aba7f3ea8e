#include "local/hash_cache.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <vector>

#include "appconfig/filesystem.h"
#include "base/format.h"
#include "base/posix.h"
#include "base/utf8.h"
#include "local/app.h"

namespace tessary::local {

namespace {

using dosk::HostingAssetData;

constexpr std::uint32_t kWriteMode = 0666;
constexpr std::size_t kHashBufferSize = 256 * 1024;
constexpr int kMaxDepth = 256;

// A syntax error somewhere in the file; the caller words it.
struct syntaxError {};

// Reads the cache file without building a tree of it. The section of the app being listed is
// decoded into a hash table; every other section is only delimited and kept as the text it was, so
// that a listing costs what its own app's entries cost, however many apps share the cache.
class scanner {
 public:
  explicit scanner(std::string_view s) : s_(s) {}

  bool AtEnd() {
    ws();
    return i_ == s_.size();
  }
  bool Peek(char c) {
    ws();
    return i_ < s_.size() && s_[i_] == c;
  }
  bool Eat(char c) {
    if (!Peek(c)) return false;
    ++i_;
    return true;
  }
  bool Literal(std::string_view word) {
    ws();
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }
  std::size_t Pos() {
    ws();
    return i_;
  }
  std::string_view Slice(std::size_t from) const { return s_.substr(from, i_ - from); }

  // A string, its escapes decoded.
  bool String(std::string& out) {
    if (!Eat('"')) return false;
    out.clear();
    for (;;) {
      std::size_t start = i_;
      while (i_ < s_.size() && s_[i_] != '"' && s_[i_] != '\\' && static_cast<unsigned char>(s_[i_]) >= 0x20)
        ++i_;
      out.append(s_.data() + start, i_ - start);
      if (i_ >= s_.size() || static_cast<unsigned char>(s_[i_]) < 0x20) return false;
      if (s_[i_++] == '"') return true;
      if (i_ >= s_.size()) return false;
      char e = s_[i_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          char32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            char32_t low = 0;
            if (s_.substr(i_, 2) != "\\u") return false;
            i_ += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
          }
          utf8::Append(out, cp);
          break;
        }
        default:
          return false;
      }
    }
  }

  // A whole non-negative or negative integer that fits 64 bits, followed by the end of the value;
  // false (and nothing consumed) for any other number.
  bool Integer(std::int64_t& out) {
    ws();
    std::size_t end = i_;
    if (end < s_.size() && s_[end] == '-') ++end;
    while (end < s_.size() && s_[end] >= '0' && s_[end] <= '9') ++end;
    if (end < s_.size() && (s_[end] == '.' || s_[end] == 'e' || s_[end] == 'E')) return false;
    auto [ptr, ec] = std::from_chars(s_.data() + i_, s_.data() + end, out);
    if (ec != std::errc() || ptr != s_.data() + end) return false;
    // JSON allows no leading zeros.
    std::string_view digits = s_.substr(i_, end - i_);
    if (digits.starts_with('-')) digits.remove_prefix(1);
    if (digits.size() > 1 && digits.front() == '0') return false;
    i_ = end;
    return true;
  }

  // Passes over one object or array by its brackets and strings alone: a section of another app
  // is delimited and kept as it is, not decoded.
  bool SkipContainer() {
    ws();
    std::string closers;
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == '"') {
        if (!delimitString()) return false;
        continue;
      }
      ++i_;
      if (c == '{' || c == '[') {
        closers += c == '{' ? '}' : ']';
      } else if (c == '}' || c == ']') {
        if (closers.empty() || closers.back() != c) return false;
        closers.pop_back();
        if (closers.empty()) return true;
      } else if (closers.empty()) {
        return false;
      }
    }
    return false;
  }

  // Passes over one value, checking its syntax.
  bool Skip(int depth = 0) {
    if (depth > kMaxDepth) return false;
    ws();
    if (i_ >= s_.size()) return false;
    char c = s_[i_];
    if (c == '"') return skipString();
    if (c == '{' || c == '[') {
      char close = c == '{' ? '}' : ']';
      ++i_;
      if (Eat(close)) return true;
      for (;;) {
        if (c == '{') {
          ws();
          if (!skipString() || !Eat(':')) return false;
        }
        if (!Skip(depth + 1)) return false;
        if (Eat(close)) return true;
        if (!Eat(',')) return false;
      }
    }
    if (Literal("true") || Literal("false") || Literal("null")) return true;
    return skipNumber();
  }

 private:
  void ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  bool hex4(char32_t& cp) {
    if (i_ + 4 > s_.size()) return false;
    unsigned v = 0;
    auto [ptr, ec] = std::from_chars(s_.data() + i_, s_.data() + i_ + 4, v, 16);
    if (ec != std::errc() || ptr != s_.data() + i_ + 4) return false;
    i_ += 4;
    cp = v;
    return true;
  }
  bool skipString() {
    if (i_ >= s_.size() || s_[i_] != '"') return false;
    ++i_;
    for (;;) {
      while (i_ < s_.size()) {
        unsigned char c = static_cast<unsigned char>(s_[i_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++i_;
      }
      if (i_ >= s_.size() || static_cast<unsigned char>(s_[i_]) < 0x20) return false;
      if (s_[i_++] == '"') return true;
      if (i_ >= s_.size()) return false;
      char e = s_[i_++];
      if (e == 'u') {
        char32_t cp;
        if (!hex4(cp)) return false;
      } else if (std::strchr("\"\\/bfnrt", e) == nullptr || e == '\0') {
        return false;
      }
    }
  }
  // Passes over a string to its closing quote, found with memchr: only an escaped quote is told
  // apart, nothing inside is checked.
  bool delimitString() {
    ++i_;
    for (;;) {
      const void* hit = std::memchr(s_.data() + i_, '"', s_.size() - i_);
      if (hit == nullptr) return false;
      std::size_t q = static_cast<const char*>(hit) - s_.data();
      std::size_t backslashes = 0;
      while (q - backslashes > i_ && s_[q - backslashes - 1] == '\\') ++backslashes;
      i_ = q + 1;
      if (backslashes % 2 == 0) return true;
    }
  }
  bool skipNumber() {
    std::size_t start = i_;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    auto digits = [&] {
      std::size_t from = i_;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
      return i_ - from;
    };
    std::size_t intStart = i_;
    std::size_t n = digits();
    if (n == 0 || (n > 1 && s_[intStart] == '0')) return false;
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (digits() == 0) return false;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (digits() == 0) return false;
    }
    return i_ > start;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// One entry of the app's section in the form this cache writes: "path" and "hash" strings, "size"
// and "last_modified" integers, nothing else. Anything else is left to the general decoder.
bool fastEntry(scanner& sc, HostingAssetData& d) {
  if (!sc.Eat('{')) return false;
  if (sc.Eat('}')) return true;
  std::string key;
  for (;;) {
    if (!sc.String(key) || !sc.Eat(':')) return false;
    bool ok = false;
    if (key == "path") {
      ok = sc.String(d.FilePath);
    } else if (key == "hash") {
      ok = sc.String(d.FileHash);
    } else if (key == "size") {
      ok = sc.Integer(d.FileSize);
    } else if (key == "last_modified") {
      ok = sc.Integer(d.LastModified);
    }
    if (!ok) return false;
    if (sc.Eat('}')) return true;
    if (!sc.Eat(',')) return false;
  }
}

// Appends `s` as a JSON string. Invalid UTF-8 in a file name is replaced rather than failing the
// whole write: such a name then simply never matches its cache entry.
void appendString(std::string& out, std::string_view s) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t start = i;
    while (i < s.size()) {
      auto c = static_cast<unsigned char>(s[i]);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++i;
    }
    out.append(s.data() + start, i - start);
    if (i >= s.size()) break;
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      i += utf8::AppendOrReplace(out, s, i);
      continue;
    }
    ++i;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += Sprintf("\\u%04x", static_cast<unsigned>(c));
    }
  }
  out += '"';
}

void appendInt(std::string& out, std::int64_t v) {
  char buf[24];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, ptr);
}

// An entry as the admin client encodes a HostingAssetData: "path", then "hash", "size" and
// "last_modified", each left out when empty.
void appendEntry(std::string& out, const HostingAssetData& d) {
  out += "{\"path\":";
  appendString(out, d.FilePath);
  if (!d.FileHash.empty()) {
    out += ",\"hash\":";
    appendString(out, d.FileHash);
  }
  if (d.FileSize != 0) {
    out += ",\"size\":";
    appendInt(out, d.FileSize);
  }
  if (d.LastModified != 0) {
    out += ",\"last_modified\":";
    appendInt(out, d.LastModified);
  }
  out += '}';
}

}  // namespace

struct HashCache::State {
  std::string path;
  std::string appID;
  // The app's entries by asset path.
  std::unordered_map<std::string, HostingAssetData> entries;
  // The file as it was read, and the sections of the other apps in it by app id.
  std::string text;
  std::map<std::string, std::string_view> others;
  bool dirty = false;
};

HashCache::HashCache(std::unique_ptr<State> s) : s_(std::move(s)) {}
HashCache::HashCache(HashCache&&) noexcept = default;
HashCache& HashCache::operator=(HashCache&&) noexcept = default;
HashCache::~HashCache() = default;

Result<HashCache> HashCache::Load(const std::string& path, const std::string& appID) {
  auto cache = std::make_unique<State>();
  cache->path = path;
  cache->appID = appID;
  appconfig::OSFileSystem fs;
  auto data = fs.ReadFile(path);
  if (!data) {
    if (appconfig::IsNotFound(data.error())) return HashCache(std::move(cache));
    return Fail(data.error());
  }
  std::string where = Sprintf("failed to read hosting asset cache at %s", path);
  auto invalid = [&] { return Fail(Errorf("%s: invalid JSON", where)); };

  cache->text = std::move(*data);
  scanner sc(cache->text);
  if (sc.Literal("null")) {
    if (!sc.AtEnd()) return invalid();
    return HashCache(std::move(cache));
  }
  if (!sc.Peek('{')) {
    if (!sc.Skip() || !sc.AtEnd()) return invalid();
    return Fail(Errorf("%s: expected an object", where));
  }
  sc.Eat('{');
  std::string id, key;
  bool first = true;
  while (!sc.Eat('}')) {
    if (!first && !sc.Eat(',')) return invalid();
    first = false;
    if (!sc.String(id) || !sc.Eat(':')) return invalid();
    std::size_t start = sc.Pos();
    if (sc.Literal("null")) {
      if (id == appID) cache->entries.clear();
      cache->others.erase(id);
      continue;
    }
    if (!sc.Peek('{')) {
      if (!sc.Skip()) return invalid();
      return Fail(Errorf("%s: the section of %s is not an object", where, id));
    }
    if (id != appID) {
      if (!sc.SkipContainer()) return invalid();
      cache->others.insert_or_assign(id, sc.Slice(start));
      continue;
    }
    cache->entries.clear();
    // About a hundred bytes per entry in the form written here: one allocation for the table.
    cache->entries.reserve(cache->text.size() / 100);
    sc.Eat('{');
    bool firstEntry = true;
    while (!sc.Eat('}')) {
      if (!firstEntry && !sc.Eat(',')) return invalid();
      firstEntry = false;
      if (!sc.String(key) || !sc.Eat(':')) return invalid();
      std::size_t entryStart = sc.Pos();
      HostingAssetData d;
      scanner attempt = sc;
      if (fastEntry(attempt, d)) {
        sc = attempt;
      } else {
        // Not in the form written here (written by hand, say): decoded by the general rules,
        // which also word what is wrong with it.
        if (!sc.Skip()) return invalid();
        auto j = nlohmann::json::parse(sc.Slice(entryStart), nullptr, false);
        if (j.is_discarded()) return invalid();
        auto decoded = dosk::HostingAssetDataFromJSON(j);
        if (!decoded) return Fail(Errorf("%s: %w", where, decoded.error()));
        d = std::move(*decoded);
      }
      cache->entries.insert_or_assign(key, std::move(d));
    }
  }
  if (!sc.AtEnd()) return invalid();
  return HashCache(std::move(cache));
}

const HostingAssetData* HashCache::Find(const std::string& key) const {
  auto it = s_->entries.find(key);
  return it == s_->entries.end() ? nullptr : &it->second;
}

void HashCache::Put(HostingAssetData data) {
  std::string key = data.FilePath;
  s_->entries.insert_or_assign(std::move(key), std::move(data));
  s_->dirty = true;
}

bool HashCache::Dirty() const { return s_->dirty; }

std::size_t HashCache::Size() const { return s_->entries.size(); }

Result<void> HashCache::Save() const {
  // Sections by app id and entries by path, in byte order, so that the file does not change
  // when its content does not.
  std::vector<const std::pair<const std::string, HostingAssetData>*> sorted;
  sorted.reserve(s_->entries.size());
  for (const auto& e : s_->entries) sorted.push_back(&e);
  std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });

  std::string out;
  std::size_t guess = 2;
  for (const auto& [id, text] : s_->others) guess += id.size() + text.size() + 4;
  out.reserve(guess + sorted.size() * 96);
  out += '{';
  bool first = true;
  auto section = [&](const std::string& id) {
    if (!first) out += ',';
    first = false;
    appendString(out, id);
    out += ':';
  };
  auto own = [&] {
    section(s_->appID);
    out += '{';
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      if (i > 0) out += ',';
      appendString(out, sorted[i]->first);
      out += ':';
      appendEntry(out, sorted[i]->second);
    }
    out += '}';
  };
  bool ownWritten = false;
  for (const auto& [id, text] : s_->others) {
    if (!ownWritten && s_->appID < id) {
      own();
      ownWritten = true;
    }
    section(id);
    out += text;
  }
  if (!ownWritten) own();
  out += '}';
  return WriteFile(s_->path, kWriteMode, out);
}

Result<std::string> MD5File(const Context& ctx, const std::string& path) {
  // O_NONBLOCK and O_NOFOLLOW: a FIFO or link swapped in for the file since the walk saw it
  // neither blocks the open nor leads elsewhere.
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY));
  const int fd = file.Get();
  if (fd < 0) return Fail(ErrnoError("open", path, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(ErrnoError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) {
    return Fail(Errorf("%s is %s, not a regular file", path, appconfig::DescribeFileType(st.st_mode)));
  }
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!md || EVP_DigestInit_ex(md.get(), EVP_md5(), nullptr) != 1) {
    return Fail(Errorf("failed to hash %s: digest unavailable", path));
  }
  // The size the file had when opened bounds the read; the context is looked at between pieces,
  // so that Ctrl-C ends the hashing of a large file.
  auto left = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
  std::string buf(
      static_cast<std::size_t>(std::min<std::uint64_t>(kHashBufferSize, std::max<std::uint64_t>(left, 1))),
      '\0');
  while (left > 0) {
    if (auto canceled = ctx.Err()) return Fail(*canceled);
    ssize_t n = ::read(fd, buf.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), left)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoError("read", path, errno));
    }
    if (n == 0) break;
    EVP_DigestUpdate(md.get(), buf.data(), static_cast<std::size_t>(n));
    left -= static_cast<std::uint64_t>(n);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(md.get(), digest, &len) != 1) return Fail(Errorf("failed to hash %s", path));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * len);
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xf];
  }
  return out;
}

}  // namespace tessary::local
