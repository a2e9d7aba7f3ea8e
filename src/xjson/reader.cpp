// The JSON reader: text to a raw tree of documents, lists and scalars. Written by hand rather
// than on a library tokenizer because it must keep repeated keys, see a number's own text to
// choose between integer and double, and stop at a fixed nesting depth.
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/format.h"
#include "base/utf8.h"
#include "xjson/text.h"
#include "xjson/xjson.h"

namespace tessary::xjson {
namespace {

// A character as error messages show it: 'x', or an escape for quotes and unprintable bytes.
std::string quoteChar(char c) {
  // The single quote is backslash-escaped because it also delimits the character shown, so it
  // appears as '\''.
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  auto u = static_cast<unsigned char>(c);
  // Bytes below 0x20 and from 0x7f up are shown as two hex digits, so each byte of a multi-byte
  // UTF-8 sequence shows separately; byte 0xC3 appears as '\xc3'.
  if (u < 0x20 || u >= 0x7f) return Sprintf("'\\x%02x'", static_cast<unsigned>(u));
  return std::string("'") + c + "'";
}

// Gives 0 to 15 for a digit of either case and -1 for anything else; hex4 tests for a negative
// value.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A recursive-descent reader over one string_view. pos_ is the cursor and depth_ counts the
// documents and lists open at this moment. Value dispatches on the first non-space character, and
// object and list call Value back for each member. A failure returns at once without restoring
// pos_ or depth_, and Parse builds a fresh Parser for each call.
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  // Skips the whitespace before the value but not after it; Parse returns after the first complete
  // value and does not examine any text that follows.
  Result<Node> Value() {
    skipSpace();
    if (eof()) return Fail(endError());
    char c = s_[pos_];
    switch (c) {
      case '{':
        return object();
      case '[':
        return list();
      case '"': {
        auto s = string();
        if (!s) return Fail(s.error());
        return Node(std::move(*s));
      }
      case 't':
        return literal("true", Node(true));
      case 'f':
        return literal("false", Node(false));
      case 'n':
        return literal("null", Node());
      default:
        // A number must begin with '-' or a digit, so a leading '+' or '.' reaches the error
        // below.
        if (c == '-' || (c >= '0' && c <= '9')) return number();
        return Fail(invalid(c, "looking for beginning of value"));
    }
  }

 private:
  bool eof() const { return pos_ >= s_.size(); }
  void skipSpace() {
    while (!eof() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }
  static Error endError() { return Error("unexpected end of JSON input"); }
  static Error invalid(char c, std::string_view context) {
    return Error(Sprintf("invalid character %s %s", quoteChar(c), context));
  }

  // Opens a document or list; the limit keeps hostile input from exhausting the stack.
  Result<void> enter() {
    // The check comes before the increment, so with kMaxNesting at 150, 150 nested openings
    // succeed and the 151st fails. The caller must stand on '{' or '[', which this steps past.
    if (depth_ >= kMaxNesting) return Fail(Error("read size limit exceeded"));
    ++depth_;
    ++pos_;
    return {};
  }

  Result<Node> object() {
    if (auto r = enter(); !r) return Fail(r.error());
    Document doc;
    skipSpace();
    if (eof()) return Fail(endError());
    if (s_[pos_] == '}') {
      ++pos_;
      // Each successful close decrements depth_, keeping it equal to the number of containers
      // still open.
      --depth_;
      return Node(std::move(doc));
    }
    for (;;) {
      skipSpace();
      if (eof()) return Fail(endError());
      if (s_[pos_] != '"') return Fail(invalid(s_[pos_], "looking for beginning of object key string"));
      auto key = string();
      if (!key) return Fail(key.error());
      skipSpace();
      if (eof()) return Fail(endError());
      if (s_[pos_] != ':') return Fail(invalid(s_[pos_], "after object key"));
      ++pos_;
      auto v = Value();
      if (!v) return Fail(v.error());
      // Keys are appended in input order, and a repeated key becomes a second element rather than
      // replacing the first.
      doc.push_back(Element{std::move(*key), std::move(*v)});
      skipSpace();
      if (eof()) return Fail(endError());
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == '}') {
        ++pos_;
        --depth_;
        return Node(std::move(doc));
      }
      return Fail(invalid(s_[pos_], "after object key:value pair"));
    }
  }

