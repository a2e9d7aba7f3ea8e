#pragma once
// The records of an app's secrets and its IP access list, as the admin API exchanges them.
#include <string>

namespace tessary::dosk {

// A secret as the service shows it: never with its value.
struct Secret {
  std::string ID;    // _id
  std::string Name;  // name
};

// One entry of the IP access list.
struct AllowedIP {
  std::string ID;                // _id
  std::string Address;           // address: an IP address or CIDR block
  std::string Comment;           // comment, left out when empty
  bool IncludesCurrent = false;  // includes_current: the entry covers the caller's address
};

}  // namespace tessary::dosk
