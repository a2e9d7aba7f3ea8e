/*
 * Converts between JSON text, the raw Node tree and decoded values. UnmarshalJSON parses text with
 * Parse, then FromRaw runs DecodeExtended over the tree; for MarshalD it runs over each top-level
 * element. The BSON methods carry the JSON text inside a BSON string value and pass it through
 * these same JSON paths. Date holds seconds and nanoseconds and converts to and from Unix
 * milliseconds.
 */
#include "xjson/value.h"

#include "base/format.h"
#include "xjson/xjson.h"

namespace tessary::xjson {

std::string_view KindName(Kind k) {
  switch (k) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return "boolean";
    case Kind::kString:
      return "string";
    case Kind::kInt:
      return "int";
    case Kind::kInt64:
      return "int64";
    case Kind::kDouble:
      return "double";
    case Kind::kDecimal:
      return "decimal128";
    case Kind::kDocument:
      return "document";
    case Kind::kList:
      return "list";
    case Kind::kObjectId:
      return "objectId";
    case Kind::kBinary:
      return "binary";
    case Kind::kCode:
      return "code";
    case Kind::kSymbol:
      return "symbol";
    case Kind::kTimestamp:
      return "timestamp";
    case Kind::kRegex:
      return "regex";
    case Kind::kDBPointer:
      return "dbPointer";
    case Kind::kDate:
      return "date";
    case Kind::kMinKey:
      return "minKey";
    case Kind::kMaxKey:
      return "maxKey";
    case Kind::kUndefined:
      return "undefined";
    case Kind::kInt8:
      return "int8";
    case Kind::kInt16:
      return "int16";
    case Kind::kInt32:
      return "int32";
    case Kind::kUint8:
      return "uint8";
    case Kind::kUint16:
      return "uint16";
    case Kind::kUint32:
      return "uint32";
    case Kind::kUint64:
      return "uint64";
    case Kind::kFloat32:
      return "float32";
    case Kind::kBytes:
      return "bytes";
    case Kind::kDateTime:
      return "dateTime";
    case Kind::kDBRef:
      return "dbRef";
  }
  // Reached only for a value outside the enumerators listed above.
  return "unknown";
}

Date Date::FromUnixMilli(std::int64_t ms) {
  // Division rounds toward zero, so a negative remainder is moved to floor division. -1500 ms
  // gives secs -1 and rem -500, which becomes secs -2 and rem 500, so Date{-2, 500000000}.
  std::int64_t secs = ms / 1000;
  std::int64_t rem = ms % 1000;
  if (rem < 0) {
    rem += 1000;
    --secs;
  }
  return Date{secs, static_cast<std::int32_t>(rem * 1'000'000)};
}

std::int64_t Date::UnixMilli() const {
  // In 128 bits: the seconds of the earliest dates times 1000 do not fit in 64.
  __int128 ms = static_cast<__int128>(Seconds) * 1000 + Nanos / 1'000'000;
  if (ms > INT64_MAX) return INT64_MAX;
  if (ms < INT64_MIN) return INT64_MIN;
  return static_cast<std::int64_t>(ms);
}

Result<Value> Value::FromRaw(Node raw) {
  auto v = DecodeExtended(std::move(raw));
  if (!v) return Fail(v.error());
  // Decoding goes into a separate Value, so a failed UnmarshalJSON leaves *this unchanged.
  Value out;
  out.V = std::move(*v);
  return out;
}

Result<void> Value::UnmarshalJSON(std::string_view json) {
  auto raw = Parse(json);
  if (!raw) return Fail(raw.error());
  auto v = FromRaw(std::move(*raw));
  if (!v) return Fail(v.error());
  *this = std::move(*v);
  return {};
}

