#pragma once
// The 12-byte database object ID: 4 bytes of big-endian seconds since the Unix epoch, 5 bytes
// chosen at random once per process, and a 3-byte big-endian counter that starts at a random
// value. IDs travel as 24 lower-case hexadecimal digits.
#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tessary::xjson {

class ObjectId {
 public:
  using Bytes = std::array<std::uint8_t, 12>;

  // The all-zero ID.
  ObjectId() = default;
  explicit ObjectId(const Bytes& bytes) : bytes_(bytes) {}

  // A new ID made now. Safe to call from several threads; IDs made in one process never repeat
  // unless more than 2^24 are made within one second.
  static ObjectId Generate();

  // Reads 24 hexadecimal digits (either case); anything else is an error.
  static Result<ObjectId> FromHex(std::string_view hex);

  // The 24 lower-case hexadecimal digits.
  std::string Hex() const;

  const Bytes& Data() const { return bytes_; }
  // Seconds since the Unix epoch stored in the first four bytes.
  std::uint32_t Timestamp() const;
  bool IsZero() const { return bytes_ == Bytes{}; }

  friend bool operator==(const ObjectId&, const ObjectId&) = default;
  friend auto operator<=>(const ObjectId&, const ObjectId&) = default;

 private:
  Bytes bytes_{};
};

}  // namespace tessary::xjson
