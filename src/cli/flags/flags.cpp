/*
 * Turns each declared flag kind into a FlagSpec held by a FlagSet. A kind's Register writes the
 * default into the caller's target and builds a set callback that parses one occurrence's text and
 * stores the result. It then adds the spec and lets finish apply deprecation or hiding. FlagSet
 * keeps specs in one vector searched linearly by name or shorthand, and Flag forwards Register and
 * Meta to whichever kind its variant holds.
 */
#include "cli/flags/flags.h"

#include <charconv>
#include <limits>

#include "base/format.h"

namespace tessary::cli::flags {
namespace {

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// Only names and the composed usage text are copied. The hidden and deprecated marks are applied
// later by finish, through the FlagSet, because they need the spec to be added first.
FlagSpec specFor(const Meta& m) {
  FlagSpec s;
  s.name = m.Name;
  s.shorthand = m.Shorthand;
  s.usage = m.Usage.String();
  return s;
}

// The accepted spellings of a boolean, as users of other command-line tools expect them.
std::optional<bool> parseBool(std::string_view text) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "true", "TRUE", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "false", "FALSE", "False"};
  for (auto t : kTrue)
    if (text == t) return true;
  for (auto f : kFalse)
    if (text == f) return false;
  return std::nullopt;
}

// A leading "+" is stripped because from_chars rejects it, while "-" is left for from_chars. The
// value is read as long long and then checked against int: "3000000000" gives "value out of
// range", and "12x" or "" gives "invalid syntax".
Result<int> parseInt(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  long long v = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // Syntax is checked first, so digits that overflow but are followed by junk, such as
  // "99999999999999999999x", report invalid syntax rather than range.
  if (digits.empty() || ptr != digits.data() + digits.size() ||
      (ec != std::errc() && ec != std::errc::result_out_of_range)) {
    return Fail(Errorf("parsing %q: invalid syntax", text));
  }
  if (ec == std::errc::result_out_of_range || v < std::numeric_limits<int>::min() ||
      v > std::numeric_limits<int>::max()) {
    return Fail(Errorf("parsing %q: value out of range", text));
  }
  return static_cast<int>(v);
}

// Marks deprecation, or else hiding: a deprecated flag is hidden by the parser anyway, and its
// notice is what the user should see.
void finish(FlagSet& fs, const Meta& m) {
  if (!m.Deprecate.empty()) {
    fs.MarkDeprecated(m.Name, m.Deprecate);
  } else if (m.Hidden) {
    fs.MarkHidden(m.Name);
  }
}

}  // namespace

// For example, Description "Port", DefaultValue "80" and AllowedValues {"80", "443"} give "Port
// (Default value: 80; Allowed values: 80, 443)".
std::string Usage::String() const {
  std::vector<std::string> parts;
  if (!Description.empty()) parts.push_back(Description);
  if (!Note.empty()) parts.push_back(Sprintf("(Note: %s)", Note));
  std::vector<std::string> details;
  if (!AllowedFormat.empty()) details.push_back("Allowed format: " + AllowedFormat);
  if (!DefaultValue.empty()) details.push_back("Default value: " + DefaultValue);
  if (!AllowedValues.empty()) details.push_back("Allowed values: " + join(AllowedValues, ", "));
  if (!details.empty()) parts.push_back("(" + join(details, "; ") + ")");
  if (!DocsLink.empty()) parts.push_back(Sprintf("[Learn more: %s]", DocsLink));
  return join(parts, " ");
}

// Replacing in place keeps the earlier flag's position, and with it the registration order.
void FlagSet::Add(FlagSpec added) {
  for (auto& f : flags_) {
    if (f.name == added.name) {
      f = std::move(added);
      return;
    }
  }
  flags_.push_back(std::move(added));
}

FlagSpec* FlagSet::Lookup(std::string_view name) {
  for (auto& f : flags_)
    if (f.name == name) return &f;
  return nullptr;
}
// Reuses the non-const lookup, which only reads.
const FlagSpec* FlagSet::Lookup(std::string_view name) const {
  return const_cast<FlagSet*>(this)->Lookup(name);
}
FlagSpec* FlagSet::LookupShorthand(std::string_view shorthand) {
  // Flags without a shorthand store an empty one, so an empty query must match none of them.
  if (shorthand.empty()) return nullptr;
  for (auto& f : flags_)
    if (f.shorthand == shorthand) return &f;
  return nullptr;
}
const FlagSpec* FlagSet::LookupShorthand(std::string_view shorthand) const {
  return const_cast<FlagSet*>(this)->LookupShorthand(shorthand);
}

bool FlagSet::MarkDeprecated(std::string_view name, std::string message) {
  FlagSpec* f = Lookup(name);
  if (f == nullptr) return false;
  f->deprecated = std::move(message);
  // Hiding here means finish never needs MarkHidden for a deprecated flag.
  f->hidden = true;
  return true;
}

