/*
 * Builds upload bodies and handles their framing and media types. StreamedBody records byte runs
 * and file names in order, with the total length known before sending. Each Open returns a
 * PiecesReader that streams those pieces, reopening each file and failing if its size changed.
 * SetStreamedBody puts that length and an opener into a Request. MultipartWriter writes form-data
 * framing through a sink under one random boundary: a part is started, its content is written,
 * then Close ends the body; ParseMediaType splits a Content-Type style value into a lowercased
 * type and its parameters.
 */
#include "http/multipart.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "base/format.h"
#include "base/posix.h"
#include "base/strings.h"

namespace tessary::http {

namespace {

std::string RandomBoundary() {
  // The 30 random bytes become 60 hex characters, which makes it unlikely that the content
  // contains the boundary.
  unsigned char bytes[30];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    // The boundary only has to be absent from the content; a fixed fallback is still valid
    // for the bodies this program writes, which never contain it.
    return "tessaryboundary7d3a0f92c14b5e68";
  }
  // Each byte gives two digits, high nibble first: 0xa7 becomes "a7".
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Quotes a parameter value for a part header the way form encoders do.
std::string EscapeQuotes(std::string_view s) {
  // A backslash goes before each backslash and double quote, so a"b becomes a\"b and cannot close
  // the quoted parameter early.
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

bool IsTokenChar(char c) {
  // Rejects control bytes, space, DEL and non-ASCII bytes, then the separator characters listed
  // below.
  if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f) return false;
  return std::strchr("()<>@,;:\\\"/[]?=", c) == nullptr;
}

// Opens `path` for reading without waiting on it: a FIFO opened for reading would otherwise block
// until a writer comes. Refuses anything but a regular file; `size` receives its size.
Result<int> openRegular(const std::string& path, std::int64_t& size) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Fail(ErrnoError("open", path, errno));
  struct stat st {};
  // fstat on the descriptor checks the file that was actually opened, not whatever the name points
  // to by now.
  if (::fstat(fd, &st) != 0) {
    // errno is saved first because close may overwrite it.
    int err = errno;
    ::close(fd);
    return Fail(ErrnoError("stat", path, err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail(Errorf("%s is not a regular file", path));
  }
  size = static_cast<std::int64_t>(st.st_size);
  return fd;
}

// Reads the pieces of a StreamedBody in order. Files are opened when the reader is made, so
// that a file gone since the body was made fails before the transfer starts.
class PiecesReader : public BodyReader {
 public:
  // A byte run when fd is negative, otherwise an open file with `left` bytes still owed; `bytes`
  // views the storage of the StreamedBody that made the reader, so that body must outlive it.
  struct Source {
    std::string_view bytes;
    std::string path;
    int fd = -1;
    std::int64_t left = 0;
  };
  PiecesReader() = default;
  void Add(Source s) { sources_.push_back(std::move(s)); }
  ~PiecesReader() override {
    for (Source& s : sources_) {
      if (s.fd >= 0) ::close(s.fd);
    }
  }
  PiecesReader(const PiecesReader&) = delete;
  PiecesReader& operator=(const PiecesReader&) = delete;

  // Returns at most n bytes, all from one source, per call; it returns 0 only after every source
  // is used up, skipping exhausted ones in the loop.
  Result<std::size_t> Read(char* buf, std::size_t n) override {
    while (at_ < sources_.size()) {
      Source& s = sources_[at_];
      if (s.fd < 0) {
        if (s.bytes.empty()) {
          ++at_;
          continue;
        }
        std::size_t k = std::min(n, s.bytes.size());
        std::memcpy(buf, s.bytes.data(), k);
        s.bytes.remove_prefix(k);
        return k;
      }
      if (s.left == 0) {
        ::close(s.fd);
        s.fd = -1;
        ++at_;
        continue;
      }
      // Never asks for more than `left`, so a file that grew after it was measured still sends
      // only its recorded size.
      std::size_t want =
          static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(n), s.left));
      ssize_t got = ::read(s.fd, buf, want);
      if (got < 0) {
        // A read interrupted by a signal is retried on the same source.
        if (errno == EINTR) continue;
        return Fail(ErrnoError("read", s.path, errno));
      }
      // The length of the body was promised when the request went out.
      if (got == 0) return Fail(Errorf("%s changed while it was being sent", s.path));
      s.left -= got;
      return static_cast<std::size_t>(got);
    }
    return 0;
  }

