/*
 * Implements JsonWriter as a stream of calls that append text to out_. Every key, value or
 * container first passes through beforeValue, which writes the separating comma and, in the
 * indented style, a line break indented from counts_, one entry per open container. Raw re-reads
 * text from another encoder and replays it through the same calls, so its layout and escapes
 * match. Callers must pair each Begin with its End and give a Key before each member value of an
 * object.
 */
#include "appconfig/json_writer.h"

#include <charconv>
#include <cmath>

#include "xjson/text.h"

namespace tessary::appconfig {

namespace {

// The file form writes \b and \f as \u0008 and \u000c, like the other control characters.
constexpr xjson::EscapeOptions kFileEscapes{.ShortControls = false};
// Strings inside text from the Extended JSON writer are escaped already; their escapes are kept.
constexpr xjson::EscapeOptions kRawEscapes{.ShortControls = false, .Escaped = true};

}  // namespace

// Four spaces per open container. close pops before calling this, so a closing bracket lines up
// with its opener's line.
void JsonWriter::newline() {
  out_ += '\n';
  out_.append(counts_.size() * 4, ' ');
}

// A value right after a key stays on the key's line and is not counted again. counts_ increments
// after the test, so the first member gets no comma and each later one does.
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

// n is 0 for an empty container, which is therefore written as {} or [] with no line break.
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

// afterKey_ makes the next value skip beforeValue's work, so a key and its value count as one
// member.
void JsonWriter::Key(std::string_view key) {
  beforeValue();
  xjson::AppendQuoted(out_, key, kFileEscapes);
  out_ += style_ == JsonStyle::kIndented ? ": " : ":";
  afterKey_ = true;
}

void JsonWriter::String(std::string_view s) {
  beforeValue();
  xjson::AppendQuoted(out_, s, kFileEscapes);
}

void JsonWriter::Bool(bool b) {
  beforeValue();
  out_ += b ? "true" : "false";
}

void JsonWriter::Int(std::int64_t i) {
  beforeValue();
  // 24 bytes hold any 64-bit integer in decimal, sign included.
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
  out_ += std::isfinite(d) ? xjson::FormatNumber(d) : "null";
}

void JsonWriter::Null() {
  beforeValue();
  out_ += "null";
}

// Strings are scanned to the next unescaped quote and re-escaped with kRawEscapes, which keeps
// their existing escapes. Other scalars run up to a delimiter, white space or a colon and are
// copied unchecked. Colons are dropped, since key output adds its own.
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
        // A closer must match the innermost container opened by this call; one that would close a
        // container of the surrounding writer returns false.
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
        // After a comma inside an object the next string is a key; inside an array it is a value.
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
          xjson::AppendEscaped(out_, body, kRawEscapes);
          out_ += style_ == JsonStyle::kIndented ? "\": " : "\":";
          afterKey_ = true;
          expectKey = false;
        } else {
          beforeValue();
          out_ += '"';
          xjson::AppendEscaped(out_, body, kRawEscapes);
          out_ += '"';
        }
        i = j + 1;
        break;
      }
      default: {
        std::size_t j = i;
        while (j < json.size() && json[j] != ',' && json[j] != '}' && json[j] != ']' && json[j] != ' ' &&
               json[j] != '\n' && json[j] != '\t' && json[j] != '\r' && json[j] != ':') {
          ++j;
        }
        if (j == i) return false;
        beforeValue();
        out_.append(json.data() + i, j - i);
        i = j;
      }
    }
    // Stops once the first complete value is written and every container opened here is closed;
    // any text after it is not read.
    if (inObject.empty() && counts_.size() == depthStart) {
      skipWs();
      break;
    }
  }
  // False when the text ended with containers still open, for example {"a":1 with no closing
  // brace.
  return inObject.empty();
}

// out_ is moved out, so Finish ends the writer's use. An empty indented text becomes a single line
// feed.
std::string JsonWriter::Finish() {
  if (style_ == JsonStyle::kIndented && (out_.empty() || out_.back() != '\n')) out_ += '\n';
  return std::move(out_);
}

}  // namespace tessary::appconfig
