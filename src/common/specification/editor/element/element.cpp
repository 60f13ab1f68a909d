/*
 * Checks and rewrites form elements, and turns kinds into their texts and back. Validate looks at
 * the identifiers first, then the attribute rules, then calls normalise, and stops at the first
 * step that fails. The rules therefore see the text as it was given, and rewriting starts only on
 * an element that passed them. Both directions of the kind conversion read one table, whose order
 * must follow the numbering of the kinds.
 */
#include "common/specification/editor/element/element.h"

#include <array>

#include "base/format.h"
#include "base/strings.h"
#include "common/specification/editor/element/time.h"
#include "common/specification/editor/element/validate.h"

namespace common::specification::editor::element {

const base::Error ErrMissingIdentifier = base::New("element missing identifier");
const base::Error ErrRequiredAttribute = base::New("required attribute");
const base::Error ErrUnexpectedAttribute = base::New("unexpected attribute");

QK_DEFINE_RECORD(Presentation)
QK_DEFINE_RECORD(Option)
QK_DEFINE_RECORD(Button)
QK_DEFINE_RECORD(Element)

namespace {

// By value, from kHeading.
constexpr std::array<std::string_view, 14> kTypeTexts = {
    "heading", "documentation", "field", "search", "integer", "real",  "text",
    "textarea", "choice",       "set",   "datetime", "time",   "path", "anchor",
};

}  // namespace

std::string Type::String() const {
  // Keeps the index inside the table: kAnchor, 14, reads entry 13, while 0 and 15 give "unknown".
  if (value < kHeading || value > kAnchor) return "unknown";
  return std::string(kTypeTexts[value - kHeading]);
}

base::Error Type::UnmarshalText(std::string_view text) {
  for (size_t i = 0; i < kTypeTexts.size(); ++i) {
    if (kTypeTexts[i] == text) {
      value = kHeading + static_cast<int>(i);
      return {};
    }
  }
  return base::Errorf("unknown type: %q", text);
}

base::Error Element::Validate() {
  if (ID.empty()) return ErrMissingIdentifier;
  for (size_t i = 0; i < Options.size(); ++i) {
    // The index counts from 0, so an empty third identifier reads "option 2"; %w lets base::Is
    // still find ErrMissingIdentifier.
    if (Options[i].ID.empty()) return base::Errorf("option %d: %w", i, ErrMissingIdentifier);
  }
  QK_RETURN_IF_ERROR(validateAttributes(Type, Value, Minimum, Maximum));
  return normalise();
}

base::Error Element::normalise() {
  Minimum = std::string(base::TrimSpace(Minimum));
  Maximum = std::string(base::TrimSpace(Maximum));
  Presentation.Format = std::string(base::TrimSpace(Presentation.Format));

  // Stays null for kinds other than date-time and time, whose Value is left exactly as given,
  // spaces included.
  base::Result<std::string> (*rewrite)(std::string_view) = nullptr;
  if (Type == Type::kDateTime) rewrite = &normaliseDateTime;
  if (Type == Type::kTime) rewrite = &normaliseTime;
  if (rewrite == nullptr) return {};
  // Value goes first, so when Maximum fails the other two are already rewritten.
  for (std::string* attr : {&Value, &Minimum, &Maximum}) {
    auto normalised = rewrite(*attr);
    if (!normalised) {
      attr->clear();
      return normalised.error();
    }
    *attr = std::move(*normalised);
  }
  return {};
}

Option* Element::LastOption() { return Options.empty() ? nullptr : &Options.back(); }
const Option* Element::LastOption() const { return Options.empty() ? nullptr : &Options.back(); }

std::string Element::String() const { return base::Sprintf("%q:%s", ID, Type.String()); }

}  // namespace common::specification::editor::element
