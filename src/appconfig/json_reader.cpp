/*
 * Parses JSON text into a JsonNode tree by recursive descent, keeping for each value the slice of
 * source text it came from. One Parser holds the text view and a byte cursor; each helper reads at
 * the cursor, advances it, and returns a failure that ends the whole parse. Run parses a single
 * value and then allows only white space before the end. Error messages name the offending
 * character and its byte offset, or report an unexpected end once the cursor has run out.
 */
#include "appconfig/json_reader.h"

#include "base/format.h"
#include "base/utf8.h"
#include "xjson/text.h"

namespace tessary::appconfig {

// The final return covers a Kind value outside the enumerators, such as one made by a cast.
std::string_view JsonKindName(JsonNode::Kind k) {
  switch (k) {
    case JsonNode::Kind::kNull:
      return "null";
    case JsonNode::Kind::kBool:
      return "bool";
    case JsonNode::Kind::kNumber:
      return "number";
    case JsonNode::Kind::kString:
      return "string";
    case JsonNode::Kind::kArray:
      return "array";
    case JsonNode::Kind::kObject:
      return "object";
  }
  return "value";
}

namespace {

// Each node's raw view points into the caller's text, so that text must outlive the returned tree.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  Result<JsonNode> Run() {
    JsonNode root;
    if (auto r = value(root, 0); !r) return Fail(r.error());
    skipWs();
    if (i_ < s_.size()) return Fail(invalid("after top-level value"));
    return root;
  }

 private:
  // When the cursor is at the end, the error is the end-of-input message rather than an invalid
  // character.
  Error invalid(std::string_view context) {
    if (i_ >= s_.size()) return Error("unexpected end of JSON input");
    return Error(Sprintf("invalid character %s %s (offset %d)", charText(s_[i_]), context, i_));
  }

  // Quote characters get their own spellings and control bytes go through Quote, so a message
  // never holds a raw control byte.
  static std::string charText(char c) {
    if (c == '\'') return "'\\''";
    if (c == '"') return "'\"'";
    if (static_cast<unsigned char>(c) < 0x20) return Quote(std::string(1, c));
    return std::string("'") + c + "'";
  }