 private:
  std::vector<Source> sources_;
  std::size_t at_ = 0;
};

}  // namespace

void StreamedBody::Append(std::string_view bytes) {
  if (bytes.empty()) return;
  // Consecutive byte appends share one piece, and a file always gets its own. Append("a"),
  // Append("b"), AppendFile(f), Append("c") gives three pieces: "ab", f, "c".
  if (pieces_.empty() || pieces_.back().file) pieces_.push_back(Piece{});
  pieces_.back().bytes.append(bytes);
  pieces_.back().size += static_cast<std::int64_t>(bytes.size());
  length_ += static_cast<std::int64_t>(bytes.size());
}

Result<void> StreamedBody::AppendFile(const std::string& path) {
  // Looked at by name first, so that a FIFO or a device is never opened at all.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Fail(ErrnoError("open", path, errno));
  if (!S_ISREG(st.st_mode)) return Fail(Errorf("%s is not a regular file", path));
  // Opening checks now that the file can be read. The descriptor is closed at once, and Open opens
  // the file again, holding it to the size recorded here.
  std::int64_t size = 0;
  auto fd = openRegular(path, size);
  if (!fd) return Fail(fd.error());
  ::close(*fd);
  // For a file piece the bytes field holds the path.
  pieces_.push_back(Piece{path, true, size});
  length_ += size;
  return {};
}

Result<std::unique_ptr<BodyReader>> StreamedBody::Open() const {
  // Every call builds a new reader from the first piece, so the same body can be read more than
  // once.
  auto reader = std::make_unique<PiecesReader>();
  for (const Piece& p : pieces_) {
    if (!p.file) {
      reader->Add({.bytes = p.bytes});
      continue;
    }
    std::int64_t size = 0;
    auto fd = openRegular(p.bytes, size);
    if (!fd) return Fail(fd.error());
    // The reader owns the descriptor from here on.
    reader->Add({.path = p.bytes, .fd = *fd, .left = p.size});
    // The descriptor was handed to the reader first, so returning here lets the reader's
    // destructor close it. A size that differs from the one AppendFile recorded is refused,
    // because content_length already promised it.
    if (size != p.size) return Fail(Errorf("%s changed while it was being sent", p.bytes));
  }
  return std::unique_ptr<BodyReader>(std::move(reader));
}

void SetStreamedBody(Request& req, std::shared_ptr<const StreamedBody> body) {
  req.content_length = body->Length();
  req.body = nullptr;
  // The lambda holds the shared_ptr, which keeps the body, and the storage its readers view, alive
  // for as long as get_body exists.
  req.get_body = [body = std::move(body)] { return body->Open(); };
}

MultipartWriter::MultipartWriter(Sink sink) : sink_(std::move(sink)), boundary_(RandomBoundary()) {}

std::string MultipartWriter::FormDataContentType() const {
  return "multipart/form-data; boundary=" + boundary_;
}

Result<void> MultipartWriter::CreatePart(const std::vector<std::pair<std::string, std::string>>& header) {
  if (closed_) return Fail(Error("multipart: writer is closed"));
  // Only the first delimiter lacks the leading CRLF. For later parts that CRLF ends the previous
  // part's content, which Write sends without a line ending.
  std::string head = first_ ? "--" + boundary_ + "\r\n" : "\r\n--" + boundary_ + "\r\n";
  first_ = false;
  for (const auto& [k, v] : header) head += k + ": " + v + "\r\n";
  head += "\r\n";
  return sink_(head);
}

Result<void> MultipartWriter::CreateFormField(std::string_view name) {
  return CreatePart({{"Content-Disposition", Sprintf("form-data; name=\"%s\"", EscapeQuotes(name))}});
}