namespace {

// The names a root that is not a document is reported under.
std::string_view rootKindName(const Node& n) {
  // These five kinds are reported under names that differ from KindName; a top-level "[1]" fails
  // with "unable to decode 'array' into an 'object'".
  switch (n.GetKind()) {
    case Kind::kString:
      return "string";
    case Kind::kBool:
      return "boolean";
    case Kind::kInt:
      return "int";
    case Kind::kDouble:
      return "float64";
    case Kind::kList:
      return "array";
    default:
      return KindName(n.GetKind());
  }
}

}  // namespace

Result<MarshalD> MarshalD::FromRaw(const Node& raw) {
  // A null root gives an empty document here, whereas UnmarshalJSON tests for null first and keeps
  // the existing contents instead.
  if (raw.IsNull()) return MarshalD();
  const Document* doc = raw.Get<Document>();
  if (doc == nullptr) {
    return Fail(Error(Sprintf("unable to decode '%s' into an 'object'", rootKindName(raw))));
  }
  MarshalD out;
  out.reserve(doc->size());
  // Keys are kept as read, repeated ones included, and the first element that fails to decode
  // fails the whole document.
  for (const Element& e : *doc) {
    auto v = DecodeExtended(e.Value);
    if (!v) return Fail(v.error());
    out.push_back(Element{e.Key, std::move(*v)});
  }
  return out;
}

Result<void> MarshalD::UnmarshalJSON(std::string_view json) {
  auto raw = Parse(json);
  if (!raw) return Fail(raw.error());
  // null means "nothing here": the document keeps what it held.
  if (raw->IsNull()) return {};
  auto d = FromRaw(*raw);
  if (!d) return Fail(d.error());
  *this = std::move(*d);
  return {};
}

namespace {

// A BSON string: its length with the terminating NUL as a little-endian int32, the bytes, NUL.
BSONValue bsonString(std::string_view text) {
  BSONValue v{kBSONString, {}};
  // "ab" gives length 3 and the bytes 03 00 00 00 'a' 'b' 00.
  auto n = static_cast<std::uint32_t>(text.size() + 1);
  for (int i = 0; i < 4; ++i) v.Data.push_back(static_cast<char>(n >> (8 * i) & 0xff));
  v.Data.append(text);
  v.Data.push_back('\0');
  return v;
}

Result<std::string_view> readBSONString(std::uint8_t type, std::string_view data) {
  if (type != kBSONString) return Fail(Error("expected raw JSON string"));
  if (data.size() < 5) return Fail(Error("malformed BSON string: too short"));
  std::uint32_t n = 0;
  for (int i = 0; i < 4; ++i)
    n |= std::uint32_t{static_cast<unsigned char>(data[static_cast<std::size_t>(i)])} << (8 * i);
  // The length must count every byte after the prefix, NUL included, and the last byte must be
  // that NUL; seven bytes of data need a length of 3.
  if (n < 1 || n != data.size() - 4 || data.back() != '\0') {
    return Fail(Error("malformed BSON string: length does not match"));
  }
  // The returned view points into data and excludes the NUL.
  return data.substr(4, n - 1);
}

}  // namespace

Result<BSONValue> Value::MarshalBSONValue() const {
  // The value is written as its JSON text, so UnmarshalBSONValue reads it back through
  // UnmarshalJSON.
  auto text = MarshalJSON();
  if (!text) return Fail(text.error());
  return bsonString(*text);
}

Result<void> Value::UnmarshalBSONValue(std::uint8_t type, std::string_view data) {
  auto text = readBSONString(type, data);
  if (!text) return Fail(text.error());
  return UnmarshalJSON(*text);
}

Result<BSONValue> MarshalD::MarshalBSONValue() const {
  auto text = MarshalJSON();
  if (!text) return Fail(text.error());
  return bsonString(*text);
}

Result<void> MarshalD::UnmarshalBSONValue(std::uint8_t type, std::string_view data) {
  auto text = readBSONString(type, data);
  if (!text) return Fail(text.error());
  return UnmarshalJSON(*text);
}

}  // namespace tessary::xjson
