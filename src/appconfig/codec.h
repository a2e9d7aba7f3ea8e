#pragma once
// Encoding and decoding of configuration records. Every record lists its members once, in a
// Record<T>::Fields(v, x) function that calls v(key, member[, Omit::kEmpty]) in field order; the
// same list drives writing (order, "left out when empty") and reading (unknown members ignored,
// a member whose name matches a key only up to letter case still fills it, an exact match wins).
//
// Types of members and how they travel:
//   std::string, bool, int, std::int64_t, double        JSON scalars
//   std::optional<T>                                    T, or null when absent
//   std::vector<T>                                      array (empty: [])
//   std::map<std::string, T>                            object, keys in byte order
//   Object (nlohmann::json)                             free-form object; null when absent
//   xjson::Value, xjson::MarshalD                       Extended JSON, by its own rules
//   records with Record<T> or their own Encode/Decode   object
#include <concepts>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "appconfig/json_reader.h"
#include "appconfig/json_writer.h"
#include "base/error.h"
#include "xjson/value.h"

namespace tessary::appconfig {

// A free-form JSON object (maps of any values). Null stands for an absent object.
using Object = nlohmann::json;

enum class Omit { kNever, kEmpty };

// Field list of a record; specialised next to each record's codec.
template <class T>
struct Record;

template <class T>
concept HasRecord = requires {
  sizeof(Record<T>);
};

// Payload of a decode error caused by a value of the wrong JSON kind, with the member path.
struct TypeMismatch {
  std::string path;  // dotted member path, "" at the top
  std::string got;   // JSON kind found
  std::string want;  // type expected
};
Error MakeTypeMismatch(std::string path, std::string_view got, std::string_view want);
// The error with `key` put in front of the path of a TypeMismatch; other errors pass unchanged.
Error PrefixPath(std::string_view key, Error err);

// ---- scalars ----
void Encode(JsonWriter& w, const std::string& s);
void Encode(JsonWriter& w, bool b);
void Encode(JsonWriter& w, int i);
void Encode(JsonWriter& w, std::int64_t i);
void Encode(JsonWriter& w, double d);
void Encode(JsonWriter& w, const Object& o);
void Encode(JsonWriter& w, const xjson::Value& v);
void Encode(JsonWriter& w, const xjson::MarshalD& d);

Result<void> Decode(const JsonNode& n, std::string& s);
Result<void> Decode(const JsonNode& n, bool& b);
Result<void> Decode(const JsonNode& n, int& i);
Result<void> Decode(const JsonNode& n, std::int64_t& i);
Result<void> Decode(const JsonNode& n, double& d);
Result<void> Decode(const JsonNode& n, Object& o);
Result<void> Decode(const JsonNode& n, xjson::Value& v);
Result<void> Decode(const JsonNode& n, xjson::MarshalD& d);
// Object IDs are written as 24 hexadecimal digits and read from that or from {"$oid": ...}.
void Encode(JsonWriter& w, const xjson::ObjectId& id);
Result<void> Decode(const JsonNode& n, xjson::ObjectId& id);

// A free-form value from the reader's tree (integers stay integers when they fit 64 bits).
Object ToObject(const JsonNode& n);

// ---- emptiness, for Omit::kEmpty ----
inline bool IsEmpty(const std::string& s) { return s.empty(); }
inline bool IsEmpty(bool b) { return !b; }
inline bool IsEmpty(int i) { return i == 0; }
inline bool IsEmpty(std::int64_t i) { return i == 0; }
inline bool IsEmpty(double d) { return d == 0; }
inline bool IsEmpty(const Object& o) { return o.is_null() || (o.is_structured() && o.empty()); }
inline bool IsEmpty(const xjson::Value&) { return false; }  // a record is never empty
inline bool IsEmpty(const xjson::MarshalD& d) { return d.empty(); }
inline bool IsEmpty(const xjson::ObjectId& id) { return id.IsZero(); }
template <class T>
bool IsEmpty(const std::optional<T>& o) {
  return !o.has_value();
}
template <class T>
bool IsEmpty(const std::optional<std::vector<T>>& o) {
  return !o || o->empty();
}
template <class T>
bool IsEmpty(const std::vector<T>& v) {
  return v.empty();
}
template <class T>
bool IsEmpty(const std::map<std::string, T>& m) {
  return m.empty();
}
template <class T>
requires HasRecord<T>
bool IsEmpty(const T&) { return false; }

// ---- containers and records ----
template <class T>
void Encode(JsonWriter& w, const std::optional<T>& o);
template <class T>
void Encode(JsonWriter& w, const std::vector<T>& v);
template <class T>
void Encode(JsonWriter& w, const std::map<std::string, T>& m);
template <class T>
requires HasRecord<T>
void Encode(JsonWriter& w, const T& x);

template <class T>
Result<void> Decode(const JsonNode& n, std::optional<T>& o);
template <class T>
Result<void> Decode(const JsonNode& n, std::vector<T>& v);
template <class T>
Result<void> Decode(const JsonNode& n, std::map<std::string, T>& m);
template <class T>
requires HasRecord<T> Result<void> Decode(const JsonNode& n, T& x);

struct EncodeVisitor {
  JsonWriter& w;
  template <class T>
  void operator()(const char* key, const T& value, Omit omit = Omit::kNever) {
    if (omit == Omit::kEmpty && IsEmpty(value)) return;
    w.Key(key);
    Encode(w, value);
  }
};

// Collects the keys of a record, in field order.
struct KeyVisitor {
  static constexpr int kMax = 48;
  const char* keys[kMax];
  int count = 0;
  template <class T>
  void operator()(const char* key, const T&, Omit = Omit::kNever) {
    if (count < kMax) keys[count] = key;
    ++count;
  }
};

// For each member of an object, the index of the field it fills, or -1.
void MatchMembers(const JsonNode& obj, const KeyVisitor& keys, std::vector<int>& targets);

struct DecodeVisitor {
  const JsonNode& obj;
  const std::vector<int>& targets;
  int index = 0;
  std::optional<Error> err;
  template <class T>
  void operator()(const char* key, T& value, Omit = Omit::kNever) {
    int field = index++;
    if (err) return;
    // When several members fill the same field the last one wins.
    for (std::size_t m = obj.members.size(); m-- > 0;) {
      if (targets[m] != field) continue;
      if (auto r = Decode(obj.members[m].value, value); !r) err = PrefixPath(key, r.error());
      return;
    }
  }
};

template <class T>
void Encode(JsonWriter& w, const std::optional<T>& o) {
  if (o) {
    Encode(w, *o);
  } else {
    w.Null();
  }
}

template <class T>
void Encode(JsonWriter& w, const std::vector<T>& v) {
  w.BeginArray();
  for (const T& e : v) Encode(w, e);
  w.EndArray();
}

template <class T>
void Encode(JsonWriter& w, const std::map<std::string, T>& m) {
  w.BeginObject();
  for (const auto& [k, e] : m) {
    w.Key(k);
    Encode(w, e);
  }
  w.EndObject();
}

template <class T>
requires HasRecord<T>
void Encode(JsonWriter& w, const T& x) {
  w.BeginObject();
  EncodeVisitor v{w};
  Record<T>::Fields(v, x);
  w.EndObject();
}

template <class T>
Result<void> Decode(const JsonNode& n, std::optional<T>& o) {
  if (n.kind == JsonNode::Kind::kNull) {
    o.reset();
    return {};
  }
  if (!o) o.emplace();
  return Decode(n, *o);
}

template <class T>
Result<void> Decode(const JsonNode& n, std::vector<T>& v) {
  if (n.kind == JsonNode::Kind::kNull) {
    v.clear();
    return {};
  }
  if (n.kind != JsonNode::Kind::kArray) return Fail(MakeTypeMismatch("", JsonKindName(n.kind), "array"));
  v.clear();
  v.resize(n.items.size());
  for (std::size_t i = 0; i < n.items.size(); ++i) {
    if (auto r = Decode(n.items[i], v[i]); !r) return r;
  }
  return {};
}

template <class T>
Result<void> Decode(const JsonNode& n, std::map<std::string, T>& m) {
  if (n.kind == JsonNode::Kind::kNull) {
    m.clear();
    return {};
  }
  if (n.kind != JsonNode::Kind::kObject) return Fail(MakeTypeMismatch("", JsonKindName(n.kind), "object"));
  for (const JsonMember& mem : n.members) {
    T elem{};
    if (auto r = Decode(mem.value, elem); !r) return Fail(PrefixPath(mem.key, r.error()));
    m.insert_or_assign(mem.key, std::move(elem));
  }
  return {};
}

// Fills the members of a record from an object; unknown members are ignored. Null leaves the
// record as it is.
template <class T>
requires HasRecord<T> Result<void> DecodeFields(const JsonNode& n, T& x) {
  if (n.kind == JsonNode::Kind::kNull) return {};
  if (n.kind != JsonNode::Kind::kObject) return Fail(MakeTypeMismatch("", JsonKindName(n.kind), "object"));
  KeyVisitor keys;
  Record<T>::Fields(keys, static_cast<const T&>(x));
  std::vector<int> targets;
  MatchMembers(n, keys, targets);
  DecodeVisitor v{n, targets};
  Record<T>::Fields(v, x);
  if (v.err) return Fail(*v.err);
  return {};
}

template <class T>
requires HasRecord<T> Result<void> Decode(const JsonNode& n, T& x) { return DecodeFields(n, x); }

// The value in the file form: indented, with one trailing line feed.
template <class T>
Result<std::string> MarshalIndent(const T& x) {
  JsonWriter w(JsonStyle::kIndented);
  Encode(w, x);
  if (w.error()) return Fail(*w.error());
  return w.Finish();
}

// The value as compact JSON (request bodies).
template <class T>
Result<std::string> MarshalCompact(const T& x) {
  JsonWriter w(JsonStyle::kCompact);
  Encode(w, x);
  if (w.error()) return Fail(*w.error());
  return w.Finish();
}

// Parses `text` and decodes it into `out`.
template <class T>
Result<void> Unmarshal(std::string_view text, T& out) {
  auto node = ParseJson(text);
  if (!node) return Fail(node.error());
  return Decode(*node, out);
}

}  // namespace tessary::appconfig
