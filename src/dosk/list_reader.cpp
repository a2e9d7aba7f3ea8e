// Listings decoded one element at a time. A tree of parsed JSON costs many times the text it came
// from (a node, an allocation and a map entry for every member), so a listing of tens of
// megabytes would be held three times over: as text, as a tree and as records. Here only the
// element being decoded is ever a tree; the rest of the listing is text or records.
#include <memory>

#include "base/format.h"
#include "dosk/internal.h"

namespace tessary::dosk::detail {

namespace {

using json = nlohmann::json;

// The events of the whole document: at the top an array (or null), whose elements are built one
// by one and handed to `each` as soon as each is complete.
class ElementReader {
 public:
  explicit ElementReader(const std::function<Result<void>(const json&)>& each) : each_(each) {}

  bool null() {
    return scalar([](auto& d) { return d.null(); }, true);
  }
  bool boolean(bool v) {
    return scalar([v](auto& d) { return d.boolean(v); });
  }
  bool number_integer(json::number_integer_t v) {
    return scalar([v](auto& d) { return d.number_integer(v); });
  }
  bool number_unsigned(json::number_unsigned_t v) {
    return scalar([v](auto& d) { return d.number_unsigned(v); });
  }
  bool number_float(json::number_float_t v, const json::string_t& s) {
    return scalar([&](auto& d) { return d.number_float(v, s); });
  }
  bool string(json::string_t& v) {
    return scalar([&](auto& d) { return d.string(v); });
  }
  bool binary(json::binary_t& v) {
    return scalar([&](auto& d) { return d.binary(v); });
  }
  bool key(json::string_t& k) { return dom_->key(k); }

  bool start_object(std::size_t n) {
    if (depth_ == 0) return notAnArray();
    if (!enter()) return false;
    return dom_->start_object(n);
  }
  bool start_array(std::size_t n) {
    if (depth_ == 0) {
      depth_ = 1;
      return true;
    }
    if (!enter()) return false;
    return dom_->start_array(n);
  }
  bool end_object() {
    return leave([](auto& d) { return d.end_object(); });
  }
  bool end_array() {
    if (depth_ == 1) {
      depth_ = 0;
      return true;
    }
    return leave([](auto& d) { return d.end_array(); });
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    if (!failure) failure = Error("failed to decode response: invalid JSON");
    return false;
  }

  std::optional<Error> failure;

 private:
  using Dom = nlohmann::detail::json_sax_dom_parser<json>;

  // A value at the top (only null is a listing: an empty one), or a whole element, or a part of
  // the element being built.
  template <class F>
  bool scalar(F event, bool is_null = false) {
    if (depth_ == 0) return is_null ? true : notAnArray();
    if (depth_ == 1) begin();
    if (!event(*dom_)) return false;
    return depth_ == 1 ? deliver() : true;
  }
  template <class F>
  bool leave(F event) {
    if (!event(*dom_)) return false;
    return --depth_ == 1 ? deliver() : true;
  }
  bool enter() {
    if (depth_ == 1) begin();
    if (++depth_ > kMaxJSONDepth) {
      failure = Errorf("failed to decode response: nested deeper than %d levels", kMaxJSONDepth);
      return false;
    }
    return true;
  }
  void begin() {
    element_ = json();
    dom_ = std::make_unique<Dom>(element_, false);
  }
  bool deliver() {
    dom_.reset();
    Result<void> r = each_(element_);
    element_ = json();
    if (!r) {
      failure = r.error();
      return false;
    }
    return true;
  }
  bool notAnArray() {
    failure = Error("cannot decode response: expected an array");
    return false;
  }

  const std::function<Result<void>(const json&)>& each_;
  json element_;
  std::unique_ptr<Dom> dom_;
  int depth_ = 0;
};

}  // namespace

Result<void> ForEachElement(std::string_view text,
                            const std::function<Result<void>(const nlohmann::json&)>& each) {
  ElementReader reader(each);
  bool ok = false;
  try {
    ok = json::sax_parse(text, &reader);
  } catch (const json::exception&) {
    ok = false;
  }
  if (reader.failure) return Fail(*reader.failure);
  if (!ok) return Fail(Error("failed to decode response: invalid JSON"));
  return {};
}

}  // namespace tessary::dosk::detail
