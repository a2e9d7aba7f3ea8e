// Interpreting a raw tree: wrapper documents such as {"$oid": "..."} become typed values.
#include "xjson/interpret.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/format.h"
#include "xjson/xjson.h"

namespace tessary::xjson {
namespace internal {

namespace {

// Every numeric parse error starts with the function label and the whole input quoted, and only
// the reason changes.
Error numError(std::string_view fn, std::string_view s, std::string_view why) {
  return Error(Sprintf("%s: parsing %q: %s", fn, s, why));
}

// Letters give 10 to 35 in either case. Any other character gives 99, which is at least every base
// used, so callers reject it as a digit.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// An empty view is refused, so this also checks that at least one digit is present.
bool isDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Parses an optional sign, an optional base prefix when prefixes allow it, and digits in that
// base, limited to a signed range of `bits` bits. For bits 32 the limit is 2147483648:
// "-2147483648" is accepted and "2147483648" is out of range.
Result<std::int64_t> ParseInt(std::string_view s, int bits, Prefixes prefixes) {
  constexpr std::string_view kFn = "ParseInt";
  std::string_view rest = s;
  bool negative = false;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  int base = 10;
  if (prefixes == Prefixes::kYes && rest.size() >= 2 && rest[0] == '0') {
    // OR-ing in 0x20 lowercases the prefix letter, so "0X1f" and "0x1f" are both hexadecimal.
    char p = static_cast<char>(rest[1] | 0x20);
    if (p == 'x') base = 16;
    if (p == 'o') base = 8;
    if (p == 'b') base = 2;
    if (base != 10) rest.remove_prefix(2);
  }
  // Catches an empty input, a bare sign, and a prefix with no digits such as "0x".
  if (rest.empty()) return Fail(numError(kFn, s, "invalid syntax"));
  // Accumulate in 128 bits and stop growing past the limit, so that no digit count overflows.
  const std::uint64_t limit = std::uint64_t{1} << (bits - 1);  // magnitude of the minimum
  unsigned __int128 acc = 0;
  for (char c : rest) {
    int d = digitValue(c);
    if (d >= base) return Fail(numError(kFn, s, "invalid syntax"));
    // Once acc passes the limit it stops growing, but later digits are still checked for syntax.
    // acc stays at most about 2^63 times 16, far inside 128 bits, so a very long input cannot wrap
    // around.
    if (acc <= limit) acc = acc * static_cast<unsigned>(base) + static_cast<unsigned>(d);
  }
  // The magnitude equal to the limit fits only as a negative value, which is the minimum of the
  // range.
  if (acc > limit || (!negative && acc == limit)) return Fail(numError(kFn, s, "value out of range"));
  auto v = static_cast<std::uint64_t>(acc);
  // Negating in unsigned arithmetic lets the minimum, such as 2^63 for bits 64, come out without
  // signed overflow.
  return negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
}

// Accepts exactly "NaN", "Infinity", "-Infinity" or plain decimal text. Hexadecimal forms and
// other spellings fail before std::from_chars sees them.
Result<double> ParseDouble(std::string_view s) {
  constexpr std::string_view kFn = "ParseFloat";
  if (s == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (s == "Infinity") return std::numeric_limits<double>::infinity();
  if (s == "-Infinity") return -std::numeric_limits<double>::infinity();
  // Decimal text only: [sign] digits [. digits] [e [sign] digits], with digits on at least one
  // side of the point.
  std::string_view rest = s;
  bool negative = false;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    negative = rest[0] == '-';
    // The sign is stripped because std::from_chars does not take a leading '+'. It is put back at
    // the end, so "-0" gives -0.0.
    rest.remove_prefix(1);
  }
  std::size_t i = 0;
  std::size_t intDigits = 0;
  std::size_t fracDigits = 0;
  while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i, ++intDigits;
  if (i < rest.size() && rest[i] == '.') {
    ++i;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i, ++fracDigits;
  }
  // "." and "e5" fail here, while "5." and ".5" pass.
  if (intDigits + fracDigits == 0) return Fail(numError(kFn, s, "invalid syntax"));
  std::size_t mantissaEnd = i;
  bool expNegative = false;
  if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
    ++i;
    if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) expNegative = rest[i++] == '-';
    // A bare "e", or "e" followed only by a sign, has no digits and is invalid syntax.
    if (!isDigits(rest.substr(i))) return Fail(numError(kFn, s, "invalid syntax"));
    i = rest.size();
  }
  if (i != rest.size()) return Fail(numError(kFn, s, "invalid syntax"));
  double d = 0;
  auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), d, std::chars_format::general);
  // from_chars reports out of range for both underflow and overflow, and the two are told apart
  // below.
  if (ec == std::errc::result_out_of_range) {
    // Too close to zero reads as zero; too large is an error. Tell them apart by where the first
    // significant digit sits.
    std::string_view mant = rest.substr(0, mantissaEnd);
    // magnitude counts the digits before the point for a leading digit, or minus the zeros after
    // the point. "0.001e-400" gives -2 from the mantissa and -402 in all, so it reads as zero.
    // "12e400" gives 402 and is out of range.
    long long magnitude = 0;
    bool seen = false, point = false;
    for (char c : mant) {
      if (c == '.') {
        point = true;
      } else if (!seen && c == '0') {
        if (point) --magnitude;
      } else {
        seen = true;
        if (!point) ++magnitude;
      }
    }
    long long e = 0;
    for (std::size_t k = mantissaEnd; k < rest.size(); ++k) {
      if (rest[k] >= '0' && rest[k] <= '9' && e < 1'000'000'000) e = e * 10 + (rest[k] - '0');
    }
    magnitude += expNegative ? -e : e;
    // An all-zero mantissa, or a value below 1 in magnitude, reads as a zero with the input's
    // sign.
    if (!seen || magnitude <= 0) return negative ? -0.0 : 0.0;
    return Fail(numError(kFn, s, "value out of range"));
  }
  if (ec != std::errc() || p != rest.data() + rest.size()) return Fail(numError(kFn, s, "invalid syntax"));
  return negative ? -d : d;
}

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // The year is shifted so it starts in March, which puts February last, where the leap day has no
  // effect on the months before it.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // The date is first counted in days from a March-based epoch. The constant 719468 then moves
  // that count to 1970-01-01.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Every fourth year is a leap year, except century years that are not divisible by 400.
bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

Result<Date> ParseRFC3339(std::string_view s) {
  auto bad = [&](std::string_view why) {
    return Fail(Error(Sprintf("parsing time %q as RFC 3339: %s", s, why)));
  };
  // Reads exactly n digits at `at`. It returns false when the text is too short or when any of
  // those characters is not a digit.
  auto num = [&](std::size_t at, std::size_t n, int& out) {
    if (at + n > s.size() || !isDigits(s.substr(at, n))) return false;
    out = 0;
    for (std::size_t k = 0; k < n; ++k) out = out * 10 + (s[at + k] - '0');
    return true;
  };
  int year, month, day, hour, minute, second;
  // The fixed layout is four digits for the year, then two digits for each other field, with '-',
  // 'T' and ':' at fixed places. Each length check comes before its character test, so a short
  // input fails instead of being read past its end.
  if (!num(0, 4, year) || s.size() < 5 || s[4] != '-' || !num(5, 2, month) || s.size() < 8 || s[7] != '-' ||
      !num(8, 2, day) || s.size() < 11 || s[10] != 'T' || !num(11, 2, hour) || s.size() < 14 ||
      s[13] != ':' || !num(14, 2, minute) || s.size() < 17 || s[16] != ':' || !num(17, 2, second)) {
    return bad("invalid syntax");
  }
  if (month < 1 || month > 12) return bad("month out of range");
  static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int maxDay = kDays[static_cast<std::size_t>(month - 1)] + (month == 2 && leap(year) ? 1 : 0);
  if (day < 1 || day > maxDay) return bad("day out of range");
  if (hour > 23) return bad("hour out of range");
  if (minute > 59) return bad("minute out of range");
  // A seconds value of 60 is refused.
  if (second > 59) return bad("second out of range");
  std::size_t i = 19;
  std::int32_t nanos = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::size_t start = i;
    // The first fraction digit is worth 10^8 nanoseconds. After nine digits the scale is 0, so
    // further digits add nothing but must still be digits.
    int scale = 100'000'000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      nanos += (s[i] - '0') * scale;  // digits past nanoseconds are dropped
      scale /= 10;
      ++i;
    }
    // A point with no digits after it is invalid.
    if (i == start) return bad("invalid syntax");
  }
  int offset = 0;  // seconds east of UTC
  if (i < s.size() && s[i] == 'Z') {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    // An offset must be "+hh:mm" or "-hh:mm" exactly. The bound check on i + 3 keeps the ':' test
    // inside the text.
    if (!num(i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !num(i + 4, 2, om))
      return bad("invalid syntax");
    if (oh > 23 || om > 59) return bad("time zone offset out of range");
    // "+05:30" gives 19800 seconds, which is then subtracted to reach UTC.
    offset = (oh * 60 + om) * 60 * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return bad("invalid syntax");
  }
  if (i != s.size()) return bad("extra text after time");
  // Days times 86400 plus the time of day, less the offset, gives seconds since the epoch in UTC.
  std::int64_t secs = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                      hour * 3600 + minute * 60 + second - offset;
  return Date{secs, nanos};
}