  // Only the four JSON white-space bytes are skipped; a form feed, for instance, is then reported
  // as an invalid character.
  void skipWs() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  // Dispatches on the first byte after white space; the helper it calls consumes the rest of the
  // value.
  Result<void> value(JsonNode& out, int depth) {
    skipWs();
    if (i_ >= s_.size()) return Fail(Error("unexpected end of JSON input"));
    std::size_t start = i_;
    char c = s_[i_];
    Result<void> r;
    switch (c) {
      case '{':
        // depth counts the containers already open around this value: a top-level value starts at
        // 0 and each nesting adds 1, and the check runs before a container is entered.
        if (depth >= xjson::kMaxNesting) return Fail(Error("exceeded max depth"));
        out.kind = JsonNode::Kind::kObject;
        r = object(out, depth);
        break;
      case '[':
        if (depth >= xjson::kMaxNesting) return Fail(Error("exceeded max depth"));
        out.kind = JsonNode::Kind::kArray;
        r = array(out, depth);
        break;
      case '"':
        out.kind = JsonNode::Kind::kString;
        r = string(out.str);
        break;
      case 't':
        out.kind = JsonNode::Kind::kBool;
        out.boolean = true;
        r = literal("true");
        break;
      case 'f':
        out.kind = JsonNode::Kind::kBool;
        r = literal("false");
        break;
      case 'n':
        out.kind = JsonNode::Kind::kNull;
        r = literal("null");
        break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          out.kind = JsonNode::Kind::kNumber;
          r = number();
        } else {
          return Fail(invalid("looking for beginning of value"));
        }
    }
    if (!r) return r;
    // raw is set only on success and starts after the leading white space, so for a container it
    // spans from its opening bracket to its closing one.
    out.raw = s_.substr(start, i_ - start);
    return {};
  }

  // Matches byte by byte without looking past the word. For example, trux fails on 'x' in literal
  // true, while truex passes here and then fails in the caller, after the top-level value or after
  // an array element.
  Result<void> literal(std::string_view word) {
    for (char w : word) {
      if (i_ >= s_.size()) return Fail(Error("unexpected end of JSON input"));
      if (s_[i_] != w) return Fail(invalid(Sprintf("in literal %s", word)));
      ++i_;
    }
    return {};
  }

  // Checks the JSON number grammar and converts nothing; the value is left in raw. For 01, parsing
  // stops after the 0, so the 1 is reported by the caller. A lone minus is an unexpected end, and
  // 1. fails after the decimal point.
  Result<void> number() {
    auto digit = [&] { return i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; };
    if (s_[i_] == '-') ++i_;
    if (i_ >= s_.size()) return Fail(Error("unexpected end of JSON input"));
    if (s_[i_] == '0') {
      ++i_;
    } else if (digit()) {
      while (digit()) ++i_;
    } else {
      return Fail(invalid("in numeric literal"));
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (!digit()) return Fail(invalid("after decimal point in numeric literal"));
      while (digit()) ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digit()) return Fail(invalid("in exponent of numeric literal"));
      while (digit()) ++i_;
    }
    return {};
  }

  // Reads four hex digits, most significant first: 00e9 shifts in 0, 0, 14 and 9, giving 0xE9
  // (233).
  Result<std::uint32_t> hex4() {
    // With fewer than four bytes left, the cursor jumps to the end before the failure is returned.
    if (i_ + 4 > s_.size()) {
      i_ = s_.size();
      return Fail(Error("unexpected end of JSON input"));
    }
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      char h = s_[i_];
      v <<= 4;
      if (h >= '0' && h <= '9') {
        v |= h - '0';
      } else if (h >= 'a' && h <= 'f') {
        v |= h - 'a' + 10;
      } else if (h >= 'A' && h <= 'F') {
        v |= h - 'A' + 10;
      } else {
        return Fail(invalid("in \\u hexadecimal character escape"));
      }
      ++i_;
    }
    return v;
  }

  // Appends to out without clearing it. Runs of plain ASCII are copied in one step; the scan stops
  // only at a quote, a backslash, a control byte or a byte of 0x80 or more.
  Result<void> string(std::string& out) {
    ++i_;  // opening quote
    for (;;) {
      std::size_t run = i_;
      while (i_ < s_.size()) {
        unsigned char c = static_cast<unsigned char>(s_[i_]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++i_;
      }
      out.append(s_.data() + run, i_ - run);
      if (i_ >= s_.size()) return Fail(Error("unexpected end of JSON input"));
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return {};
      }
      if (c < 0x20) return Fail(invalid("in string literal"));
      if (c >= 0x80) {
        // The helper returns how many input bytes it consumed, and the cursor skips exactly that
        // many.
        i_ += utf8::AppendOrReplace(out, s_, i_);
        continue;
      }
      // Backslash escape.
      ++i_;
      if (i_ >= s_.size()) return Fail(Error("unexpected end of JSON input"));
      char e = s_[i_];
      if (e != 'u') {
        // A negative result marks an unknown escape letter.
        int b = xjson::Unescape(e);
        if (b < 0) return Fail(invalid("in string escape code"));
        out += static_cast<char>(b);
        ++i_;
        continue;
      }
      ++i_;
      auto cp = hex4();
      if (!cp) return Fail(cp.error());
      auto code = static_cast<char32_t>(*cp);
      if (xjson::IsHighSurrogate(code)) {
        // A high surrogate needs its low half; alone it stands for U+FFFD.
        code = utf8::kReplacement;
        if (i_ + 6 <= s_.size() && s_[i_] == '\\' && s_[i_ + 1] == 'u') {
          std::size_t save = i_;
          i_ += 2;
          auto lo = hex4();
          if (!lo) return Fail(lo.error());
          if (xjson::IsLowSurrogate(static_cast<char32_t>(*lo))) {
            code = xjson::JoinSurrogates(static_cast<char32_t>(*cp), static_cast<char32_t>(*lo));
          } else {
            i_ = save;
          }
        }
      } else if (xjson::IsLowSurrogate(code)) {
        code = utf8::kReplacement;
      }
      utf8::Append(out, code);
    }
  }

  // Both [] and [ ] end here. A trailing comma, as in [1,], fails in value while looking for the
  // beginning of a value.
  Result<void> array(JsonNode& out, int depth) {
    ++i_;
    skipWs();
    if (i_ < s_.size() && s_[i_] == ']') {
      ++i_;
      return {};
    }
    for (;;) {
      out.items.emplace_back();
      if (auto r = value(out.items.back(), depth + 1); !r) return r;
      skipWs();
      if (i_ >= s_.size()) return Fail(Error("unexpected end of JSON input"));
      if (s_[i_] == ',') {
        ++i_;
        continue;
      }
      if (s_[i_] == ']') {
        ++i_;
        return {};
      }
      return Fail(invalid("after array element"));
    }
  }

  // Keys must be strings and are kept in text order, repeats included. {"a":1,} fails after the
  // comma, while looking for the beginning of a key.
  Result<void> object(JsonNode& out, int depth) {
    ++i_;
    skipWs();
    if (i_ < s_.size() && s_[i_] == '}') {
      ++i_;
      return {};
    }
    for (;;) {
      skipWs();
      if (i_ >= s_.size()) return Fail(Error("unexpected end of JSON input"));
      if (s_[i_] != '"') return Fail(invalid("looking for beginning of object key string"));
      out.members.emplace_back();
      JsonMember& m = out.members.back();
      if (auto r = string(m.key); !r) return r;
      skipWs();
      if (i_ >= s_.size()) return Fail(Error("unexpected end of JSON input"));
      if (s_[i_] != ':') return Fail(invalid("after object key"));
      ++i_;
      if (auto r = value(m.value, depth + 1); !r) return r;
      skipWs();
      if (i_ >= s_.size()) return Fail(Error("unexpected end of JSON input"));
      if (s_[i_] == ',') {
        ++i_;
        continue;
      }
      if (s_[i_] == '}') {
        ++i_;
        return {};
      }
      return Fail(invalid("after object key:value pair"));
    }
  }

  std::string_view s_;
  // Byte offset of the next unread character; this is also the offset shown in messages.
  std::size_t i_ = 0;
};

}  // namespace

// Each call gets a fresh Parser, so calls share no state.
Result<JsonNode> ParseJson(std::string_view text) { return Parser(text).Run(); }

}  // namespace tessary::appconfig
