// The typed form elements of the editor: what a rendered block turns into,
// and what an editor window shows, one element per heading, text, field or
// control, in order.
//
// The records travel as JSON: "id" and "type" are always written, every
// other key only when it holds something; the presentation's keys sit at the
// level of the element or option that embeds it.
//
//   Element e{.ID = "ns.size", .Type = Type::kInteger};
//   e.Minimum = "0"; e.Maximum = "10";
//   QK_RETURN_IF_ERROR(e.Validate());    // checks, then normalises in place
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/reflect/reflect.h"

namespace common::specification::editor::element {

// "element missing identifier": an element or option without an identifier.
extern const base::Error ErrMissingIdentifier;
// "required attribute": an integer or real element without a bound.
extern const base::Error ErrRequiredAttribute;
// "unexpected attribute": a value or bound the element's kind does not take.
extern const base::Error ErrUnexpectedAttribute;

// The kind of an element. Its text is its JSON form.
struct Type {
  enum : int {
    kHeading = 1,
    kDocumentation = 2,
    kField = 3,
    kSearch = 4,
    kInteger = 5,
    kReal = 6,
    kText = 7,
    kTextarea = 8,
    kChoice = 9,
    kSet = 10,
    kDateTime = 11,
    kTime = 12,
    kPath = 13,
    kAnchor = 14,
  };
  int value = 0;
  constexpr Type(int v = 0) : value(v) {}  // NOLINT: Type::kText reads as a value
  friend constexpr bool operator==(Type a, Type b) { return a.value == b.value; }

  // Headings, documentation and fields: shown, but carry no value.
  bool IsInformative() const { return value >= kHeading && value <= kField; }
  // Choices and sets: their names and values live in their options.
  bool IsCollection() const { return value == kChoice || value == kSet; }
  bool IsCheckable() const { return IsCollection(); }
  bool IsVisible() const { return value != kAnchor; }

  // "heading" … "anchor"; "unknown" for any other value.
  std::string String() const;
  base::Result<std::string> MarshalText() const { return String(); }
  // Accepts exactly the fourteen texts; else "unknown type: %q" and the
  // kind is left as it was ("unknown" is written, never read).
  base::Error UnmarshalText(std::string_view text);
};
QK_NAMED(Type, value)

// The texts and flags shown with an element or an option.
struct Presentation {
  std::string Label;
  std::string ShortLabel;
  std::string Description;
  std::vector<std::string> Errors;
  std::string Hint;
  std::string Tooltip;
  std::string Deprecated;
  std::string Placeholder;
  std::string Aside;
  bool Checked = false;
  std::string Default;
  std::string Format;
  // The dotted group path of the division the element came from.
  std::string Group;

  bool operator==(const Presentation&) const = default;
};
QK_RECORD(Presentation, QK_FIELD(Label, "json:\"label,omitempty\""),
          QK_FIELD(ShortLabel, "json:\"shortLabel,omitempty\""),
          QK_FIELD(Description, "json:\"description,omitempty\""), QK_FIELD(Errors, "json:\"errors,omitempty\""),
          QK_FIELD(Hint, "json:\"hint,omitempty\""), QK_FIELD(Tooltip, "json:\"tooltip,omitempty\""),
          QK_FIELD(Deprecated, "json:\"deprecated,omitempty\""),
          QK_FIELD(Placeholder, "json:\"placeholder,omitempty\""), QK_FIELD(Aside, "json:\"aside,omitempty\""),
          QK_FIELD(Checked, "json:\"checked,omitempty\""), QK_FIELD(Default, "json:\"default,omitempty\""),
          QK_FIELD(Format, "json:\"format,omitempty\""), QK_FIELD(Group, "json:\"group,omitempty\""))

// One choice of a choice or set element.
struct Option {
  std::string ID;
  element::Presentation Presentation;
  std::string Name;
  std::string Value;

  bool operator==(const Option&) const = default;
};
QK_RECORD(Option, QK_FIELD(ID, "json:\"id,omitempty\""), QK_EMBED(Presentation),
          QK_FIELD(Name, "json:\"name,omitempty\""), QK_FIELD(Value, "json:\"value,omitempty\""))

// A button carried by an element; the last five flags say what pressing it
// does to the form.
struct Button {
  std::string Label;
  std::string ShortLabel;
  std::string Tooltip;
  std::string Group;
  bool Disabled = false;
  std::string Name;
  std::string Value;
  bool Adds = false;
  bool Moves = false;
  bool Removes = false;
  bool Blocks = false;
  bool Suggests = false;

  bool operator==(const Button&) const = default;
};
QK_RECORD(Button, QK_FIELD(Label, "json:\"label,omitempty\""), QK_FIELD(ShortLabel, "json:\"shortLabel,omitempty\""),
          QK_FIELD(Tooltip, "json:\"tooltip,omitempty\""), QK_FIELD(Group, "json:\"group,omitempty\""),
          QK_FIELD(Disabled, "json:\"disabled,omitempty\""), QK_FIELD(Name, "json:\"name,omitempty\""),
          QK_FIELD(Value, "json:\"value,omitempty\""), QK_FIELD(Adds, "json:\"adds,omitempty\""),
          QK_FIELD(Moves, "json:\"moves,omitempty\""), QK_FIELD(Removes, "json:\"removes,omitempty\""),
          QK_FIELD(Blocks, "json:\"blocks,omitempty\""), QK_FIELD(Suggests, "json:\"suggests,omitempty\""))

// One form element.
struct Element {
  // The block the element came from; never encoded.
  std::string Origin;
  std::string ID;
  element::Type Type;
  element::Presentation Presentation;
  std::string Maximum;
  std::string Minimum;
  std::vector<Option> Options;
  std::vector<std::string> Suggestions;
  // For a path: whether it names a directory; absent when not stated.
  std::optional<bool> Directories;
  std::vector<std::string> Accept;
  std::string Name;
  std::string Value;
  std::vector<Button> Buttons;
  // An anchor whose block is left out.
  bool Omit = false;

  bool operator==(const Element&) const = default;

  // Checks the identifier, the options' identifiers and the attributes
  // value, minimum and maximum against the kind, then normalises the
  // element in place. Validating again changes nothing more.
  base::Error Validate();
  // The bounds and format trimmed; the value and bounds of a date-time or
  // time written in their one form. A failure empties the attribute that
  // failed.
  base::Error normalise();
  // The last option, nullptr when there is none.
  Option* LastOption();
  const Option* LastOption() const;
  // The identifier quoted, ":" and the kind: "ns.x":text.
  std::string String() const;
};
QK_RECORD(Element, QK_FIELD(Origin, "json:\"-\""), QK_FIELD(ID, "json:\"id\""), QK_FIELD(Type, "json:\"type\""),
          QK_EMBED(Presentation), QK_FIELD(Maximum, "json:\"maximum,omitempty\""),
          QK_FIELD(Minimum, "json:\"minimum,omitempty\""), QK_FIELD(Options, "json:\"options,omitempty\""),
          QK_FIELD(Suggestions, "json:\"suggestions,omitempty\""),
          QK_FIELD(Directories, "json:\"directories,omitempty\""), QK_FIELD(Accept, "json:\"accept,omitempty\""),
          QK_FIELD(Name, "json:\"name,omitempty\""), QK_FIELD(Value, "json:\"value,omitempty\""),
          QK_FIELD(Buttons, "json:\"buttons,omitempty\""), QK_FIELD(Omit, "json:\"omit,omitempty\""))

}  // namespace common::specification::editor::element
