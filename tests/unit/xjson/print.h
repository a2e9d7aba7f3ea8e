#pragma once
// Shows trees in test failures as their Extended JSON text instead of raw bytes.
#include <ostream>

#include "xjson/xjson.h"

namespace tessary::xjson {

inline void PrintTo(const Node& n, std::ostream* os) {
  auto text = Write(n);
  *os << KindName(n.GetKind()) << " " << (text ? *text : "<" + text.error().Message() + ">");
}

}  // namespace tessary::xjson
