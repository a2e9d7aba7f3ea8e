#pragma once
// Errors that steer how a failure is printed: whether the usage text is shown, what to try
// instead and where to read more. The command framework prints them; any layer may return them
// (the admin client returns the invalid-session error, for instance).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/format.h"

namespace tessary::feedback {

// What the details of one error say; hide_usage is unset when nothing was said about usage.
struct ErrDetails {
  std::optional<bool> hide_usage;
  std::vector<std::string> suggestions;
  std::vector<std::string> reference_links;
};

// One piece of feedback attached to an error.
struct ErrDetail {
  enum class Kind { kNoUsage, kSuggestion, kReferenceLink } kind;
  std::string text;
  void ApplyTo(ErrDetails& d) const;
};

inline ErrDetail ErrNoUsage() { return {ErrDetail::Kind::kNoUsage, {}}; }
inline ErrDetail ErrSuggestion(std::string suggestion) {
  return {ErrDetail::Kind::kSuggestion, std::move(suggestion)};
}
inline ErrDetail ErrReferenceLink(std::string link) {
  return {ErrDetail::Kind::kReferenceLink, std::move(link)};
}

// The payload of a feedback error; its message is its cause's message.
struct Feedback {
  bool hide_usage = false;
  std::vector<std::string> suggestions;
  std::vector<std::string> reference_links;
};

Error NewErr(Error cause, const std::vector<ErrDetail>& details = {});

// Wraps `cause` with `format` (which holds one %w for it) and carries over the feedback of any
// feedback error in the cause's chain: new suggestions and links first, then the inner ones.
Error WrapErr(std::string_view format, Error cause, const std::vector<ErrDetail>& details = {});

// What the framework asks of a failed command's error chain.
bool HidesUsage(const Error& err);
std::vector<std::string> Suggestions(const Error& err);
std::vector<std::string> ReferenceLinks(const Error& err);

// Marks the "invalid session" error so that callers can recognise it.
struct InvalidSession {};
Error ErrInvalidSession(std::string_view profile_name);

Error ErrProjectInvalid(std::string_view path, bool path_exists);

// "failed to %s: unexpected status code %d": an API answered with a status other than the one
// expected.
struct UnexpectedStatusCode {
  std::string action;
  int actual = 0;
};
Error ErrUnexpectedStatusCode(std::string_view action, int actual);

}  // namespace tessary::feedback
