#pragma once
// The Extended JSON value tree. A Node holds exactly one kind of value; documents are ordered
// lists of key/value elements that keep the order of the text and repeated keys, because rules,
// filters and schemas of an app mean something different when their keys are reordered.
//
// The kinds from `Null` to `Undefined` are what the reader produces. The kinds after them
// (sized integers, 32-bit floats, byte strings, date-times in milliseconds, DB references) are
// never produced by the reader; the writer accepts them so that records can hold them.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "xjson/decimal128.h"
#include "xjson/object_id.h"

namespace tessary::xjson {

class Node;
struct Element;

// A document: (key, value) elements in order; the same key may appear more than once.
using Document = std::vector<Element>;
// A list of values.
using List = std::vector<Node>;

// A heap cell with value semantics, for kinds that hold a Node inside a Node.
template <class T>
class Box {
 public:
  Box() : p_(std::make_unique<T>()) {}
  Box(T v) : p_(std::make_unique<T>(std::move(v))) {}  // NOLINT: implicit on purpose
  Box(const Box& o) : p_(std::make_unique<T>(*o.p_)) {}
  Box(Box&& o) noexcept : p_(std::move(o.p_)) {}
  Box& operator=(const Box& o) {
    if (this != &o) p_ = std::make_unique<T>(*o.p_);
    return *this;
  }
  Box& operator=(Box&& o) noexcept {
    p_ = std::move(o.p_);
    return *this;
  }
  // A moved-from Box is only ever assigned to or destroyed.
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  friend bool operator==(const Box& a, const Box& b) { return *a.p_ == *b.p_; }

 private:
  std::unique_ptr<T> p_;
};

struct Null {
  friend bool operator==(Null, Null) { return true; }
};

// A number that keeps its width and signedness when written. Int64 is the kind of $numberLong
// values, which stay 64-bit even when small; the others only come from records.
template <class T>
struct Fixed {
  T value{};
  friend bool operator==(const Fixed&, const Fixed&) = default;
};
using Int8 = Fixed<std::int8_t>;
using Int16 = Fixed<std::int16_t>;
using Int32 = Fixed<std::int32_t>;
using Int64 = Fixed<std::int64_t>;
using Uint8 = Fixed<std::uint8_t>;
using Uint16 = Fixed<std::uint16_t>;
using Uint32 = Fixed<std::uint32_t>;
using Uint64 = Fixed<std::uint64_t>;
using Float32 = Fixed<float>;

struct Binary {
  std::uint8_t Subtype = 0;
  std::string Data;  // raw bytes
  friend bool operator==(const Binary&, const Binary&) = default;
};

// A byte string of a record; written like binary data of subtype 0.
struct Bytes {
  std::string Data;
  friend bool operator==(const Bytes&, const Bytes&) = default;
};

struct Code {
  std::string Source;             // the JavaScript text
  std::optional<Document> Scope;  // absent for code without scope
  // Defined below, where documents are complete types.
  friend bool operator==(const Code& a, const Code& b);
};

struct Symbol {
  std::string Text;
  friend bool operator==(const Symbol&, const Symbol&) = default;
};

struct Timestamp {
  std::uint32_t T = 0;  // seconds
  std::uint32_t I = 0;  // increment
  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

struct Regex {
  std::string Pattern;
  std::string Options;
  friend bool operator==(const Regex&, const Regex&) = default;
};

struct DBPointer {
  std::string Ref;
  ObjectId ID;
  friend bool operator==(const DBPointer&, const DBPointer&) = default;
};

// A point in time with nanoseconds. It is shown in the local time zone when written as text;
// the Extended form keeps whole milliseconds since the Unix epoch.
struct Date {
  std::int64_t Seconds = 0;  // since the Unix epoch
  std::int32_t Nanos = 0;    // 0 to 999'999'999
  static Date FromUnixMilli(std::int64_t ms);
  // Milliseconds since the Unix epoch, sub-millisecond parts dropped (rounded towards the past).
  std::int64_t UnixMilli() const;
  friend bool operator==(const Date&, const Date&) = default;
};

// A BSON date-time of a record: milliseconds since the Unix epoch.
struct DateTime {
  std::int64_t Millis = 0;
  friend bool operator==(const DateTime&, const DateTime&) = default;
};

struct MinKey {
  friend bool operator==(MinKey, MinKey) { return true; }
};
struct MaxKey {
  friend bool operator==(MaxKey, MaxKey) { return true; }
};
struct Undefined {
  friend bool operator==(Undefined, Undefined) { return true; }
};

// A reference to a document of another collection, held by a record.
struct DBRef {
  std::string Collection;
  Box<Node> ID;
  std::string Database;  // left out when empty
  friend bool operator==(const DBRef&, const DBRef&) = default;
};

// The order of the alternatives follows Kind.
enum class Kind {
  kNull,
  kBool,
  kString,
  kInt,  // 64-bit integer from plain JSON numbers and $numberInt; written as $numberInt when small
  kInt64,
  kDouble,
  kDecimal,
  kDocument,
  kList,
  kObjectId,
  kBinary,
  kCode,
  kSymbol,
  kTimestamp,
  kRegex,
  kDBPointer,
  kDate,
  kMinKey,
  kMaxKey,
  kUndefined,
  // Only from records; the reader never produces these.
  kInt8,
  kInt16,
  kInt32,
  kUint8,
  kUint16,
  kUint32,
  kUint64,
  kFloat32,
  kBytes,
  kDateTime,
  kDBRef,
};

// A short name of a kind for messages ("document", "list", "int64", ...).
std::string_view KindName(Kind k);

class Node {
 public:
  using Variant =
      std::variant<Null, bool, std::string, std::int64_t, Int64, double, Decimal128, Document, List, ObjectId,
                   Binary, Code, Symbol, Timestamp, Regex, DBPointer, Date, MinKey, MaxKey, Undefined, Int8,
                   Int16, Int32, Uint8, Uint16, Uint32, Uint64, Float32, Bytes, DateTime, DBRef>;

