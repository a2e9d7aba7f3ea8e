#pragma once
// Reading and writing Extended JSON.
//
// Reading happens in two steps: Parse turns JSON text into a raw tree (documents, lists,
// strings, integers, doubles, booleans, null) and DecodeExtended turns wrapper documents such
// as {"$oid": "..."} into typed values. Value and MarshalD (value.h) combine the two.
#include <string>
#include <string_view>

#include "base/error.h"
#include "xjson/text.h"
#include "xjson/value.h"

namespace tessary::xjson {

// Reads the first JSON value of `json` into a raw tree. Objects become documents with keys in
// text order (repeated keys kept); a number becomes an integer when its text is a decimal
// integer that fits in 64 bits, else a double. Text after the first value is ignored.
// Strings with invalid UTF-8 get U+FFFD in place of the bad bytes.
Result<Node> Parse(std::string_view json);

// Interprets wrapper documents anywhere in `raw`, the root included.
Result<Node> DecodeExtended(Node raw);

struct WriteOptions {
  Form form = Form::kExtended;
  // Spaces per nesting level; 0 writes everything on one line without blanks.
  int indent = 0;
  // The nesting level the value starts at, for embedding it in an indented file: lines inside
  // it are indented by (depth + level) * indent spaces.
  int depth = 0;
};

// Writes a tree as JSON text. Fails only in the plain form, for doubles that JSON cannot hold
// (NaN and infinities), with "cannot marshal value <key>: ..." naming the key or list index.
Result<std::string> Write(const Node& node, const WriteOptions& options = {});

// A double as plain JSON writes it: like FormatDouble, but with an exponent below 1e-6 and from
// 1e21 on ("1e-07" is written "1e-7", 1e21 is written "1e+21"). NaN and infinities are errors.
Result<std::string> FormatPlainDouble(double d);

}  // namespace tessary::xjson
