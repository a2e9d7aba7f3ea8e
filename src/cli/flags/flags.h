#pragma once
// How a command declares its flags. Commands never talk to the parser: they list values of the
// flag kinds below, and the framework registers each one on the command's FlagSet. A kind carries
// the flag's names, its structured usage text, whether it is hidden or deprecated, where the
// parsed value goes and its default.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace tessary::cli::flags {

// The parts of a flag's help text; only Description is required.
struct Usage {
  std::string Description;
  std::string AllowedFormat;
  // The default as shown to the user; the real default is the flag's DefaultValue.
  std::string DefaultValue;
  std::vector<std::string> AllowedValues;
  std::string Note;
  std::string DocsLink;

  // "desc (Note: n) (Allowed format: f; Default value: d; Allowed values: a, b) [Learn more: l]",
  // with absent parts left out.
  std::string String() const;
};

// What every flag kind shares.
struct Meta {
  std::string Name;       // used as --name
  std::string Shorthand;  // one letter used as -x, or empty
  flags::Usage Usage;
  bool Hidden = false;    // works but is not listed in help
  std::string Deprecate;  // when set, the flag is deprecated with this message (and not listed)
};

// A value that parses its own text: the target of a CustomFlag.
class Value {
 public:
  virtual ~Value() = default;
  virtual Result<void> Set(std::string_view text) = 0;
  virtual std::string String() const = 0;
  // The type name shown in help, e.g. "Date".
  virtual std::string Type() const = 0;
};

// Adapts a value type with Set(text), String() and a static Type() (the profile's telemetry mode,
// the output format, the admin client's DeploymentModel, ProviderRegion, AppConfigVersion, ...)
// to a flag value writing into `*target`, which must outlive the parse.
template <class T>
class ValueAdapter : public Value {
 public:
  explicit ValueAdapter(T* target) : target_(target) {}
  Result<void> Set(std::string_view text) override { return target_->Set(text); }
  std::string String() const override { return std::string(target_->String()); }
  std::string Type() const override { return std::string(T::Type()); }

 private:
  T* target_;
};

// What the parser knows of one registered flag.
struct FlagSpec {
  std::string name;
  std::string shorthand;
  std::string usage;
  // Shown after the flag's names in help ("string", "int", "strings", ...); empty for booleans.
  std::string type_name;
  // A boolean flag takes no separate argument: "--name" alone means "--name=true".
  bool is_bool = false;
  bool hidden = false;
  std::string deprecated;
  // Takes one occurrence's text; its error rejects the command line.
  std::function<Result<void>(std::string_view)> set;
  // Set by the parser once the flag has been given.
  bool changed = false;
};

// The flags of one command (local or persistent), in registration order.
class FlagSet {
 public:
  // Adds a flag; a later flag with the same name replaces the earlier one.
  void Add(FlagSpec added);
  FlagSpec* Lookup(std::string_view name);
  const FlagSpec* Lookup(std::string_view name) const;
  FlagSpec* LookupShorthand(std::string_view shorthand);
  const FlagSpec* LookupShorthand(std::string_view shorthand) const;
  // False when there is no such flag.
  bool MarkDeprecated(std::string_view name, std::string message);
  bool MarkHidden(std::string_view name);
  // True when the flag was given on the command line.
  bool Changed(std::string_view name) const;

  std::vector<FlagSpec>& All() { return flags_; }
  const std::vector<FlagSpec>& All() const { return flags_; }

 private:
  std::vector<FlagSpec> flags_;
};

// The flag kinds. Value points at the caller's storage, which must outlive the parse.

struct BoolFlag {
  flags::Meta Meta;
  bool* Value = nullptr;
  bool DefaultValue = false;
  void Register(FlagSet& fs) const;
};

struct StringFlag {
  flags::Meta Meta;
  std::string* Value = nullptr;
  std::string DefaultValue;
  void Register(FlagSet& fs) const;
};

struct IntFlag {
  flags::Meta Meta;
  int* Value = nullptr;
  int DefaultValue = 0;
  void Register(FlagSet& fs) const;
};

// Each occurrence is split at commas (CSV quoting applies) and appended; the first occurrence
// replaces the default.
struct StringSliceFlag {
  flags::Meta Meta;
  std::vector<std::string>* Value = nullptr;
  std::vector<std::string> DefaultValue;
  void Register(FlagSet& fs) const;
};