  // The constructors are defined below Element: a document must be a complete type wherever
  // the variant is built, and some compilers build it where the constructor is written.
  Node();  // null
  Node(Null);
  Node(std::nullptr_t);
  Node(bool b);
  // Any signed integer is the plain integer kind; use Int8..Int64 for the sized kinds.
  template <class T>
  requires(std::is_integral_v<T>&& std::is_signed_v<T> && !std::is_same_v<T, bool>) Node(T i);
  Node(double d);
  Node(std::string s);
  Node(std::string_view s);
  Node(const char* s);
  Node(Document d);
  Node(List l);
  template <class T>
  requires(std::is_constructible_v<Variant, T> && !std::is_arithmetic_v<std::decay_t<T>> &&
           !std::is_convertible_v<T, std::string_view> && !std::is_same_v<std::decay_t<T>, Document> &&
           !std::is_same_v<std::decay_t<T>, List> && !std::is_same_v<std::decay_t<T>, Node>) Node(T&& v);

  Kind GetKind() const { return static_cast<Kind>(v_.index()); }
  bool IsNull() const { return GetKind() == Kind::kNull; }

  // The held value when it is of type T, else nullptr. T is one of the Variant's types
  // (std::int64_t for the plain integer kind, Int64 for $numberLong, Document, List, ...).
  template <class T>
  const T* Get() const {
    return std::get_if<T>(&v_);
  }
  template <class T>
  T* Get() {
    return std::get_if<T>(&v_);
  }

  const Variant& variant() const { return v_; }
  Variant& variant() { return v_; }

  friend bool operator==(const Node& a, const Node& b);

