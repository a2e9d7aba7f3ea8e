// Feeds arbitrary bytes to the Extended JSON reader as a Value and as a document. Whatever it
// accepts must write back without failing, and the written text must read back and settle:
// writing what was read from written text gives the same bytes again.
//
// One pass may change the text before it settles: a {"$ref", "$id"} document whose $id is not
// a document is kept as it was, but the numbers inside it are written with wrappers, and the
// next read then takes $id for a document, puts $ref first and collapses repeated keys. So the
// first written text is compared with the second only when the input has no "$ref".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "xjson/xjson.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

template <class T>
std::string rewrite(std::string_view text) {
  T v;
  check(v.UnmarshalJSON(text).has_value());
  auto out = v.MarshalJSON();
  check(out.has_value());
  return *out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessary::xjson;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool settlesAtOnce = text.find("$ref") == std::string_view::npos;

  Value v;
  if (v.UnmarshalJSON(text)) {
    auto once = v.MarshalJSON();
    check(once.has_value());
    std::string twice = rewrite<Value>(*once);
    if (settlesAtOnce) check(twice == *once);
    check(rewrite<Value>(twice) == twice);

    // The plain form only fails on doubles JSON cannot hold and dates beyond year 9999.
    v.Options.DisableExtended = true;
    (void)v.MarshalJSON();

    // Indenting changes only the layout.
    auto indented = Write(v.V, WriteOptions{.indent = 4, .depth = 1});
    check(indented.has_value());
    auto compact = Write(v.V);
    check(compact.has_value() && *compact == *once);
    Value fromIndented;
    check(fromIndented.UnmarshalJSON(*indented).has_value());
    auto fromIndentedText = fromIndented.MarshalJSON();
    check(fromIndentedText.has_value() && *fromIndentedText == twice);
  }

  MarshalD d;
  if (d.UnmarshalJSON(text)) {
    auto once = d.MarshalJSON();
    check(once.has_value());
    std::string twice = rewrite<MarshalD>(*once);
    if (settlesAtOnce) check(twice == *once);
    check(rewrite<MarshalD>(twice) == twice);
  }
  return 0;
}