namespace {
constexpr std::string_view kB64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
int b64Value(char c) {
  auto p = kB64.find(c);
  return p == std::string_view::npos ? -1 : static_cast<int>(p);
}
}  // namespace

Result<std::string> DecodeBase64(std::string_view s) {
  // Padding is required: input whose length is not a multiple of 4 is refused, so unpadded text is
  // never accepted.
  if (s.size() % 4 != 0) return Fail(Error("illegal base64 data: length is not a multiple of 4"));
  std::string out;
  out.reserve(s.size() / 4 * 3);
  for (std::size_t i = 0; i < s.size(); i += 4) {
    bool last = i + 4 == s.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s[i + static_cast<std::size_t>(k)];
      // '=' is padding only in the third or fourth place of the final group. Elsewhere it falls
      // through and fails the alphabet lookup.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      // Once padding has started, any later character that is not '=' is an error. This leaves
      // "xx==" and "xxx=" as the only padded shapes.
      if (pad > 0)
        return Fail(Error(Sprintf("illegal base64 data at input byte %d", i + static_cast<std::size_t>(k))));
      v[k] = b64Value(c);
      if (v[k] < 0)
        return Fail(Error(Sprintf("illegal base64 data at input byte %d", i + static_cast<std::size_t>(k))));
    }
    // Four 6-bit values make 24 bits, which are written out as up to three bytes. Each '=' cuts
    // one byte from the end.
    std::uint32_t n = static_cast<std::uint32_t>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
    out.push_back(static_cast<char>(n >> 16));
    if (pad < 2) out.push_back(static_cast<char>(n >> 8 & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xff));
  }
  return out;
}

