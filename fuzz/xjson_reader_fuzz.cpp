// Feeds arbitrary bytes to the Extended JSON reader as a Value and as a document. Whatever it
// accepts must write back without failing (plain doubles aside), and the written text must read
// back to the same tree and write to the same bytes again: the canonical form is a fixed point.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessary::xjson;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  Value v;
  if (v.UnmarshalJSON(text)) {
    auto once = v.MarshalJSON();
    check(once.has_value());
    Value again;
    check(again.UnmarshalJSON(*once).has_value());
    auto twice = again.MarshalJSON();
    check(twice.has_value() && *twice == *once);

    // The plain form only fails on doubles JSON cannot hold.
    v.Options.DisableExtended = true;
    (void)v.MarshalJSON();
    // Indenting must not change what the text reads as.
    auto indented = Write(v.V, WriteOptions{.indent = 4, .depth = 1});
    check(indented.has_value());
    Value fromIndented;
    check(fromIndented.UnmarshalJSON(*indented).has_value());
    auto fromIndentedText = fromIndented.MarshalJSON();
    check(fromIndentedText.has_value() && *fromIndentedText == *once);
  }

  MarshalD d;
  if (d.UnmarshalJSON(text)) {
    auto once = d.MarshalJSON();
    check(once.has_value());
    MarshalD again;
    check(again.UnmarshalJSON(*once).has_value());
    auto twice = again.MarshalJSON();
    check(twice.has_value() && *twice == *once);
  }
  return 0;
}
