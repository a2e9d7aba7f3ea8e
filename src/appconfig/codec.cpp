/*
 * Implements the non-template half of the configuration codec: encoders and decoders for scalars,
 * free-form objects and Extended JSON, plus the helpers that record decoding relies on. Type
 * errors carry a TypeMismatch payload. PrefixPath rebuilds that payload one key at a time as a
 * failure climbs out of nested records and maps, so the final message names the full dotted path.
 * MatchMembers maps each member of an input object to a field index. The DecodeVisitor in the
 * header uses that mapping to pick the member that fills each field.
 */
#include "appconfig/codec.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "base/format.h"

namespace tessary::appconfig {

namespace {
// An empty path gives the wording for a whole value; otherwise the field is named, so path
// "spec.port" yields "...into field spec.port of type ...".
std::string mismatchMessage(const TypeMismatch& t) {
  if (t.path.empty()) return Sprintf("cannot unmarshal %s into value of type %s", t.got, t.want);
  return Sprintf("cannot unmarshal %s into field %s of type %s", t.got, t.path, t.want);
}

std::string_view kindName(const JsonNode& n) { return JsonKindName(n.kind); }
}  // namespace

Error MakeTypeMismatch(std::string path, std::string_view got, std::string_view want) {
  TypeMismatch t{std::move(path), std::string(got), std::string(want)};
  std::string msg = mismatchMessage(t);
  return Error(std::move(msg), std::move(t));
}

// Errors without a TypeMismatch payload come back untouched. Otherwise a new error is built, so
// the message is rewritten too: key "db" on path "port" gives "db.port", and on an empty path just
// "db".
Error PrefixPath(std::string_view key, Error err) {
  const TypeMismatch* t = err.Payload<TypeMismatch>();
  if (t == nullptr) return err;
  std::string path(key);
  if (!t->path.empty()) {
    path += '.';
    path += t->path;
  }
  return MakeTypeMismatch(std::move(path), t->got, t->want);
}

// An exact, case-sensitive match wins over one that differs only in ASCII letter case. Among
// case-only matches, the first field in field order is kept. Only the first kMax keys are looked
// at, so a field past the 48th is never filled from input.
void MatchMembers(const JsonNode& obj, const KeyVisitor& keys, std::vector<int>& targets) {
  int n = keys.count < KeyVisitor::kMax ? keys.count : KeyVisitor::kMax;
  targets.assign(obj.members.size(), -1);
  for (std::size_t m = 0; m < obj.members.size(); ++m) {
    const std::string& name = obj.members[m].key;
    int fold = -1;
    for (int f = 0; f < n; ++f) {
      const char* key = keys.keys[f];
      std::size_t len = std::strlen(key);
      if (len != name.size()) continue;
      // An exact hit ends the search for this member and outranks any fold match found before it.
      if (std::memcmp(key, name.data(), len) == 0) {
        fold = -1;
        targets[m] = f;
        break;
      }
      if (fold < 0) {
        bool same = true;
        for (std::size_t k = 0; k < len && same; ++k) {
          char a = key[k], b = name[k];
          // Only ASCII letters are folded; every other byte, UTF-8 included, must match exactly.
          if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
          if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
          same = a == b;
        }
        if (same) fold = f;
      }
    }
    if (targets[m] < 0 && fold >= 0) targets[m] = fold;
  }
}

void Encode(JsonWriter& w, const std::string& s) { w.String(s); }
void Encode(JsonWriter& w, bool b) { w.Bool(b); }
void Encode(JsonWriter& w, int i) { w.Int(i); }
void Encode(JsonWriter& w, std::int64_t i) { w.Int(i); }
void Encode(JsonWriter& w, double d) { w.Double(d); }

// Walks the nlohmann value through the same writer, so free-form objects share the writer's layout
// and error state.
void Encode(JsonWriter& w, const Object& o) {
  switch (o.type()) {
    case Object::value_t::object:
      w.BeginObject();
      // nlohmann keeps object keys in a std::map, so they come out in byte order.
      for (auto it = o.begin(); it != o.end(); ++it) {
        w.Key(it.key());
        Encode(w, it.value());
      }
      w.EndObject();
      return;
    case Object::value_t::array:
      w.BeginArray();
      for (const auto& e : o) Encode(w, e);
      w.EndArray();
      return;
    case Object::value_t::string:
      w.String(o.get_ref<const std::string&>());
      return;
    case Object::value_t::boolean:
      w.Bool(o.get<bool>());
      return;
    case Object::value_t::number_integer:
      w.Int(o.get<std::int64_t>());
      return;
    // Integers above the int64 range are held as unsigned and written as such, keeping values up
    // to 2^64-1 exact.
    case Object::value_t::number_unsigned:
      w.Uint(o.get<std::uint64_t>());
      return;
    case Object::value_t::number_float:
      w.Double(o.get<double>());
      return;
    default:
      w.Null();
      return;
  }
}

namespace {
// Splices text the Extended JSON writer already produced into the output.
void encodeXjson(JsonWriter& w, const Result<std::string>& text) {
  // A value without a JSON form (NaN in a plain document, say) fails the whole write: writing
  // null in its place would lose the user's value without a word.
  if (!text) {
    w.SetError(text.error());
    // A null is still written after the error, so the key just written gets a value.
    w.Null();
  } else if (!w.Raw(*text)) {
    w.SetError(Error("extended JSON writer produced invalid JSON"));
    w.Null();
  }
}
}  // namespace

void Encode(JsonWriter& w, const xjson::Value& v) { encodeXjson(w, v.MarshalJSON()); }
void Encode(JsonWriter& w, const xjson::MarshalD& d) { encodeXjson(w, d.MarshalJSON()); }

// Null leaves the target as it was, so a null in the file keeps the default; the same holds for
// each scalar decoder below.
Result<void> Decode(const JsonNode& n, std::string& s) {
  if (n.kind == JsonNode::Kind::kNull) return {};
  if (n.kind != JsonNode::Kind::kString) return Fail(MakeTypeMismatch("", kindName(n), "string"));
  s = n.str;
  return {};
}

Result<void> Decode(const JsonNode& n, bool& b) {
  if (n.kind == JsonNode::Kind::kNull) return {};
  if (n.kind != JsonNode::Kind::kBool) return Fail(MakeTypeMismatch("", kindName(n), "bool"));
  b = n.boolean;
  return {};
}

// The raw number text must parse whole as an integer. "12" passes, while "1.5" stops at the dot
// and "1e3" at the e, so both fail, as does a value past the int64 range.
Result<void> Decode(const JsonNode& n, std::int64_t& i) {
  if (n.kind == JsonNode::Kind::kNull) return {};
  if (n.kind != JsonNode::Kind::kNumber) return Fail(MakeTypeMismatch("", kindName(n), "int64"));
  std::int64_t v = 0;
  auto r = std::from_chars(n.raw.data(), n.raw.data() + n.raw.size(), v);
  if (r.ec != std::errc() || r.ptr != n.raw.data() + n.raw.size()) {
    return Fail(MakeTypeMismatch("", Sprintf("number %s", n.raw), "int64"));
  }
  i = v;
  return {};
}

// Same rules as the int64 decoder but bounded by int, so 3000000000 fails here where int64 would
// take it.
Result<void> Decode(const JsonNode& n, int& i) {
  if (n.kind == JsonNode::Kind::kNull) return {};
  if (n.kind != JsonNode::Kind::kNumber) return Fail(MakeTypeMismatch("", kindName(n), "int"));
  int v = 0;
  auto r = std::from_chars(n.raw.data(), n.raw.data() + n.raw.size(), v);
  if (r.ec != std::errc() || r.ptr != n.raw.data() + n.raw.size()) {
    return Fail(MakeTypeMismatch("", Sprintf("number %s", n.raw), "int"));
  }
  i = v;
  return {};
}

// Any JSON number form is accepted, exponents included; a value that overflows a double, like
// 1e400, fails.
Result<void> Decode(const JsonNode& n, double& d) {
  if (n.kind == JsonNode::Kind::kNull) return {};
  if (n.kind != JsonNode::Kind::kNumber) return Fail(MakeTypeMismatch("", kindName(n), "float64"));
  double v = 0;
  auto r = std::from_chars(n.raw.data(), n.raw.data() + n.raw.size(), v);
  if (r.ec != std::errc() || r.ptr != n.raw.data() + n.raw.size()) {
    return Fail(MakeTypeMismatch("", Sprintf("number %s", n.raw), "float64"));
  }
  d = v;
  return {};
}

namespace {
// `ok` turns false when a number does not fit a double (like 1e400), which no value here can hold.
Object toObject(const JsonNode& n, bool& ok) {
  switch (n.kind) {
    case JsonNode::Kind::kNull:
      return nullptr;
    case JsonNode::Kind::kBool:
      return n.boolean;
    case JsonNode::Kind::kString:
      return n.str;
    case JsonNode::Kind::kNumber: {
      const char* b = n.raw.data();
      const char* e = b + n.raw.size();
      std::int64_t i = 0;
      if (auto r = std::from_chars(b, e, i); r.ec == std::errc() && r.ptr == e) return i;
      std::uint64_t u = 0;
      if (auto r = std::from_chars(b, e, u); r.ec == std::errc() && r.ptr == e) return u;
      double d = 0;
      if (auto r = std::from_chars(b, e, d); r.ec != std::errc() || r.ptr != e) ok = false;
      return d;
    }
    case JsonNode::Kind::kArray: {
      Object a = Object::array();
      for (const JsonNode& item : n.items) a.push_back(toObject(item, ok));
      return a;
    }
    case JsonNode::Kind::kObject: {
      Object o = Object::object();
      // A repeated key keeps the last value, like any map.
      for (const JsonMember& m : n.members) o[m.key] = toObject(m.value, ok);
      return o;
    }
  }
  return nullptr;
}
}  // namespace

// The range flag is dropped here, so an out-of-range number still yields a value instead of an
// error.
Object ToObject(const JsonNode& n) {
  bool ok = true;
  return toObject(n, ok);
}

// Only an object or null is accepted: null clears the target, and arrays and scalars are type
// errors. An out-of-range number anywhere inside fails the whole decode and leaves o unchanged.
Result<void> Decode(const JsonNode& n, Object& o) {
  if (n.kind == JsonNode::Kind::kNull) {
    o = nullptr;
    return {};
  }
  if (n.kind != JsonNode::Kind::kObject) return Fail(MakeTypeMismatch("", kindName(n), "object"));
  bool ok = true;
  Object value = toObject(n, ok);
  if (!ok) return Fail(MakeTypeMismatch("", "a number out of range", "float64"));
  o = std::move(value);
  return {};
}

void Encode(JsonWriter& w, const xjson::ObjectId& id) { w.String(id.Hex()); }

// Takes a bare string or an object holding $oid. With several $oid members the last one is used;
// other members are ignored.
Result<void> Decode(const JsonNode& n, xjson::ObjectId& id) {
  const JsonNode* hex = &n;
  if (n.kind == JsonNode::Kind::kNull) return {};
  if (n.kind == JsonNode::Kind::kObject) {
    hex = nullptr;
    for (const JsonMember& m : n.members) {
      if (m.key == "$oid") hex = &m.value;
    }
    if (hex == nullptr) return Fail(Error("expected $oid field to contain 24 hexadecimal characters"));
  }
  if (hex->kind != JsonNode::Kind::kString) return Fail(MakeTypeMismatch("", kindName(*hex), "ObjectID"));
  auto parsed = xjson::ObjectId::FromHex(hex->str);
  // The length is checked as well as the parse, so only exactly 24 digits pass.
  if (!parsed || hex->str.size() != 24) {
    return Fail(Error(Sprintf("invalid ObjectID %q: expected 24 hexadecimal characters", hex->str)));
  }
  id = *parsed;
  return {};
}

// The node's raw text is handed to the Extended JSON reader, which parses it again by its own
// rules instead of using the tree already built.
Result<void> Decode(const JsonNode& n, xjson::Value& v) { return v.UnmarshalJSON(n.raw); }
Result<void> Decode(const JsonNode& n, xjson::MarshalD& d) { return d.UnmarshalJSON(n.raw); }

}  // namespace tessary::appconfig