// Each occurrence is one element, commas included; the first occurrence replaces the default.
struct StringArrayFlag {
  flags::Meta Meta;
  std::vector<std::string>* Value = nullptr;
  std::vector<std::string> DefaultValue;
  void Register(FlagSet& fs) const;
};

// Every occurrence goes to Value->Set.
struct CustomFlag {
  flags::Meta Meta;
  std::shared_ptr<flags::Value> Value;
  void Register(FlagSet& fs) const;
};

// A Value owned by the caller, for CustomFlag::Value (nothing is freed).
std::shared_ptr<Value> Borrow(Value& v);

// One flag of any kind, as commands list them.
class Flag {
 public:
  template <class K>
  requires std::is_constructible_v<
      std::variant<BoolFlag, StringFlag, IntFlag, StringSliceFlag, StringArrayFlag, CustomFlag>, K>
  Flag(K kind) : kind_(std::move(kind)) {}

  // Composes the usage text and adds the flag to `fs`: defaults are stored in the targets,
  // deprecation wins over hidden.
  void Register(FlagSet& fs) const;
  const flags::Meta& Meta() const;

 private:
  std::variant<BoolFlag, StringFlag, IntFlag, StringSliceFlag, StringArrayFlag, CustomFlag> kind_;
};

// One point in time, settable from the ten accepted text forms (see Set).
class Date : public Value {
 public:
  using TimePoint = std::chrono::sys_time<std::chrono::milliseconds>;

  Date() = default;
  Date(TimePoint t, int offset_minutes) : time_(t), offset_minutes_(offset_minutes), set_(true) {}

  // Accepts, in this order: YYYY-MM-DDThh:mm:ss.mmm±hhmm, YYYY-MM-DDThh:mm:ss.mmm,
  // YYYY-MM-DDThh:mm:ss±hhmm, YYYY-MM-DDThh:mm:ss, YYYY-MM-DDThh:mm±hhmm, YYYY-MM-DDThh:mm,
  // YYYY-MM-DDThh±hhmm, YYYY-MM-DDThh, YYYY-MM-DD±hhmm, YYYY-MM-DD. Without an offset the time
  // is UTC. Anything else: "unrecognized date string: %s".
  Result<void> Set(std::string_view text) override;
  // "" for the zero time, else 2024-03-01T14:05:09.000+0100 in the offset it was given with.
  std::string String() const override;
  std::string Type() const override { return "Date"; }

  bool IsZero() const { return !set_; }
  // The instant, in UTC.
  TimePoint Time() const { return time_; }
  int OffsetMinutes() const { return offset_minutes_; }

 private:
  TimePoint time_{};
  int offset_minutes_ = 0;
  bool set_ = false;
};

// A flag and its value, printed as " --name value" (or " --name" without a value) in suggested
// command lines.
struct Arg {
  std::string Name;
  std::optional<std::string> Value;
  std::string String() const;
};

struct StringSetOptions {
  flags::Meta Meta;
  // Empty means any value is allowed.
  std::vector<std::string> ValidValues;
  // Valid values marked "[DEPRECATED]" in help.
  std::vector<std::string> DeprecatedValues;
};

// The value behind a string-set flag: occurrences accumulate into one sorted list without
// duplicates, checked against the valid values.
class StringSetValue : public Value {
 public:
  StringSetValue(std::vector<std::string>* target, std::vector<std::string> valid_values);

  // Reads `text` as one CSV record and adds its fields; "" changes nothing. An invalid value
  // leaves the target as it was.
  Result<void> Set(std::string_view text) override;
  // Adds one value; "" changes nothing.
  Result<void> Append(std::string_view value);
  // Empties the target and adds `values`.
  Result<void> Replace(const std::vector<std::string>& values);
  // The values as one CSV record inside "[" and "]".
  std::string String() const override;
  std::string Type() const override { return "Set"; }

 private:
  Result<void> add(const std::vector<std::string>& values, const std::vector<std::string>& base);

  std::vector<std::string>* target_;
  std::set<std::string> valid_;
  std::string allowed_quoted_;  // 'a', 'b' for messages
};

CustomFlag NewStringSetFlag(std::vector<std::string>* target, const StringSetOptions& opts);

// Splits one CSV record: commas separate fields, double quotes protect commas and "" stands for
// one quote inside a quoted field. Fails on a stray quote, as a CSV reader does.
Result<std::vector<std::string>> ReadCSVRecord(std::string_view text);
// Writes fields as one CSV record without the line break, quoting where needed.
std::string WriteCSVRecord(const std::vector<std::string>& fields);

}  // namespace tessary::cli::flags
