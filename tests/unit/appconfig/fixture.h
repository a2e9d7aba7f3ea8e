#pragma once
// A rich app for round-trip tests: every area of the tree, Extended JSON values of every kind
// the reader produces, repeated keys, non-ASCII text and characters that need escapes.
#include <string_view>

#include "appconfig/models.h"

namespace tessary::appconfig::testing {

// An Extended JSON value or document from its text; the test fails when the text is invalid.
xjson::Value X(std::string_view json);
xjson::MarshalD D(std::string_view json);
Object O(std::string_view json);

// The rich app. With services it holds external and HTTP endpoint services (20210101 only).
enum class WithServices { kNo, kYes };
App RichApp(WithServices services);

}  // namespace tessary::appconfig::testing
