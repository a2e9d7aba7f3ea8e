#pragma once
// printf-style formatting with the verbs the program's messages are written with:
//   %s text, %d integer, %c character, %v default form, %q quoted text, %T type name (pass the
//   name as text), %w wrapped error (its message; Errorf keeps it as the cause), %x/%X hex,
//   %f/%g floats, %t bool, %% a percent sign. Flags '-' and '0', a width and a precision work
//   as in C. An argument that does not fit its verb is shown as %!verb(value).
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/error.h"

namespace tessary {

namespace detail {
struct FormatArg {
  std::variant<std::int64_t, std::uint64_t, double, bool, char32_t, std::string, const Error*,
               std::vector<std::string>>
      value;
};

template <class T>
FormatArg MakeArg(const T& v) {
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, bool>) {
    return {v};
  } else if constexpr (std::is_same_v<D, char>) {
    return {static_cast<char32_t>(static_cast<unsigned char>(v))};
  } else if constexpr (std::is_same_v<D, char32_t>) {
    return {v};
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
    return {static_cast<std::int64_t>(v)};
  } else if constexpr (std::is_integral_v<D>) {
    return {static_cast<std::uint64_t>(v)};
  } else if constexpr (std::is_enum_v<D>) {
    return {static_cast<std::int64_t>(v)};
  } else if constexpr (std::is_floating_point_v<D>) {
    return {static_cast<double>(v)};
  } else if constexpr (std::is_same_v<D, Error>) {
    return {&v};
  } else if constexpr (std::is_same_v<D, std::vector<std::string>>) {
    return {v};
  } else {
    return {std::string(std::string_view(v))};
  }
}

std::string FormatImpl(std::string_view format, const std::vector<FormatArg>& args, const Error** wrapped);
}  // namespace detail

template <class... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
  return detail::FormatImpl(format, {detail::MakeArg(args)...}, nullptr);
}

// Formats an error message; the argument consumed by the first %w becomes the cause.
template <class... Args>
Error Errorf(std::string_view format, const Args&... args) {
  const Error* wrapped = nullptr;
  std::string msg = detail::FormatImpl(format, {detail::MakeArg(args)...}, &wrapped);
  if (wrapped != nullptr) return Error::Wrap(std::move(msg), *wrapped);
  return Error(std::move(msg));
}

// Go's %q form of a text: double quotes, with backslash escapes for quotes, backslashes and
// characters that are not printable.
std::string Quote(std::string_view s);

}  // namespace tessary
