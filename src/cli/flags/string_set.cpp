/*
 * Reads and writes a single CSV record and implements StringSetValue, which keeps the caller's
 * vector as a sorted list without duplicates, checked against an optional set of valid values.
 * Set, Append and Replace all go through add, which builds the new list apart from the target and
 * assigns it only once every value has passed. NewStringSetFlag wraps such a value in a CustomFlag
 * and derives the shown default and allowed values from the target's current contents.
 */
#include <algorithm>

#include "base/format.h"
#include "cli/flags/flags.h"

namespace tessary::cli::flags {

// Columns are 1-based byte positions. `a,"b,c"` gives {"a", "b,c"}, `a"b` fails at column 2, and
// empty text gives one empty field {""}. Text after a line break is ignored.
Result<std::vector<std::string>> ReadCSVRecord(std::string_view text) {
  std::vector<std::string> fields;
  std::string field;
  size_t i = 0;
  const size_t n = text.size();
  auto column = [](size_t idx) { return static_cast<int>(idx) + 1; };
  while (true) {
    field.clear();
    if (i < n && text[i] == '"') {
      ++i;
      while (true) {
        // Reports column n+1, one past the last byte: `"ab` fails at column 4.
        if (i >= n) {
          return Fail(Errorf("parse error on line 1, column %d: extraneous or missing \" in quoted-field",
                             column(n)));
        }
        if (text[i] == '"') {
          if (i + 1 < n && text[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          // After a closing quote, only a comma, a line break or the end may follow: `"a"b` fails
          // at column 4.
          if (i < n && text[i] != ',' && text[i] != '\n' && text[i] != '\r') {
            return Fail(Errorf("parse error on line 1, column %d: extraneous or missing \" in quoted-field",
                               column(i)));
          }
          break;
        }
        field += text[i++];
      }
    } else {
      while (i < n && text[i] != ',' && text[i] != '\n' && text[i] != '\r') {
        if (text[i] == '"') {
          return Fail(Errorf("parse error on line 1, column %d: bare \" in non-quoted-field", column(i)));
        }
        field += text[i++];
      }
    }
    fields.push_back(field);
    // A trailing comma yields a last empty field: "a," gives {"a", ""}.
    if (i < n && text[i] == ',') {
      ++i;
      continue;
    }
    // One record only: a line break ends it.
    break;
  }
  return fields;
}

std::string WriteCSVRecord(const std::vector<std::string>& fields) {
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    const std::string& f = fields[i];
    // An empty field is never quoted. {"a b", " x", "say \"hi\""} is written as `a b," x","say
    // ""hi"""`.
    bool quote = !f.empty() && (f == "\\." || f.find_first_of(",\"\r\n") != std::string::npos ||
                                f.front() == ' ' || f.front() == '\t');
    if (!quote) {
      out += f;
      continue;
    }
    out += '"';
    for (char c : f) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

// {"a", "b"} gives "'a', 'b'" in the given order. An empty list leaves valid_ empty, which accepts
// any value.
StringSetValue::StringSetValue(std::vector<std::string>* target, std::vector<std::string> valid_values)
    : target_(target), valid_(valid_values.begin(), valid_values.end()) {
  for (size_t i = 0; i < valid_values.size(); ++i) {
    if (i > 0) allowed_quoted_ += ", ";
    allowed_quoted_ += "'" + valid_values[i] + "'";
  }
}

Result<void> StringSetValue::add(const std::vector<std::string>& values,
                                 const std::vector<std::string>& base) {
  // Working on a copy means an invalid value returns before target_ is touched.
  std::vector<std::string> next = base;
  for (const auto& v : values) {
    if (!valid_.empty() && !valid_.contains(v)) {
      return Fail(Errorf("'%s' is an unsupported value, try instead one of [%s]", v, allowed_quoted_));
    }
    // Duplicates are dropped by a linear search, and sorting follows. A base of {"b"} with values
    // {"b", "a"} gives {"a", "b"}.
    if (std::find(next.begin(), next.end(), v) == next.end()) next.push_back(v);
  }
  std::sort(next.begin(), next.end());
  *target_ = std::move(next);
  return {};
}

Result<void> StringSetValue::Set(std::string_view text) {
  // Skipped before CSV reading, which would otherwise produce one empty field to validate and add.
  if (text.empty()) return {};
  auto rec = ReadCSVRecord(text);
  if (!rec) return Fail(rec.error());
  return add(*rec, *target_);
}

Result<void> StringSetValue::Append(std::string_view value) {
  if (value.empty()) return {};
  return add({std::string(value)}, *target_);
}

// An empty `values` empties the target.
Result<void> StringSetValue::Replace(const std::vector<std::string>& values) { return add(values, {}); }

// {"a", "b c"} gives "[a,b c]", since an inner space needs no quoting.
std::string StringSetValue::String() const { return "[" + WriteCSVRecord(*target_) + "]"; }

CustomFlag NewStringSetFlag(std::vector<std::string>* target, const StringSetOptions& opts) {
  // Computed from the target at call time, so the target must already hold its default: {"x", "y"}
  // is shown as ["x","y"].
  std::string shown_default = "<none>";
  if (!target->empty()) {
    shown_default = "[";
    for (size_t i = 0; i < target->size(); ++i) {
      if (i > 0) shown_default += ",";
      shown_default += "\"" + (*target)[i] + "\"";
    }
    shown_default += "]";
  }
  std::vector<std::string> allowed;
  if (shown_default == "<none>") allowed.push_back("<none>");
  for (const auto& v : opts.ValidValues) {
    bool deprecated = std::find(opts.DeprecatedValues.begin(), opts.DeprecatedValues.end(), v) !=
                      opts.DeprecatedValues.end();
    // A deprecated valid value "old" is listed as [DEPRECATED] "old".
    allowed.push_back((deprecated ? "[DEPRECATED] \"" : "\"") + v + "\"");
  }
  CustomFlag f;
  f.Meta.Name = opts.Meta.Name;
  f.Meta.Shorthand = opts.Meta.Shorthand;
  f.Meta.Hidden = opts.Meta.Hidden;
  f.Meta.Usage.Description = opts.Meta.Usage.Description;
  f.Meta.Usage.Note = opts.Meta.Usage.Note;
  f.Meta.Usage.DocsLink = opts.Meta.Usage.DocsLink;
  f.Meta.Usage.DefaultValue = shown_default;
  f.Meta.Usage.AllowedValues = std::move(allowed);
  // The value keeps the raw target pointer, so the vector must outlive the parse.
  f.Value = std::make_shared<StringSetValue>(target, opts.ValidValues);
  return f;
}

}  // namespace tessary::cli::flags
