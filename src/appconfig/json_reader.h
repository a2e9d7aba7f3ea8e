#pragma once
// A JSON reader that keeps each value's source text next to its decoded form. Records of the
// configuration are filled from this tree, while members that hold Extended JSON are handed
// their exact source text, so their key order and repeated keys survive.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tessary::appconfig {

struct JsonMember;

struct JsonNode {
  enum class Kind : std::uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  // The value's source text (for numbers: the literal itself). Points into the parsed text.
  std::string_view raw;
  std::string str;  // decoded string content (invalid UTF-8 replaced by U+FFFD)
  std::vector<JsonNode> items;
  std::vector<JsonMember> members;  // object members in text order, repeated keys kept
};

struct JsonMember {
  std::string key;
  JsonNode value;
};

// The kind's name for messages: "null", "bool", "number", "string", "array", "object".
std::string_view JsonKindName(JsonNode::Kind k);

// Parses one JSON text. The whole input must be one value with only white space around it.
// Nesting deeper than xjson::kMaxNesting documents and arrays fails with "exceeded max depth", so
// that hostile input cannot exhaust the stack.
Result<JsonNode> ParseJson(std::string_view text);

}  // namespace tessary::appconfig
