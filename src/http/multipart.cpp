#include "http/multipart.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>

#include "base/format.h"
#include "base/strings.h"

namespace tessary::http {

namespace {

std::string RandomBoundary() {
  unsigned char bytes[30];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    // The boundary only has to be absent from the content; a fixed fallback is still valid
    // for the bodies this program writes, which never contain it.
    return "tessaryboundary7d3a0f92c14b5e68";
  }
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
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

bool IsTokenChar(char c) {
  if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f) return false;
  return std::strchr("()<>@,;:\\\"/[]?=", c) == nullptr;
}

struct PipeState {
  std::mutex mu;
  std::condition_variable cv;
  std::string_view pending;  // bytes offered by the writer, not yet taken
  bool writer_closed = false;
  std::optional<Error> writer_error;
  bool reader_closed = false;
};

class PipeReaderEnd : public BodyReader {
 public:
  explicit PipeReaderEnd(std::shared_ptr<PipeState> s) : s_(std::move(s)) {}
  ~PipeReaderEnd() override {
    std::lock_guard lock(s_->mu);
    s_->reader_closed = true;
    s_->cv.notify_all();
  }
  Result<std::size_t> Read(char* buf, std::size_t n) override {
    std::unique_lock lock(s_->mu);
    s_->cv.wait(lock, [&] { return !s_->pending.empty() || s_->writer_closed; });
    if (s_->pending.empty()) {
      if (s_->writer_error) return Fail(*s_->writer_error);
      return 0;
    }
    std::size_t k = std::min(n, s_->pending.size());
    std::memcpy(buf, s_->pending.data(), k);
    s_->pending.remove_prefix(k);
    if (s_->pending.empty()) s_->cv.notify_all();
    return k;
  }

 private:
  std::shared_ptr<PipeState> s_;
};

class PipeWriterEnd : public Pipe {
 public:
  explicit PipeWriterEnd(std::shared_ptr<PipeState> s) : s_(std::move(s)) {}
  ~PipeWriterEnd() override { Close(); }
  Result<void> Write(std::string_view data) override {
    std::unique_lock lock(s_->mu);
    if (s_->writer_closed) return Fail(Error("write on closed pipe"));
    if (s_->reader_closed) return Fail(Error("read end of pipe closed"));
    if (data.empty()) return {};
    s_->pending = data;
    s_->cv.notify_all();
    s_->cv.wait(lock, [&] { return s_->pending.empty() || s_->reader_closed; });
    if (!s_->pending.empty()) {
      s_->pending = {};
      return Fail(Error("read end of pipe closed"));
    }
    return {};
  }
  void Close() override {
    std::lock_guard lock(s_->mu);
    s_->writer_closed = true;
    s_->cv.notify_all();
  }
  void CloseWithError(Error err) override {
    std::lock_guard lock(s_->mu);
    if (s_->writer_closed) return;
    s_->writer_closed = true;
    s_->writer_error = std::move(err);
    s_->cv.notify_all();
  }
  void CloseRead() override {
    std::lock_guard lock(s_->mu);
    s_->reader_closed = true;
    s_->cv.notify_all();
  }

 private:
  std::shared_ptr<PipeState> s_;
};

}  // namespace

MultipartWriter::MultipartWriter(Sink sink) : sink_(std::move(sink)), boundary_(RandomBoundary()) {}

std::string MultipartWriter::FormDataContentType() const { return "multipart/form-data; boundary=" + boundary_; }

Result<void> MultipartWriter::CreatePart(const std::vector<std::pair<std::string, std::string>>& header) {
  if (closed_) return Fail(Error("multipart: writer is closed"));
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
  return CreatePart({{"Content-Disposition",
                      Sprintf("form-data; name=\"%s\"; filename=\"%s\"", EscapeQuotes(field), EscapeQuotes(file_name))},
                     {"Content-Type", "application/octet-stream"}});
}

Result<void> MultipartWriter::Write(std::string_view data) {
  if (closed_) return Fail(Error("multipart: writer is closed"));
  return sink_(data);
}

Result<void> MultipartWriter::Close() {
  if (closed_) return {};
  closed_ = true;
  std::string tail = first_ ? "--" + boundary_ + "--\r\n" : "\r\n--" + boundary_ + "--\r\n";
  return sink_(tail);
}

Pipe::Ends Pipe::Make() {
  auto state = std::make_shared<PipeState>();
  return {std::make_shared<PipeReaderEnd>(state), std::make_shared<PipeWriterEnd>(state)};
}

Result<MediaType> ParseMediaType(std::string_view value) {
  auto trim = [](std::string_view s) {
    auto b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return std::string_view();
    auto e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
  };
  std::string_view rest = value;
  auto semi = rest.find(';');
  std::string_view type = trim(rest.substr(0, semi));
  rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
  if (type.empty()) return Fail(Error("mime: no media type"));
  auto slash = type.find('/');
  auto check_token = [](std::string_view t) { return !t.empty() && std::all_of(t.begin(), t.end(), IsTokenChar); };
  if (slash == std::string_view::npos ? !check_token(type)
                                      : !check_token(type.substr(0, slash)) || !check_token(type.substr(slash + 1))) {
    return Fail(Error("mime: expected token after slash"));
  }
  MediaType out;
  out.type = AsciiLower(type);
  for (;;) {
    rest = trim(rest);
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
    if (out.params.contains(lkey)) return Fail(Error("mime: duplicate parameter name"));
    out.params.emplace(std::move(lkey), std::move(val));
  }
  return out;
}

}  // namespace tessary::http