  Result<Node> list() {
    if (auto r = enter(); !r) return Fail(r.error());
    List items;
    skipSpace();
    if (eof()) return Fail(endError());
    if (s_[pos_] == ']') {
      ++pos_;
      --depth_;
      return Node(std::move(items));
    }
    for (;;) {
      auto v = Value();
      if (!v) return Fail(v.error());
      items.push_back(std::move(*v));
      skipSpace();
      if (eof()) return Fail(endError());
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == ']') {
        ++pos_;
        --depth_;
        return Node(std::move(items));
      }
      return Fail(invalid(s_[pos_], "after array element"));
    }
  }

  // Compares one character at a time so the error names the first mismatch: "trve" fails with
  // "invalid character 'v' in literal true (expecting 'u')".
  Result<Node> literal(std::string_view word, Node value) {
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (pos_ + i >= s_.size()) return Fail(endError());
      if (s_[pos_ + i] != word[i]) {
        return Fail(invalid(s_[pos_ + i], Sprintf("in literal %s (expecting %s)", word, quoteChar(word[i]))));
      }
    }
    pos_ += word.size();
    return value;
  }

  // Reads four hexadecimal digits after "\u"; -1 when they are not there.
  Result<int> hex4() {
    // Accumulates the four digits most significant first: "00e9" gives 0xe9, which is 233.
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      if (eof()) return Fail(endError());
      int h = hexValue(s_[pos_]);
      if (h < 0) return Fail(invalid(s_[pos_], "in \\u hexadecimal character escape"));
      v = v << 4 | h;
      ++pos_;
    }
    return v;
  }

  Result<std::string> string() {
    // Called with pos_ on the opening quote; returns the decoded bytes with escapes resolved,
    // leaving pos_ just past the closing quote.
    ++pos_;  // opening quote
    std::string out;
    for (;;) {
      if (eof()) return Fail(endError());
      char c = s_[pos_];
      auto u = static_cast<unsigned char>(c);
      if (c == '"') {
        ++pos_;
        return out;
      }
      // Raw control bytes must be escaped inside a JSON string, so a literal tab or newline here
      // fails.
      if (u < 0x20) return Fail(invalid(c, "in string literal"));
      if (c == '\\') {
        ++pos_;
        if (eof()) return Fail(endError());
        char e = s_[pos_++];
        if (e != 'u') {
          int b = Unescape(e);
          if (b < 0) return Fail(invalid(e, "in string escape code"));
          out.push_back(static_cast<char>(b));
          continue;
        }
        auto first = hex4();
        if (!first) return Fail(first.error());
        char32_t cp = static_cast<char32_t>(*first);
        if (IsHighSurrogate(cp)) {
          // A high surrogate makes a character only together with a following low one; alone it
          // stands for the replacement character, and the next escape is read anew.
          cp = utf8::kReplacement;
          if (pos_ + 1 < s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u') {
            std::size_t save = pos_;
            pos_ += 2;
            auto second = hex4();
            if (!second) return Fail(second.error());
            if (IsLowSurrogate(static_cast<char32_t>(*second))) {
              cp = JoinSurrogates(static_cast<char32_t>(*first), static_cast<char32_t>(*second));
            } else {
              pos_ = save;
            }
          }
        } else if (IsLowSurrogate(cp)) {
          // A low surrogate with no high one before it likewise becomes U+FFFD.
          cp = utf8::kReplacement;
        }
        utf8::Append(out, cp);
        continue;
      }
      if (u < 0x80) {
        out.push_back(c);
        ++pos_;
        continue;
      }
      // Non-ASCII bytes go through utf8::AppendOrReplace, and pos_ advances by the count it
      // returns.
      pos_ += utf8::AppendOrReplace(out, s_, pos_);
    }
  }

  // Checks the JSON number grammar while scanning, then converts exactly the scanned text. After a
  // leading '0' no further digits are taken, so in "012" only "0" is the number and the '1' is
  // left to the caller.
  Result<Node> number() {
    std::size_t start = pos_;
    auto digits = [&] {
      std::size_t from = pos_;
      while (!eof() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      return pos_ - from;
    };
    auto expectDigit = [&]() -> Result<void> {
      if (eof()) return Fail(endError());
      if (s_[pos_] < '0' || s_[pos_] > '9') return Fail(invalid(s_[pos_], "in numeric literal"));
      return {};
    };
    // Stays true only when there is no fraction and no exponent: "10" becomes an int64, while
    // "10.0" and "1e1" become doubles.
    bool integral = true;
    if (s_[pos_] == '-') ++pos_;
    if (auto r = expectDigit(); !r) return Fail(r.error());
    if (s_[pos_] == '0') {
      ++pos_;
    } else {
      digits();
    }
    if (!eof() && s_[pos_] == '.') {
      integral = false;
      ++pos_;
      if (auto r = expectDigit(); !r) return Fail(r.error());
      digits();
    }
    if (!eof() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      integral = false;
      ++pos_;
      if (!eof() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (auto r = expectDigit(); !r) return Fail(r.error());
      digits();
    }
    std::string_view text = s_.substr(start, pos_ - start);
    if (integral) {
      std::int64_t i = 0;
      auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), i);
      // An integral text too large for int64, such as 9223372036854775808, falls through and is
      // read as a double.
      if (ec == std::errc() && p == text.data() + text.size()) return Node(i);
    }
    double d = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    if (ec == std::errc() && p == text.data() + text.size()) return Node(d);
    // from_chars reports result_out_of_range for values both too large and too small; underflows
    // tells them apart. "1e-400" becomes 0.0 and "-1e-400" becomes -0.0, while "1e400" fails.
    if (ec == std::errc::result_out_of_range && underflows(text)) {
      return Node(text[0] == '-' ? -0.0 : 0.0);
    }
    return Fail(Error(Sprintf("expected '%s' to fit into a number type", text)));
  }

  // Whether a number that is out of range for a double is so because it is too close to zero
  // (it then reads as zero) rather than too large.
  static bool underflows(std::string_view text) {
    std::size_t i = text[0] == '-' ? 1 : 0;
    // Ends as the decimal exponent of the first significant digit plus one: "123" gives 3, and
    // "0.001" gives -2 from its two zeros after the point.
    long long magnitude = 0;  // decimal exponent of the first significant digit, roughly
    bool seen = false;
    bool point = false;
    for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
      if (text[i] == '.') {
        point = true;
        continue;
      }
      if (!seen && text[i] == '0') {
        if (point) --magnitude;
        continue;
      }
      seen = true;
      if (!point) ++magnitude;
    }
    // A significand with no nonzero digit means the value is zero.
    if (!seen) return true;
    if (i < text.size()) {
      ++i;
      bool negative = text[i] == '-';
      if (text[i] == '-' || text[i] == '+') ++i;
      long long e = 0;
      for (; i < text.size(); ++i) {
        if (e < 1'000'000'000) e = e * 10 + (text[i] - '0');  // saturates; only the sign matters then
      }
      magnitude += negative ? -e : e;
    }
    // A magnitude of zero or less means the value is below 1, so being out of range can only mean
    // too small: "1e-400" gives 1 - 400 = -399, and "1e400" gives 401.
    return magnitude <= 0;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

}  // namespace

Result<Node> Parse(std::string_view json) { return Parser(json).Value(); }

}  // namespace tessary::xjson