bool FlagSet::MarkHidden(std::string_view name) {
  FlagSpec* f = Lookup(name);
  if (f == nullptr) return false;
  f->hidden = true;
  return true;
}

bool FlagSet::Changed(std::string_view name) const {
  const FlagSpec* f = Lookup(name);
  return f != nullptr && f->changed;
}

void BoolFlag::Register(FlagSet& fs) const {
  FlagSpec s = specFor(Meta);
  s.is_bool = true;
  // The pointer is captured rather than the kind struct, so the callback stays valid after the
  // struct goes away. With a null Value, text is still validated but nothing is stored.
  bool* target = Value;
  if (target != nullptr) *target = DefaultValue;
  s.set = [target](std::string_view text) -> Result<void> {
    auto v = parseBool(text);
    if (!v) return Fail(Errorf("parsing %q: invalid syntax", text));
    if (target != nullptr) *target = *v;
    return {};
  };
  fs.Add(std::move(s));
  finish(fs, Meta);
}

void StringFlag::Register(FlagSet& fs) const {
  FlagSpec s = specFor(Meta);
  s.type_name = "string";
  std::string* target = Value;
  if (target != nullptr) *target = DefaultValue;
  s.set = [target](std::string_view text) -> Result<void> {
    if (target != nullptr) *target = std::string(text);
    return {};
  };
  fs.Add(std::move(s));
  finish(fs, Meta);
}

void IntFlag::Register(FlagSet& fs) const {
  FlagSpec s = specFor(Meta);
  s.type_name = "int";
  int* target = Value;
  if (target != nullptr) *target = DefaultValue;
  s.set = [target](std::string_view text) -> Result<void> {
    auto v = parseInt(text);
    if (!v) return Fail(v.error());
    if (target != nullptr) *target = *v;
    return {};
  };
  fs.Add(std::move(s));
  finish(fs, Meta);
}

void StringSliceFlag::Register(FlagSet& fs) const {
  FlagSpec s = specFor(Meta);
  s.type_name = "strings";
  std::vector<std::string>* target = Value;
  if (target != nullptr) *target = DefaultValue;
  // The first occurrence replaces the default; later ones append.
  auto seen = std::make_shared<bool>(false);
  s.set = [target, seen](std::string_view text) -> Result<void> {
    std::vector<std::string> parts;
    // "--x=" counts as an occurrence with no elements: a default of {"a"} becomes {}. A CSV error
    // returns before the clear, leaving the target unchanged.
    if (!text.empty()) {
      auto rec = ReadCSVRecord(text);
      if (!rec) return Fail(rec.error());
      parts = std::move(*rec);
    }
    if (target == nullptr) return {};
    if (!*seen) target->clear();
    *seen = true;
    target->insert(target->end(), parts.begin(), parts.end());
    return {};
  };
  fs.Add(std::move(s));
  finish(fs, Meta);
}

void StringArrayFlag::Register(FlagSet& fs) const {
  FlagSpec s = specFor(Meta);
  s.type_name = "stringArray";
  std::vector<std::string>* target = Value;
  if (target != nullptr) *target = DefaultValue;
  auto seen = std::make_shared<bool>(false);
  s.set = [target, seen](std::string_view text) -> Result<void> {
    if (target == nullptr) return {};
    if (!*seen) target->clear();
    *seen = true;
    // The whole text becomes one element, with no CSV splitting.
    target->emplace_back(text);
    return {};
  };
  fs.Add(std::move(s));
  finish(fs, Meta);
}

void CustomFlag::Register(FlagSet& fs) const {
  FlagSpec s = specFor(Meta);
  std::shared_ptr<flags::Value> target = Value;
  // The type name is read once at registration. A null Value shows "value", and its occurrences
  // are accepted and dropped.
  s.type_name = target ? target->Type() : "value";
  s.set = [target](std::string_view text) -> Result<void> {
    if (!target) return {};
    return target->Set(text);
  };
  fs.Add(std::move(s));
  finish(fs, Meta);
}

// Uses the aliasing constructor with an empty owner, so the use count stays 0 and nothing is ever
// deleted. `v` must outlive every copy.
std::shared_ptr<Value> Borrow(Value& v) { return std::shared_ptr<Value>(std::shared_ptr<Value>(), &v); }

void Flag::Register(FlagSet& fs) const {
  // Dispatches to the Register of the active alternative.
  std::visit([&fs](const auto& k) { k.Register(fs); }, kind_);
}

const Meta& Flag::Meta() const {
  return std::visit([](const auto& k) -> const flags::Meta& { return k.Meta; }, kind_);
}

std::string Arg::String() const {
  // {Name "profile", Value "dev"} prints " --profile dev". The value is appended unquoted.
  std::string out = " --" + Name;
  if (Value) out += " " + *Value;
  return out;
}

}  // namespace tessary::cli::flags