 private:
  Variant v_;
};

struct Element {
  std::string Key;
  Node Value;
  friend bool operator==(const Element&, const Element&) = default;
};

inline Node::Node() = default;
inline Node::Node(Null) {}
inline Node::Node(std::nullptr_t) {}
inline Node::Node(bool b) : v_(b) {}
template <class T>
requires(std::is_integral_v<T>&& std::is_signed_v<T> && !std::is_same_v<T, bool>) inline Node::Node(T i)
    : v_(static_cast<std::int64_t>(i)) {}
inline Node::Node(double d) : v_(d) {}
inline Node::Node(std::string s) : v_(std::move(s)) {}
inline Node::Node(std::string_view s) : v_(std::string(s)) {}
inline Node::Node(const char* s) : v_(std::string(s)) {}
inline Node::Node(Document d) : v_(std::move(d)) {}
inline Node::Node(List l) : v_(std::move(l)) {}
template <class T>
requires(std::is_constructible_v<Node::Variant, T> && !std::is_arithmetic_v<std::decay_t<T>> &&
         !std::is_convertible_v<T, std::string_view> && !std::is_same_v<std::decay_t<T>, Document> &&
         !std::is_same_v<std::decay_t<T>, List> &&
         !std::is_same_v<std::decay_t<T>, Node>) inline Node::Node(T&& v)
    : v_(std::forward<T>(v)) {}
inline bool operator==(const Node& a, const Node& b) { return a.v_ == b.v_; }
inline bool operator==(const Code& a, const Code& b) { return a.Source == b.Source && a.Scope == b.Scope; }

// How a tree is written: canonical Extended JSON, or plain JSON without type wrappers.
enum class Form { kExtended, kPlain };

// A value as it sits in a BSON document: its type byte and the bytes that follow the key.
struct BSONValue {
  std::uint8_t Type = 0;
  std::string Data;
  friend bool operator==(const BSONValue&, const BSONValue&) = default;
};

// The BSON type byte of a string, the only form Value and MarshalD are stored in.
inline constexpr std::uint8_t kBSONString = 0x02;

struct ValueOptions {
  // Write the value as plain JSON instead of Extended JSON.
  bool DisableExtended = false;
  friend bool operator==(const ValueOptions&, const ValueOptions&) = default;
};

// Any Extended JSON value. Reading it interprets the root too, so a root document that is a
// wrapper becomes a typed value; reading resets Options and Size.
struct Value {
  Node V;
  ValueOptions Options;
  std::uint64_t Size = 0;  // kept for the record's shape; always 0 here

  // Reads the first JSON value of `json` and interprets it.
  Result<void> UnmarshalJSON(std::string_view json);
  // V as Extended JSON, or as plain JSON when Options.DisableExtended is set.
  Result<std::string> MarshalJSON() const;

  // The same, from a raw (uninterpreted) tree already read by Parse.
  static Result<Value> FromRaw(Node raw);

  // Stored in BSON, the value is its Extended JSON text as a BSON string; reading accepts
  // nothing else ("expected raw JSON string").
  Result<BSONValue> MarshalBSONValue() const;
  Result<void> UnmarshalBSONValue(std::uint8_t type, std::string_view data);

  friend bool operator==(const Value&, const Value&) = default;
};

// A document read and written as Extended JSON. The root stays a document even when it looks
// like a wrapper; its values are interpreted.
struct MarshalD : Document {
  using Document::Document;
  MarshalD() = default;
  MarshalD(Document d) : Document(std::move(d)) {}  // NOLINT: implicit on purpose

  // Reads the first JSON value of `json`. JSON null leaves the document as it was; a root that
  // is not a document fails with "unable to decode '<kind>' into an 'object'".
  Result<void> UnmarshalJSON(std::string_view json);
  // The document as Extended JSON.
  Result<std::string> MarshalJSON() const;

  // The same, from a raw (uninterpreted) tree already read by Parse. Null gives an empty document.
  static Result<MarshalD> FromRaw(const Node& raw);

  // As for Value: a BSON string holding the Extended JSON text.
  Result<BSONValue> MarshalBSONValue() const;
  Result<void> UnmarshalBSONValue(std::uint8_t type, std::string_view data);
};

}  // namespace tessary::xjson