std::string EncodeBase64(std::string_view bytes) {
  std::string out;
  // Every started group of three bytes gives four characters, so 5 bytes reserve 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    auto n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]) << 16 |
                                        static_cast<unsigned char>(bytes[i + 1]) << 8 |
                                        static_cast<unsigned char>(bytes[i + 2]));
    out.push_back(kB64[n >> 18]);
    out.push_back(kB64[n >> 12 & 63]);
    out.push_back(kB64[n >> 6 & 63]);
    out.push_back(kB64[n & 63]);
  }
  std::size_t left = bytes.size() - i;
  if (left > 0) {
    std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]) << 16);
    if (left == 2) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1]) << 8);
    out.push_back(kB64[n >> 18]);
    out.push_back(kB64[n >> 12 & 63]);
    // One leftover byte gives two characters and "=="; two leftover bytes give three characters
    // and "=".
    out.push_back(left == 2 ? kB64[n >> 6 & 63] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace internal

namespace {

using internal::Prefixes;

// Any of these keys is refused in a document with two or more distinct keys, unless that document
// matches one of the accepted wrapper shapes.
constexpr std::array<std::string_view, 20> kSpecialKeys{"$oid",
                                                        "$symbol",
                                                        "$numberInt",
                                                        "$numberLong",
                                                        "$numberDouble",
                                                        "$numberDecimal",
                                                        "$binary",
                                                        "$code",
                                                        "$scope",
                                                        "$timestamp",
                                                        "$regularExpression",
                                                        "$dbPointer",
                                                        "$date",
                                                        "$ref",
                                                        "$id",
                                                        "$db",
                                                        "$minKey",
                                                        "$maxKey",
                                                        "$undefined",
                                                        "$uuid"};

// Keys that make a wrapper on their own; $ref, $id, $db and $scope only do so together.
constexpr std::array<std::string_view, 16> kSingleWrappers{
    "$oid",           "$symbol", "$numberInt", "$numberLong", "$numberDouble",
    "$numberDecimal", "$binary", "$code",      "$timestamp",  "$regularExpression",
    "$dbPointer",     "$date",   "$minKey",    "$maxKey",     "$undefined",
    "$uuid"};

// A linear search is used, since there are only 20 keys.
bool isSpecial(std::string_view k) { return std::ranges::find(kSpecialKeys, k) != kSpecialKeys.end(); }

// A document's keys after repeated keys collapse: each distinct key in order of first
// appearance, with the value of its last appearance (a later value replaces an earlier one).
class Keys {
 public:
  // The stored pointers and views point into doc, so doc must outlive this object and must not be
  // changed while it is in use.
  explicit Keys(const Document& doc) {
    index_.reserve(doc.size());
    for (const Element& e : doc) {
      auto [it, added] = index_.try_emplace(e.Key, keys_.size());
      if (added) {
        keys_.push_back(e.Key);
        values_.push_back(&e.Value);
      } else {
        // A repeated key keeps its first position but takes the value of its last appearance.
        values_[it->second] = &e.Value;
      }
    }
  }
  std::size_t size() const { return keys_.size(); }
  const std::vector<std::string_view>& names() const { return keys_; }
  const Node* get(std::string_view k) const {
    auto it = index_.find(k);
    return it == index_.end() ? nullptr : values_[it->second];
  }
  // Whether the distinct keys are exactly `want`, in any order.
  bool exactly(std::initializer_list<std::string_view> want) const {
    // Keys are distinct, so matching the count and finding every wanted key means the key sets are
    // equal, provided want has no duplicates.
    return keys_.size() == want.size() &&
           std::ranges::all_of(want, [&](std::string_view k) { return get(k) != nullptr; });
  }

 private:
  // Documents can be large; a hash index keeps collapsing them linear.
  std::unordered_map<std::string_view, std::size_t> index_;
  std::vector<std::string_view> keys_;
  std::vector<const Node*> values_;
};

// A null node or a value of another type gives null, so callers can check presence and type with a
// single test.
const std::string* asString(const Node* n) { return n ? n->Get<std::string>() : nullptr; }
const Document* asDocument(const Node* n) { return n ? n->Get<Document>() : nullptr; }

Result<Node> interpret(Node n);

Result<Node> objectId(const Node& v) {
  const std::string* s = v.Get<std::string>();
  // The length is checked before FromHex, which ensures 24 characters are passed.
  if (s != nullptr && s->size() == 24) {
    if (auto id = ObjectId::FromHex(*s)) return Node(*id);
  }
  return Fail(Error("expected $oid field to contain 24 hexadecimal characters"));
}

Result<Node> numberLong(const Node& v) {
  const std::string* s = v.Get<std::string>();
  if (s == nullptr) return Fail(Error("expected $numberLong field to have string value"));
  // Base prefixes are off here, so "0x10" is refused. $numberInt allows them.
  auto i = internal::ParseInt(*s, 64, Prefixes::kNo);
  if (!i) return Fail(i.error());
  return Node(Int64{*i});
}

Result<Node> binary(const Node& v) {
  const Document* d = v.Get<Document>();
  if (d == nullptr) return Fail(Error("expected $binary field to have document value"));
  Keys k(*d);
  if (!k.exactly({"base64", "subType"}))
    return Fail(Error("expected only base64 and subType fields in $binary"));
  const std::string* b64 = asString(k.get("base64"));
  // A missing or non-string base64 field yields a failed result, so both cases produce the same
  // error below.
  Result<std::string> data = b64 ? internal::DecodeBase64(*b64) : Result<std::string>(Fail(Error("")));
  if (!data) return Fail(Error("expected base64 field as base64-encoded string in $binary"));
  const std::string* sub = asString(k.get("subType"));
  std::uint8_t subtype = 0;
  using internal::HexValue;
  // The subtype must be exactly two hexadecimal characters. These are combined into one byte, high
  // digit first.
  if (sub == nullptr || sub->size() != 2 || HexValue((*sub)[0]) < 0 || HexValue((*sub)[1]) < 0) {
    return Fail(Error("expected single byte (as hexadecimal string) for subType field in $binary"));
  }
  subtype = static_cast<std::uint8_t>(HexValue((*sub)[0]) << 4 | HexValue((*sub)[1]));
  return Node(Binary{subtype, std::move(*data)});
}

Result<Node> uuid(const Node& v) {
  const std::string* s = v.Get<std::string>();
  Error bad("expected $uuid field to contain valid uuid string");
  // The text must be 36 characters: 32 hexadecimal digits and four hyphens in the usual 8-4-4-4-12
  // positions.
  if (s == nullptr || s->size() != 36) return Fail(bad);
  std::string bytes;
  int pending = -1;  // the high half of the byte being read
  for (std::size_t i = 0; i < 36; ++i) {
    char c = (*s)[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return Fail(bad);
      continue;
    }
    int h = internal::HexValue(c);
    if (h < 0) return Fail(bad);
    // Each pair of hexadecimal digits forms one byte, high half first, so the result is 16 bytes
    // stored as binary subtype 4.
    if (pending < 0) {
      pending = h;
    } else {
      bytes.push_back(static_cast<char>(pending << 4 | h));
      pending = -1;
    }
  }
  return Node(Binary{4, std::move(bytes)});
}

Result<Node> timestamp(const Node& v) {
  const Document* d = v.Get<Document>();
  if (d == nullptr) return Fail(Error("expected $timestamp field to have document value"));
  Keys k(*d);
  if (!k.exactly({"t", "i"})) return Fail(Error("expected only t and i fields in $timestamp"));
  // exactly has already ensured both fields are present, so get cannot return null here. Only
  // int64 values are accepted.
  const std::int64_t* t = k.get("t")->Get<std::int64_t>();
  if (t == nullptr || *t < 0)
    return Fail(Error("expected t field to be a non-negative integer in $timestamp"));
  const std::int64_t* i = k.get("i")->Get<std::int64_t>();
  if (i == nullptr || *i < 0)
    return Fail(Error("expected i field to be a non-negative integer in $timestamp"));
  return Node(Timestamp{static_cast<std::uint32_t>(*t), static_cast<std::uint32_t>(*i)});
}

Result<Node> regex(const Node& v) {
  const Document* d = v.Get<Document>();
  if (d == nullptr) return Fail(Error("expected $regularExpression field to have document value"));
  Keys k(*d);
  if (!k.exactly({"pattern", "options"})) {
    return Fail(Error("expected only pattern and options fields in $regularExpression"));
  }
  const std::string* pattern = asString(k.get("pattern"));
  if (pattern == nullptr)
    return Fail(Error("expected pattern field to have string value in $regularExpression"));
  const std::string* options = asString(k.get("options"));
  if (options == nullptr)
    return Fail(Error("expected options field to have string value in $regularExpression"));
  for (char c : *options) {
    // Every option character must be one of these six letters. Order and repeats are not checked.
    if (std::string_view("ilmsux").find(c) == std::string_view::npos) {
      return Fail(Errorf("invalid regular expression option '%c'", c));
    }
  }
  return Node(Regex{*pattern, *options});
}

Result<Node> dbPointer(const Node& v) {
  const Document* d = v.Get<Document>();
  if (d == nullptr) return Fail(Error("expected $dbPointer field to have document value"));
  Keys k(*d);
  if (!k.exactly({"$ref", "$id"})) return Fail(Error("expected only $ref and $id fields in $dbPointer"));
  const std::string* ref = asString(k.get("$ref"));
  if (ref == nullptr || ref->empty()) return Fail(Error("expected $ref field as string in $dbPointer"));
  const Node* id = k.get("$id");
  // $id must be a document such as an $oid wrapper. It is interpreted, and the result must be an
  // ObjectId.
  if (id->Get<Document>() == nullptr) return Fail(Error("expected $id field as ObjectId in $dbPointer"));
  auto parsed = interpret(*id);
  if (!parsed) return Fail(Errorf("error parsing $id field: %w", parsed.error()));
  const ObjectId* oid = parsed->Get<ObjectId>();
  if (oid == nullptr) return Fail(Error("expected $id field as ObjectId in $dbPointer"));
  return Node(DBPointer{*ref, *oid});
}

Result<Node> date(const Node& v) {
  if (const std::string* s = v.Get<std::string>()) {
    auto d = internal::ParseRFC3339(*s);
    if (!d) return Fail(d.error());
    return Node(*d);
  }
  if (const Document* doc = v.Get<Document>()) {
    // Only the $numberLong key is looked at. The value then goes through the same parse as a
    // top-level $numberLong.
    const Node* ms = Keys(*doc).get("$numberLong");
    if (ms == nullptr) return Fail(Error("expected $numberLong field in $date"));
    auto n = numberLong(*ms);
    if (!n) return Fail(n.error());
    // numberLong succeeded, so the node holds an Int64, which is read as milliseconds since the
    // epoch.
    return Node(Date::FromUnixMilli(n->Get<Int64>()->value));
  }
  return Fail(Error("invalid type for $date field"));
}

// Called only with a key from kSingleWrappers. Each key is tested in turn, and the code after the
// last test handles the one key left over.
Result<Node> singleWrapper(std::string_view key, const Node& v) {
  if (key == "$oid") return objectId(v);
  if (key == "$symbol") {
    if (const std::string* s = v.Get<std::string>()) return Node(Symbol{*s});
    return Fail(Error("expected $symbol field to have string value"));
  }
  if (key == "$numberInt") {
    const std::string* s = v.Get<std::string>();
    if (s == nullptr) return Fail(Error("expected $numberInt field to have string value"));
    auto i = internal::ParseInt(*s, 32, Prefixes::kYes);
    if (!i) return Fail(i.error());
    // The value is returned as a plain int64 node, not wrapped in Int64 as $numberLong is.
    return Node(*i);
  }
  if (key == "$numberLong") return numberLong(v);
  if (key == "$numberDouble") {
    const std::string* s = v.Get<std::string>();
    if (s == nullptr) return Fail(Error("expected $numberDouble field to have string value"));
    auto d = internal::ParseDouble(*s);
    if (!d) return Fail(d.error());
    return Node(*d);
  }
  if (key == "$numberDecimal") {
    const std::string* s = v.Get<std::string>();
    if (s == nullptr) return Fail(Error("expected $numberDecimal field to have string value"));
    auto d = Decimal128::Parse(*s);
    if (!d) return Fail(d.error());
    return Node(*d);
  }
  if (key == "$binary") return binary(v);
  if (key == "$uuid") return uuid(v);
  if (key == "$code") {
    if (const std::string* s = v.Get<std::string>()) return Node(Code{*s, std::nullopt});
    return Fail(Error("expected $code field to have string value"));
  }
  if (key == "$timestamp") return timestamp(v);
  if (key == "$regularExpression") return regex(v);
  if (key == "$dbPointer") return dbPointer(v);
  if (key == "$date") return date(v);
  if (key == "$minKey" || key == "$maxKey") {
    const std::int64_t* i = v.Get<std::int64_t>();
    // The value must be the integer 1. Any other type or value is an error.
    if (i == nullptr || *i != 1) return Fail(Errorf("expected value '1' for %s", key));
    if (key == "$minKey") return Node(MinKey{});
    return Node(MaxKey{});
  }
  // $undefined
  const bool* b = v.Get<bool>();
  if (b == nullptr || !*b) return Fail(Error("expected value 'true' for $undefined"));
  return Node(Undefined{});
}

Result<Node> codeWithScope(const Keys& k) {
  const std::string* code = asString(k.get("$code"));
  const Document* scope = asDocument(k.get("$scope"));
  if (code == nullptr || scope == nullptr)
    return Fail(Error("expected $code field as string with $scope field"));
  // The scope document is interpreted, so wrappers nested inside it become typed values.
  auto parsed = interpret(Node(*scope));
  if (!parsed) return Fail(parsed.error());
  // A scope that is itself a wrapper is not a document any more.
  Document* d = parsed->Get<Document>();
  if (d == nullptr) return Fail(Error("expected $code field as string with $scope field"));
  return Node(Code{*code, std::move(*d)});
}

// {"$ref": ..., "$id": ...[, "$db": ...]}: a reference by convention, not a type of its own.
Result<Node> dbRef(const Node& original, const Keys& k, bool withDB) {
  const std::string* ref = asString(k.get("$ref"));
  if (ref == nullptr) return Fail(Error("expected string for $ref field"));
  const std::string* db = nullptr;
  if (withDB) {
    db = asString(k.get("$db"));
    if (db == nullptr) return Fail(Error("expected string for $db field"));
  }
  const Node* id = k.get("$id");
  // A non-document $id leaves the whole reference unchanged and uninterpreted.
  if (id->Get<Document>() == nullptr) return original;
  auto parsed = interpret(*id);
  if (!parsed) return Fail(Errorf("error parsing $id field: %w", parsed.error()));
  // The result is rebuilt with $ref, $id and $db in that order, whatever order or repeats the
  // input had.
  Document out{{"$ref", *ref}, {"$id", std::move(*parsed)}};
  if (withDB) out.push_back({"$db", *db});
  return Node(std::move(out));
}

Result<Node> interpretDocument(Node n) {
  Document& doc = *n.Get<Document>();
  Keys k(doc);
  // A single distinct key counts even when repeated, and its last value is used.
  if (k.size() == 1 && std::ranges::find(kSingleWrappers, k.names()[0]) != kSingleWrappers.end()) {
    return singleWrapper(k.names()[0], *k.get(k.names()[0]));
  }
  if (k.exactly({"$code", "$scope"})) return codeWithScope(k);
  if (k.exactly({"$ref", "$id"})) return dbRef(n, k, false);
  if (k.exactly({"$ref", "$id", "$db"})) return dbRef(n, k, true);
  // Single-key documents such as {"$ref": x} are not wrappers, but they are also not refused. They
  // fall through and are treated as ordinary documents.
  if (k.size() >= 2) {
    for (const Element& e : doc) {
      if (isSpecial(e.Key)) return Fail(Errorf("presence of extra keys not allowed with %v", e.Key));
    }
  }
  // Keys is not used again, so moving values out of doc here does not break its pointers.
  for (Element& e : doc) {
    auto v = interpret(std::move(e.Value));
    if (!v) return Fail(v.error());
    e.Value = std::move(*v);
  }
  return n;
}

Result<Node> interpret(Node n) {
  // Documents and lists are walked recursively. Every other node is returned as it is.
  if (n.Get<Document>() != nullptr) return interpretDocument(std::move(n));
  if (List* l = n.Get<List>()) {
    for (Node& item : *l) {
      // Each item is moved out, interpreted and moved back. The first error stops the walk, and
      // the rest of the tree is left partly processed.
      auto v = interpret(std::move(item));
      if (!v) return Fail(v.error());
      item = std::move(*v);
    }
  }
  return n;
}

}  // namespace

// Takes the raw tree by value and returns the interpreted tree, or the first error found.
Result<Node> DecodeExtended(Node raw) { return interpret(std::move(raw)); }

}  // namespace tessary::xjson