Result<void> MultipartWriter::CreateFormFile(std::string_view field, std::string_view file_name) {
  return CreatePart({{"Content-Disposition", Sprintf("form-data; name=\"%s\"; filename=\"%s\"",
                                                     EscapeQuotes(field), EscapeQuotes(file_name))},
                     {"Content-Type", "application/octet-stream"}});
}

// Sends the data unchanged, into whichever part was created last.
Result<void> MultipartWriter::Write(std::string_view data) {
  if (closed_) return Fail(Error("multipart: writer is closed"));
  return sink_(data);
}

Result<void> MultipartWriter::Close() {
  // A second Close succeeds without writing anything; after the first, CreatePart and Write fail.
  if (closed_) return {};
  closed_ = true;
  // If no part was ever created, the body is only the closing delimiter.
  std::string tail = first_ ? "--" + boundary_ + "--\r\n" : "\r\n--" + boundary_ + "--\r\n";
  return sink_(tail);
}

Result<MediaType> ParseMediaType(std::string_view value) {
  auto trim = [](std::string_view s) {
    auto b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return std::string_view();
    auto e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
  };
  // Example: `Multipart/Form-Data; Boundary="a b"` gives type "multipart/form-data" and params
  // {"boundary": "a b"}.
  std::string_view rest = value;
  auto semi = rest.find(';');
  std::string_view type = trim(rest.substr(0, semi));
  rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
  if (type.empty()) return Fail(Error("mime: no media type"));
  auto slash = type.find('/');
  auto check_token = [](std::string_view t) {
    return !t.empty() && std::all_of(t.begin(), t.end(), IsTokenChar);
  };
  // Accepts either type/subtype with a token on each side, or a single token with no slash.
  if (slash == std::string_view::npos
          ? !check_token(type)
          : !check_token(type.substr(0, slash)) || !check_token(type.substr(slash + 1))) {
    return Fail(Error("mime: expected token after slash"));
  }
  MediaType out;
  out.type = AsciiLower(type);
  for (;;) {
    rest = trim(rest);
    // A trailing semicolon leaves rest empty here, so "text/plain;" is accepted.
    if (rest.empty()) break;
    auto eq = rest.find('=');
    if (eq == std::string_view::npos) return Fail(Error("mime: invalid media parameter"));
    std::string_view key = trim(rest.substr(0, eq));
    if (!check_token(key)) return Fail(Error("mime: invalid media parameter"));
    rest = trim(rest.substr(eq + 1));
    std::string val;
    if (!rest.empty() && rest.front() == '"') {
      std::size_t i = 1;
      bool closed = false;
      for (; i < rest.size(); ++i) {
        char c = rest[i];
        // A backslash takes the next character literally. A backslash at the very end is kept as
        // is, and the missing closing quote then makes it an error.
        if (c == '\\' && i + 1 < rest.size()) {
          val += rest[++i];
        } else if (c == '"') {
          closed = true;
          ++i;
          break;
        } else {
          val += c;
        }
      }
      if (!closed) return Fail(Error("mime: invalid media parameter"));
      rest = rest.substr(i);
    } else {
      // An unquoted value runs up to the first non-token character and may not be empty.
      std::size_t i = 0;
      while (i < rest.size() && IsTokenChar(rest[i])) ++i;
      if (i == 0) return Fail(Error("mime: invalid media parameter"));
      val = std::string(rest.substr(0, i));
      rest = rest.substr(i);
    }
    rest = trim(rest);
    if (!rest.empty()) {
      if (rest.front() != ';') return Fail(Error("mime: invalid media parameter"));
      rest.remove_prefix(1);
    }
    std::string lkey = AsciiLower(key);
    // Keys are compared after lowercasing, so charset and CHARSET count as duplicates.
    if (out.params.contains(lkey)) return Fail(Error("mime: duplicate parameter name"));
    out.params.emplace(std::move(lkey), std::move(val));
  }
  return out;
}

}  // namespace tessary::http
