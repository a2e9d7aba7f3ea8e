/*
 * Builds errors that carry a Feedback payload and reads them back. A caller's details are folded
 * into ErrDetails and packed into a Feedback that wraps the cause under the cause's own message,
 * so the printed text is unchanged. WrapErr merges a new layer's details with the nearest inner
 * Feedback, and the query functions search the chain for the framework.
 */
#include "base/feedback.h"

namespace tessary::feedback {

void ErrDetail::ApplyTo(ErrDetails& d) const {
  switch (kind) {
    case Kind::kNoUsage:
      d.hide_usage = true;
      break;
    case Kind::kSuggestion:
      d.suggestions.push_back(text);
      break;
    case Kind::kReferenceLink:
      d.reference_links.push_back(text);
      break;
  }
}

namespace {
ErrDetails collect(const std::vector<ErrDetail>& details) {
  ErrDetails d;
  for (const auto& detail : details) detail.ApplyTo(d);
  return d;
}
}  // namespace

Error NewErr(Error cause, const std::vector<ErrDetail>& details) {
  ErrDetails d = collect(details);
  std::string msg = cause.Message();
  return Error::Wrap(
      std::move(msg), std::move(cause),
      Feedback{d.hide_usage.value_or(false), std::move(d.suggestions), std::move(d.reference_links)});
}

Error WrapErr(std::string_view format, Error cause, const std::vector<ErrDetail>& details) {
  const Feedback* inner = cause.As<Feedback>();
  // Errorf puts the cause's text where %w stands and keeps the cause as the chain's next link.
  Error wrapped = Errorf(format, cause);
  if (inner == nullptr) return NewErr(std::move(wrapped), details);
  ErrDetails d = collect(details);
  Feedback fb;
  // kNoUsage only ever sets true, so an unset value keeps the inner choice; a new layer can add
  // hiding but cannot lift it.
  fb.hide_usage = d.hide_usage.value_or(inner->hide_usage);
  fb.suggestions = std::move(d.suggestions);
  fb.suggestions.insert(fb.suggestions.end(), inner->suggestions.begin(), inner->suggestions.end());
  fb.reference_links = std::move(d.reference_links);
  fb.reference_links.insert(fb.reference_links.end(), inner->reference_links.begin(),
                            inner->reference_links.end());
  std::string msg = wrapped.Message();
  return Error::Wrap(std::move(msg), std::move(wrapped), std::move(fb));
}

// Unlike Suggestions, this checks every Feedback in the chain, so hiding asked for at any depth
// wins.
bool HidesUsage(const Error& err) {
  bool hide = false;
  err.ForEach([&](const std::string&, const std::any& payload) {
    if (const auto* fb = std::any_cast<Feedback>(&payload); fb != nullptr && fb->hide_usage) hide = true;
  });
  return hide;
}

// Only the nearest Feedback counts; WrapErr has already copied the inner suggestions into it.
std::vector<std::string> Suggestions(const Error& err) {
  const Feedback* fb = err.As<Feedback>();
  return fb ? fb->suggestions : std::vector<std::string>{};
}

std::vector<std::string> ReferenceLinks(const Error& err) {
  const Feedback* fb = err.As<Feedback>();
  return fb ? fb->reference_links : std::vector<std::string>{};
}

Error ErrInvalidSession(std::string_view profile_name) {
  std::string suggestion = "tessary login";
  // For example, profile "work" gives "tessary login --profile work"; "default" gets the bare
  // command.
  if (profile_name != "default") {
    suggestion += " --profile ";
    suggestion += profile_name;
  }
  return NewErr(Error("invalid session", InvalidSession{}), {ErrSuggestion(std::move(suggestion))});
}

Error ErrProjectInvalid(std::string_view path, bool path_exists) {
  std::string msg = path_exists ? Sprintf("directory '%s' is not a supported Tessary project", path)
                                : Sprintf("directory '%s' does not exist", path);
  return NewErr(Error(std::move(msg)), {ErrNoUsage()});
}

Error ErrUnexpectedStatusCode(std::string_view action, int actual) {
  return Error(Sprintf("failed to %s: unexpected status code %d", action, actual),
               UnexpectedStatusCode{std::string(action), actual});
}

}  // namespace tessary::feedback
