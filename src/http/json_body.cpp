#include "http/json_body.h"

#include <cmath>
#include <limits>
#include <utility>

#include "base/format.h"

namespace tessary::http {

namespace {

using json = nlohmann::json;
using Each = std::function<Result<void>(const json&)>;

Error invalidJSON() { return Error("failed to decode response: invalid JSON"); }

// Builds trees from the parser's events, refusing documents nested deeper than kMaxJSONDepth.
// Made with `each`, it reads a listing: the document must be an array (or null), whose elements
// are built one at a time and handed to `each` as soon as each is complete; the array itself is
// never built. A tree of parsed JSON costs many times the text it came from (a node, an
// allocation and a map entry for every member), so a listing of tens of megabytes would
// otherwise be held three times over: as text, as a tree and as records.
class TreeBuilder final : public json::json_sax_t {
 public:
  explicit TreeBuilder(const Each* each = nullptr) : each_(each) {}

  bool null() override { return value(nullptr); }
  bool boolean(bool v) override { return value(v); }
  bool number_integer(number_integer_t v) override { return value(v); }
  bool number_unsigned(number_unsigned_t v) override { return value(v); }
  bool number_float(number_float_t v, const string_t&) override { return value(v); }
  bool string(string_t& v) override { return value(std::move(v)); }
  bool binary(binary_t& v) override { return value(json(std::move(v))); }
  bool start_object(std::size_t) override { return open(json::object()); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const json::exception&) override {
    return fail(invalidJSON());
  }

  // The whole document, once the parser succeeded without `each`.
  json& Tree() { return tree_; }
  std::optional<Error> failure;

 private:
  // At the top of a listing, where only the array itself (or null) may stand.
  bool atListingTop() const { return each_ != nullptr && depth_ == 0; }

  bool value(json v) {
    if (atListingTop()) return v.is_null() || fail(Error("cannot decode response: expected an array"));
    place(std::move(v));
    return completed();
  }
  bool open(json container) {
    if (atListingTop()) {
      if (!container.is_array()) return fail(Error("cannot decode response: expected an array"));
      depth_ = 1;
      return true;
    }
    if (++depth_ > kMaxJSONDepth) {
      return fail(Errorf("failed to decode response: nested deeper than %d levels", kMaxJSONDepth));
    }
    open_.push_back(&place(std::move(container)));
    return true;
  }
  bool close() {
    --depth_;
    if (each_ != nullptr && depth_ == 0) return true;  // the end of the listing
    open_.pop_back();
    return completed();
  }
  // Puts `v` where the parser is: the top, the next element of an array or the member whose key
  // came last (a repeated key keeps its last value). Only the innermost open container grows, so
  // the pointers to those outside it stay valid.
  json& place(json v) {
    if (open_.empty()) {
      tree_ = std::move(v);
      return tree_;
    }
    json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return parent.back();
    }
    json& member = parent[key_];
    member = std::move(v);
    return member;
  }
  // After a value or a container was finished: an element of a listing is handed over.
  bool completed() {
    if (each_ == nullptr || !open_.empty()) return true;
    Result<void> r = (*each_)(tree_);
    tree_ = json();
    return r ? true : fail(r.error());
  }
  bool fail(Error e) {
    if (!failure) failure = std::move(e);
    return false;
  }

  const Each* each_;
  json tree_;
  std::vector<json*> open_;
  std::string key_;
  int depth_ = 0;
};

Result<void> run(std::string_view text, TreeBuilder& builder) {
  bool ok = false;
  try {
    ok = json::sax_parse(text, &builder);
  } catch (const json::exception&) {
    ok = false;
  }
  if (builder.failure) return Fail(*builder.failure);
  if (!ok) return Fail(invalidJSON());
  return {};
}

}  // namespace

Result<json> ParseJSON(std::string_view text) {
  TreeBuilder builder;
  if (auto r = run(text, builder); !r) return Fail(r.error());
  return std::move(builder.Tree());
}

Result<json> ReadJSON(Response& resp) {
  Result<std::string> body = resp.ReadBody(kMaxJSONBody);
  if (!body) return Fail(body.error());
  return ParseJSON(*body);
}

Result<void> ForEachElement(std::string_view text, const Each& each) {
  TreeBuilder builder(&each);
  return run(text, builder);
}

RecordReader::RecordReader(const json& j, std::string_view what) : j_(j), what_(what) {
  if (!j.is_object() && !j.is_null()) err_ = Errorf("failed to decode %s: expected an object", what_);
}

Result<void> RecordReader::Done() const {
  if (err_) return Fail(*err_);
  return {};
}

const json* RecordReader::Get(std::string_view key) const {
  if (!j_.is_object()) return nullptr;
  auto it = j_.find(key);
  if (it == j_.end() || it->is_null()) return nullptr;
  return &*it;
}

bool RecordReader::Has(std::string_view key) const { return Get(key) != nullptr; }

void RecordReader::setErr(std::string_view key, std::string_view want) {
  if (!err_) err_ = Errorf("failed to decode %s: member %q is not %s", what_, key, want);
}

void RecordReader::Str(std::string_view key, std::string& out) {
  const json* v = Get(key);
  if (v == nullptr) return;
  if (!v->is_string()) return setErr(key, "a string");
  out = v->get<std::string>();
}

void RecordReader::Bool(std::string_view key, bool& out) {
  const json* v = Get(key);
  if (v == nullptr) return;
  if (!v->is_boolean()) return setErr(key, "a boolean");
  out = v->get<bool>();
}

void RecordReader::Int64(std::string_view key, std::int64_t& out) {
  const json* v = Get(key);
  if (v == nullptr) return;
  if (v->is_number_unsigned()) {
    // A count beyond the signed range is not one the service sends.
    auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return setErr(key, "a 64-bit integer");
    out = static_cast<std::int64_t>(u);
  } else if (v->is_number_integer()) {
    out = v->get<std::int64_t>();
  } else if (v->is_number_float()) {
    // Only a whole number inside the signed range converts; -2^63 is exact as a double, 2^63 is
    // the first value past the end.
    double d = v->get<double>();
    constexpr double kLimit = 9223372036854775808.0;
    if (!std::isfinite(d) || d != std::trunc(d) || d < -kLimit || d >= kLimit)
      return setErr(key, "an integer");
    out = static_cast<std::int64_t>(d);
  } else {
    setErr(key, "an integer");
  }
}

void RecordReader::Strings(std::string_view key, std::vector<std::string>& out) {
  List(key, out, [&](const json& e) -> Result<std::string> {
    if (!e.is_string())
      return tessary::Fail(Errorf("failed to decode %s: member %q is not a list of strings", what_, key));
    return e.get<std::string>();
  });
}

void RecordReader::Any(std::string_view key, json& out) {
  if (const json* v = Get(key)) out = *v;
}

}  // namespace tessary::http
