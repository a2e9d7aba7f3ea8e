#include "appconfig/json_writer.h"

#include <charconv>
#include <cmath>

namespace tessary::appconfig {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not valid.
std::size_t utf8Len(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  std::size_t n = s.size() - i;
  auto cont = [&](std::size_t k) { return (b(k) & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return n >= 2 && cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (n < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
    if (c == 0xE0 && b(i + 1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(i + 1) >= 0xA0) return 0;  // surrogate halves
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (n < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    if (c == 0xF0 && b(i + 1) < 0x90) return 0;
    if (c == 0xF4 && b(i + 1) >= 0x90) return 0;
    return 4;
  }
  return 0;
}

void appendU(std::string& out, unsigned code) {
  out += "\\u";
  out += kHex[(code >> 12) & 0xF];
  out += kHex[(code >> 8) & 0xF];
  out += kHex[(code >> 4) & 0xF];
  out += kHex[code & 0xF];
}

// Appends the bytes of a string's content (without quotes) with the file-form escapes. When
// `escaped` is true the content is already JSON-escaped text and backslash sequences are copied.
void appendStringBody(std::string& out, std::string_view s, bool escaped) {
  std::size_t i = 0;
  std::size_t start = 0;
  auto flush = [&](std::size_t upto) {
    if (upto > start) out.append(s.data() + start, upto - start);
  };
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
        ++i;
        continue;
      }
      flush(i);
      if (escaped && c == '\\' && i + 1 < s.size()) {
        // Copy the escape sequence as it stands; \u sequences carry four more digits.
        std::size_t len = s[i + 1] == 'u' ? 6 : 2;
        if (i + len > s.size()) len = s.size() - i;
        out.append(s.data() + i, len);
        i += len;
        start = i;
        continue;
      }
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: appendU(out, c);
      }
      ++i;
      start = i;
      continue;
    }
    std::size_t len = utf8Len(s, i);
    if (len == 0) {
      flush(i);
      out += "\\ufffd";
      ++i;
      start = i;
      continue;
    }
    if (len == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      flush(i);
      appendU(out, static_cast<unsigned char>(s[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
      i += 3;
      start = i;
      continue;
    }
    i += len;
  }
  flush(i);
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view s) {
  out += '"';
  appendStringBody(out, s, false);
  out += '"';
}

std::string FormatJsonDouble(double d) {
  if (!std::isfinite(d)) return "null";
  char buf[64];
  double a = std::fabs(d);
  std::to_chars_result r;
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    // Exponents are written without a leading zero: 1e-7, not 1e-07.
    std::size_t n = s.size();
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
    return s;
  }
  r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

void JsonWriter::newline() {
  out_ += '\n';
  out_.append(counts_.size() * 4, ' ');
}

void JsonWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (counts_.empty()) return;
  if (counts_.back()++ > 0) out_ += ',';
  if (style_ == JsonStyle::kIndented) newline();
}

void JsonWriter::open(char c) {
  beforeValue();
  out_ += c;
  counts_.push_back(0);
}

void JsonWriter::close(char c) {
  std::uint32_t n = counts_.back();
  counts_.pop_back();
  if (n > 0 && style_ == JsonStyle::kIndented) newline();
  out_ += c;
}

void JsonWriter::BeginObject() { open('{'); }
void JsonWriter::EndObject() { close('}'); }
void JsonWriter::BeginArray() { open('['); }
void JsonWriter::EndArray() { close(']'); }

void JsonWriter::Key(std::string_view key) {
  beforeValue();
  AppendJsonString(out_, key);
  out_ += style_ == JsonStyle::kIndented ? ": " : ":";
  afterKey_ = true;
}

void JsonWriter::String(std::string_view s) {
  beforeValue();
  AppendJsonString(out_, s);
}

void JsonWriter::Bool(bool b) {
  beforeValue();
  out_ += b ? "true" : "false";
}

void JsonWriter::Int(std::int64_t i) {
  beforeValue();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out_.append(buf, r.ptr);
}

void JsonWriter::Uint(std::uint64_t u) {
  beforeValue();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, u);
  out_.append(buf, r.ptr);
}

void JsonWriter::Double(double d) {
  beforeValue();
  out_ += FormatJsonDouble(d);
}

void JsonWriter::Null() {
  beforeValue();
  out_ += "null";
}

bool JsonWriter::Raw(std::string_view json) {
  // A small tokenizer: containers map onto Begin/End, keys are the strings that follow '{' or
  // ',' inside an object, and scalars are copied as they stand.
  std::vector<bool> inObject;  // one per container opened here
  bool expectKey = false;
  std::size_t depthStart = counts_.size();
  std::size_t i = 0;
  auto skipWs = [&] {
    while (i < json.size() && (json[i] == ' ' || json[i] == '\t' || json[i] == '\n' || json[i] == '\r')) ++i;
  };
  for (;;) {
    skipWs();
    if (i >= json.size()) break;
    char c = json[i];
    switch (c) {
      case '{':
        BeginObject();
        inObject.push_back(true);
        expectKey = true;
        ++i;
        break;
      case '[':
        BeginArray();
        inObject.push_back(false);
        expectKey = false;
        ++i;
        break;
      case '}':
      case ']':
        if (inObject.empty() || inObject.back() != (c == '}')) return false;
        inObject.pop_back();
        if (c == '}') {
          EndObject();
        } else {
          EndArray();
        }
        expectKey = false;
        ++i;
        break;
      case ',':
        expectKey = !inObject.empty() && inObject.back();
        ++i;
        break;
      case ':':
        ++i;
        break;
      case '"': {
        std::size_t j = i + 1;
        while (j < json.size() && json[j] != '"') j += json[j] == '\\' ? 2 : 1;
        if (j >= json.size()) return false;
        std::string_view body = json.substr(i + 1, j - i - 1);
        if (expectKey) {
          beforeValue();
          out_ += '"';
          appendStringBody(out_, body, true);
          out_ += style_ == JsonStyle::kIndented ? "\": " : "\":";
          afterKey_ = true;
          expectKey = false;
        } else {
          beforeValue();
          out_ += '"';
          appendStringBody(out_, body, true);
          out_ += '"';
        }
        i = j + 1;
        break;
      }
      default: {
        std::size_t j = i;
        while (j < json.size() && json[j] != ',' && json[j] != '}' && json[j] != ']' &&
               json[j] != ' ' && json[j] != '\n' && json[j] != '\t' && json[j] != '\r' && json[j] != ':') {
          ++j;
        }
        if (j == i) return false;
        beforeValue();
        out_.append(json.data() + i, j - i);
        i = j;
      }
    }
    if (inObject.empty() && counts_.size() == depthStart) {
      skipWs();
      break;
    }
  }
  return inObject.empty();
}

std::string JsonWriter::Finish() {
  if (style_ == JsonStyle::kIndented && (out_.empty() || out_.back() != '\n')) out_ += '\n';
  return std::move(out_);
}

}  // namespace tessary::appconfig
