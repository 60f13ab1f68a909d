// Localisation of form texts: the contract between the form encoder, which
// asks, and whoever answers (the annotation codex), below both.
//
// The encoder fills a form with plain texts (the field's form name as label,
// "Add…", "Remove…", the choices' values). A LocaliseEncodingFunc replaces
// them: it is asked for one part of one element at a time, told where the
// element comes from (an EncodingSource, the element's name path) and, for
// some parts, a key (a choice's value, a button's name, the current default).
// An empty answer keeps the text as it is; an error stops localisation.
//
// The callback is shared by every request thread and must be safe for that.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace base::reflect {
class Type;
class Field;
}  // namespace base::reflect

namespace common::localise {

// The localisable parts of a form. The texts of String are part of the
// contract with the callbacks, which derive annotation names from them.
enum class LanguageElement : int {
  kLabel = 1,
  kDescription = 2,
  kConstraints = 3,
  kPlaceholder = 4,
  kTooltip = 5,
  kDefault = 6,
  kOptionLabel = 7,
  kOptionDescription = 8,
  kButtonLabel = 9,
  kButtonDescription = 10,
  kButtonTooltip = 11,
};
// "Label", "Description", ... A value outside the list is a fault of the
// caller and gives "[ERROR] Unimplemented String() case for LanguageElement".
std::string String(LanguageElement e);

// The record type and the field that own an element; field is null when the
// element stands for a whole record.
struct Owner {
  const base::reflect::Type* type = nullptr;
  const base::reflect::Field* field = nullptr;
};

// Where a localised text comes from.
class EncodingSource {
 public:
  virtual ~EncodingSource() = default;
  // The element's identifier.
  virtual std::string Identifier() const = 0;
  // The record type and field that own the element.
  virtual base::Result<common::localise::Owner> Owner() const = 0;
};

// The system's callback: context, part, source and key in, HTML text out.
using LocaliseEncodingFunc = std::function<base::Result<std::string>(
    const base::Context& ctx, LanguageElement part, const EncodingSource& source, std::string_view key)>;

// The per-element form: the context and the source bound.
using LocaliseFunc = std::function<base::Result<std::string>(LanguageElement part, std::string_view key)>;

// Binds ctx and source to fn. The returned function refers to both, which
// must outlive it.
LocaliseFunc BindLocalise(const LocaliseEncodingFunc& fn, const base::Context& ctx, const EncodingSource& source);

}  // namespace common::localise
