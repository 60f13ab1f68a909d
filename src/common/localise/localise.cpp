/*
 * Gives language elements the names that callbacks build on, and narrows a system-wide callback to
 * a single element by fixing its context and source.
 */
#include "common/localise/localise.h"

namespace common::localise {

std::string String(LanguageElement e) {
  // There is no default label, so a compiler that checks enum switches can report an element
  // without a text.
  switch (e) {
    case LanguageElement::kLabel: return "Label";
    case LanguageElement::kDescription: return "Description";
    case LanguageElement::kConstraints: return "Constraints";
    case LanguageElement::kPlaceholder: return "Placeholder";
    case LanguageElement::kTooltip: return "Tooltip";
    case LanguageElement::kDefault: return "Default";
    case LanguageElement::kOptionLabel: return "OptionLabel";
    case LanguageElement::kOptionDescription: return "OptionDescription";
    case LanguageElement::kButtonLabel: return "ButtonLabel";
    case LanguageElement::kButtonDescription: return "ButtonDescription";
    case LanguageElement::kButtonTooltip: return "ButtonTooltip";
  }
  return "[ERROR] Unimplemented String() case for LanguageElement";
}

LocaliseFunc BindLocalise(const LocaliseEncodingFunc& fn, const base::Context& ctx, const EncodingSource& source) {
  // fn is captured by reference as well, so it must outlive the returned function just like ctx
  // and source.
  return [&fn, &ctx, &source](LanguageElement part, std::string_view key) { return fn(ctx, part, source, key); };
}

}  // namespace common::localise
